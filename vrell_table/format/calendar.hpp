#pragma once
// `vrell_table::format::calendar`: the proleptic Gregorian calendar of manifest commit times. A
// day number (days since 1970-01-01) becomes a civil date through the days-to-civil algorithm
// (400-year eras of 146,097 days, years starting in March), in 64-bit arithmetic, so every day
// number of a 64-bit count of seconds has its date.
//
// Thread-safety: pure functions on plain values.

#include <cstdint>
#include <optional>
#include <string>

namespace vrell_table::format::calendar {

struct CivilDate {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  ///< 1 to 12
  std::uint32_t day = 1;    ///< 1 to 31
  bool operator==(const CivilDate&) const = default;
};

/// A UTC date and time of day with nanoseconds.
struct DateTime {
  CivilDate date;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;  ///< 0 to 999,999,999

  /// "2023-11-14T22:13:20.250000000Z"; the fraction only when not 0; years outside 0..9999 with
  /// their sign ("-0001-...", "+10000-...").
  std::string to_string() const;
  bool operator==(const DateTime&) const = default;
};

/// The date `days` days after 1970-01-01 (before it for negative counts).
CivilDate days_to_civil(std::int64_t days);

/// The UTC date and time `seconds` + `nanosecond` / 10^9 after 1970-01-01T00:00:00 UTC.
/// Requires: nanosecond < 1,000,000,000.
DateTime from_unix(std::int64_t seconds, std::uint32_t nanosecond);

}  // namespace vrell_table::format::calendar
