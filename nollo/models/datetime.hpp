#pragma once
// The catalogue's date-times: UTC without an offset.
//
// Text forms: "YYYY-MM-DD HH:MM:SS" as stored (SQLite's CURRENT_TIMESTAMP writes this form) and
// "YYYY-MM-DDTHH:MM:SS" in JSON, each followed by "." and 3, 6 or 9 digits (the fewest that hold
// it) when the fraction of the second is not zero. Years have four digits (0000 to 9999).
//
// Thread-safety: plain values and pure functions.

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace nollo::models::datetime {

struct DateTime {
  std::chrono::sys_days date;
  /// Time since midnight, in [0, 24 h).
  std::chrono::nanoseconds time_of_day{0};

  auto operator<=>(const DateTime&) const = default;

  /// The UTC date-time of `point`.
  static DateTime from_time_point(std::chrono::system_clock::time_point point);
  /// The current UTC time truncated to whole seconds.
  static DateTime now_seconds();
  std::chrono::system_clock::time_point to_time_point() const;
};

/// "YYYY-MM-DD HH:MM:SS[.fff|.ffffff|.fffffffff]", the stored form.
std::string to_sql_text(const DateTime& value);
/// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]", the JSON form.
std::string to_json_text(const DateTime& value);

/// Reads a stored date-time: date, a blank or "T", time, optional "." and 1 to 9 digits.
/// Nothing else may follow (no zone or offset). nullopt when the text does not fit or names an
/// impossible date or time.
std::optional<DateTime> parse_sql_text(std::string_view text);
/// Reads the JSON form: as parse_sql_text, but only "T" separates date and time.
std::optional<DateTime> parse_json_text(std::string_view text);

}  // namespace nollo::models::datetime
