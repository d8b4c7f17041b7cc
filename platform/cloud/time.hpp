#pragma once
// The time texts of the cloud protocols: RFC 3339 (listings, token expiries) and the HTTP date of
// RFC 1123 (Last-Modified, x-ms-date).
//
// Thread-safety: plain functions.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cloud {

using Clock = std::chrono::system_clock;

/// "2024-05-01T12:00:00Z", with an optional fraction and an offset in place of "Z".
std::optional<Clock::time_point> parse_rfc3339(std::string_view text);
/// "Wed, 12 Oct 2009 17:50:00 GMT".
std::optional<Clock::time_point> parse_http_date(std::string_view text);
std::string format_http_date(Clock::time_point time);

}  // namespace platform::cloud
