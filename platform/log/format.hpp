#pragma once
// The text form of one event: UTC time stamp, level, the enclosing spans with their fields,
// target, message and the event's fields, on one line ending in a line feed. Thread names and
// source locations are left out. Control bytes in the message and in field values are written
// as escapes ("\n", "\r", "\x1b"), so outside text cannot break the line or colour the console.
//
//   2024-05-01T09:30:00.123456Z  INFO walk{path=/docs}: nollo::fileops: queued files count=3
//
// Thread-safety: pure functions.

#include <chrono>
#include <string>

#include "platform/log/log.hpp"

namespace platform::log {

/// `color` adds ANSI colour codes (level in its colour, spans bold, time and target dimmed).
std::string format_line(const Event& event, bool color);

/// "2024-05-01T09:30:00.123456Z" for the given instant (UTC, microseconds).
std::string format_utc_timestamp(std::chrono::system_clock::time_point time);

/// "2024-05-01" for the UTC day of the given instant.
std::string format_utc_date(std::chrono::system_clock::time_point time);

}  // namespace platform::log
