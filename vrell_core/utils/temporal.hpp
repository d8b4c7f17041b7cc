#pragma once
// Clock readings for old-version clean-up and for manifest and transaction timestamps.
//
// Thread-safety: pure reads of the system clock.

#include <chrono>
#include <optional>

namespace vrell_core::utils::temporal {

/// A UTC date and time with nanosecond precision (days and time of day through std::chrono).
using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

/// The current time. Requires: a system clock at or after the Unix epoch.
UtcDateTime utc_now();

/// Nanoseconds from the Unix epoch to `time` (now when none): whole seconds times 1,000,000,000
/// plus the sub-second nanoseconds. Requires: `time` is not before the epoch.
unsigned __int128 timestamp_to_nanos(
    std::optional<std::chrono::system_clock::time_point> time = std::nullopt);

}  // namespace vrell_core::utils::temporal
