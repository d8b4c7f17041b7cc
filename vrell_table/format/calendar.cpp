/*
 * Turns a count of seconds into a UTC date and time and prints it, using integer arithmetic
 * throughout. The seconds are split into a day number and a second of the day, and the day number
 * then goes through the era calculation to become a civil date.
 */
#include "vrell_table/format/calendar.hpp"

#include <fmt/format.h>

#include <cassert>

namespace vrell_table::format::calendar {

CivilDate days_to_civil(std::int64_t days) {
  // Shift the epoch to 0000-03-01 so that a leap day ends its year, then split into 400-year
  // eras; floor division keeps dates before the epoch right.
  const std::int64_t z = days + 719468;
  // Division truncates towards zero, so the shift makes it a floor: z = -1 gives era -1 and
  // day_of_era 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;  // 0..146096
  // Takes out the leap days before dividing by 365. Day number 0 has z = 719468, era 4 and
  // day_of_era 135080, hence year_of_era 369, day_of_year 306 and shifted_month 10: 1970-01-01.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // 0..399
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // 0..365
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;              // 0..11
  const auto day = static_cast<std::uint32_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<std::uint32_t>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February close a year that began in March, so they belong to the next civil year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

DateTime from_unix(std::int64_t seconds, std::uint32_t nanosecond) {
  assert(nanosecond < 1'000'000'000);
  constexpr std::int64_t kDay = 86'400;
  std::int64_t days = seconds / kDay;
  std::int64_t second_of_day = seconds % kDay;
  // For -1 second the division gives day 0 and remainder -1, which becomes day -1 at 23:59:59.
  if (second_of_day < 0) {  // round the day towards minus infinity
    second_of_day += kDay;
    --days;
  }
  DateTime out;
  out.date = days_to_civil(days);
  out.hour = static_cast<std::uint32_t>(second_of_day / 3600);
  out.minute = static_cast<std::uint32_t>(second_of_day / 60 % 60);
  out.second = static_cast<std::uint32_t>(second_of_day % 60);
  out.nanosecond = nanosecond;
  return out;
}

std::string DateTime::to_string() const {
  // The width of 5 includes the sign.
  const std::string year = date.year >= 0 && date.year <= 9999 ? fmt::format("{:04}", date.year)
                                                               : fmt::format("{:+05}", date.year);
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year, date.month, date.day,
                                hour, minute, second);
  if (nanosecond != 0) out += fmt::format(".{:09}", nanosecond);
  out.push_back('Z');
  return out;
}

}  // namespace vrell_table::format::calendar
