/*
 * Checks how a DateTime, a calendar day plus a time of day in nanoseconds, is written as text,
 * read back and converted to and from time points. One table runs values through both writers and
 * then feeds the texts to the parsers; another gives the parsers texts at the edge of the accepted
 * form. The SQL and JSON forms differ in the separator between date and time, and only the SQL
 * parser takes both.
 */
#include "nollo/models/datetime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace nollo::models::datetime {
namespace {

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
// Must stay in the namespace of the case types, where GoogleTest's lookup finds it.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using namespace std::chrono;
using namespace std::chrono_literals;

// Neither the date nor the time is checked here, so callers pass a real calendar day and less than
// 24 hours.
DateTime at(int y, unsigned mo, unsigned d, nanoseconds time_of_day) {
  return DateTime{sys_days(year(y) / month(mo) / day(d)), time_of_day};
}

struct FormatCase {
  const char* name;
  DateTime value;
  const char* sql;
  const char* json;
};

class DateTimeFormat : public ::testing::TestWithParam<FormatCase> {};

// The SQL parser is also given the JSON text, since it has to read both separators; the reverse is
// not expected to work.
TEST_P(DateTimeFormat, WritesTheFewestFractionDigitsAndReadsBack) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(to_sql_text(c.value), c.sql);
  EXPECT_EQ(to_json_text(c.value), c.json);
  EXPECT_EQ(parse_sql_text(c.sql), c.value);
  EXPECT_EQ(parse_sql_text(c.json), c.value);
  EXPECT_EQ(parse_json_text(c.json), c.value);
}

// A fraction is written with 0, 3, 6 or 9 digits, the shortest that loses nothing: 1500
// microseconds do not fit in three digits, so they become .001500. Nanos, EarlyYear and LateYear
// lie beyond what a 64-bit count of nanoseconds from 1970 can hold, which works because day and
// time of day are kept apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeFormat,
    ::testing::Values(FormatCase{"WholeSecond", at(2023, 12, 21, 5h + 23min + 37s),
                                 "2023-12-21 05:23:37", "2023-12-21T05:23:37"},
                      FormatCase{"Millis", at(2024, 2, 29, 23h + 59min + 59s + 500ms),
                                 "2024-02-29 23:59:59.500", "2024-02-29T23:59:59.500"},
                      FormatCase{"Micros", at(1999, 1, 1, 1500us), "1999-01-01 00:00:00.001500",
                                 "1999-01-01T00:00:00.001500"},
                      FormatCase{"Nanos", at(2262, 4, 12, 1ns), "2262-04-12 00:00:00.000000001",
                                 "2262-04-12T00:00:00.000000001"},
                      FormatCase{"EarlyYear", at(1, 1, 1, 0s), "0001-01-01 00:00:00",
                                 "0001-01-01T00:00:00"},
                      FormatCase{"LateYear", at(9999, 12, 31, 23h + 59min + 59s),
                                 "9999-12-31 23:59:59", "9999-12-31T23:59:59"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two parsers have separate expectations, though only the form with a blank separator tells
// them apart.
struct ParseCase {
  const char* name;
  const char* text;
  bool sql_ok;
  bool json_ok;
};

class DateTimeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DateTimeParse, AcceptsOnlyTheCatalogueForms) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parse_sql_text(c.text).has_value(), c.sql_ok);
  EXPECT_EQ(parse_json_text(c.text).has_value(), c.json_ok);
}

// A fraction may have one to nine digits, and a dot without digits is refused. Zone marks are
// refused, not converted, and so are hour 24, second 60 and a day the calendar lacks, such as 29
// February 2023. The whole text has to match, so even one trailing blank fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeParse,
    ::testing::Values(ParseCase{"Blank", "2024-01-02 03:04:05", true, false},
                      ParseCase{"T", "2024-01-02T03:04:05", true, true},
                      ParseCase{"OneFractionDigit", "2024-01-02T03:04:05.5", true, true},
                      ParseCase{"NineFractionDigits", "2024-01-02T03:04:05.123456789", true, true},
                      ParseCase{"TenFractionDigits", "2024-01-02T03:04:05.1234567890", false,
                                false},
                      ParseCase{"EmptyFraction", "2024-01-02T03:04:05.", false, false},
                      ParseCase{"ZoneZ", "2024-01-02T03:04:05Z", false, false},
                      ParseCase{"Offset", "2024-01-02T03:04:05+01:00", false, false},
                      ParseCase{"NoSeconds", "2024-01-02T03:04", false, false},
                      ParseCase{"ShortMonth", "2024-1-02T03:04:05", false, false},
                      ParseCase{"February30", "2023-02-29T00:00:00", false, false},
                      ParseCase{"Hour24", "2024-01-02T24:00:00", false, false},
                      ParseCase{"Second60", "2024-01-02T23:59:60", false, false},
                      ParseCase{"DateOnly", "2024-01-02", false, false},
                      ParseCase{"TrailingBlank", "2024-01-02T03:04:05 ", false, false},
                      ParseCase{"Empty", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateTime, ConvertsTimePointsInUtc) {
  // The last of the checks below goes 6 hours before 1970. Rounding towards zero would put that on
  // 1 January 1970 with a negative time of day; rounding down gives 31 December 1969 at 18:00.
  auto point = sys_days(2024y / 3 / 10) + 13h + 14min + 15s + 16ms;
  DateTime value = DateTime::from_time_point(point);
  EXPECT_EQ(to_json_text(value), "2024-03-10T13:14:15.016");
  EXPECT_EQ(value.to_time_point(), point);
  // Before 1970 the day still starts at midnight.
  EXPECT_EQ(to_sql_text(DateTime::from_time_point(sys_days(1969y / 12 / 31) + 18h)),
            "1969-12-31 18:00:00");
  DateTime now = DateTime::now_seconds();
  // A remainder of zero shows that the clock reading was cut to whole seconds, so its text has no
  // fraction.
  EXPECT_EQ(now.time_of_day % 1s, 0ns);
}

}  // namespace
}  // namespace nollo::models::datetime
