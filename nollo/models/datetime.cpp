/*
 * Converts date-times between DateTime and their text forms. Both public parsers run the same
 * strict left-to-right reader and both writers the same formatter; the two forms differ only in
 * the separator between date and time. The reading helpers share one position, which each moves
 * past what it accepted, and a mismatch at any step ends the whole parse with nullopt. The clock
 * conversions split a time point at UTC midnight into a day and the time since then.
 */
#include "nollo/models/datetime.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace nollo::models::datetime {
namespace {

using std::chrono::nanoseconds;

// Reads exactly `width` digits at `pos`; advances `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
  // The width is exact, so "7" does not pass for a two-digit month; a sign or blank fails as well.
  // On failure `pos` stays where it was.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The fraction after the dot: 1 to 9 digits, as nanoseconds.
std::optional<std::int64_t> fraction(std::string_view text, std::size_t& pos) {
  std::size_t start = pos;
  std::int64_t value = 0;
  // Stops after nine digits. A tenth stays unread, and the end-of-text check in parse then refuses
  // the text.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  std::size_t count = pos - start;
  if (count == 0) return std::nullopt;
  // Scales to nanoseconds: "123" has three digits, so six more factors of ten give 123'000'000.
  for (std::size_t i = count; i < 9; ++i) value *= 10;
  return value;
}

std::optional<DateTime> parse(std::string_view text, bool allow_blank) {
  std::size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  auto day = digits(text, pos, 2);
  // The length check here guards the unchecked read of the separator on the next line.
  if (!day || pos >= text.size()) return std::nullopt;
  char separator = text[pos++];
  if (separator != 'T' && !(allow_blank && separator == ' ')) return std::nullopt;
  auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    auto frac = fraction(text, pos);
    if (!frac) return std::nullopt;
    nanos = *frac;
  }
  if (pos != text.size()) return std::nullopt;  // zone, offset or other trailing text

  std::chrono::year_month_day date{std::chrono::year(*year),
                                   std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // The digit counts alone would let "2023-02-29" or month 13 through; ok() knows month lengths
  // and leap years. A leap second written as 60 is refused.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return DateTime{std::chrono::sys_days(date),
                  std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                      std::chrono::seconds(*second) + nanoseconds(nanos)};
}

std::string format(const DateTime& value, char separator) {
  std::chrono::year_month_day date(value.date);
  std::chrono::hh_mm_ss<nanoseconds> time(value.time_of_day);
  std::string text = fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}",
                                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                 static_cast<unsigned>(date.day()), separator, time.hours().count(),
                                 time.minutes().count(), time.seconds().count());
  // Picks the shortest of three widths that loses nothing: 120'000'000 ns gives ".120", while
  // 1'500'000 ns is no whole millisecond and gives ".001500".
  std::int64_t nanos = time.subseconds().count();
  if (nanos == 0) return text;
  if (nanos % 1'000'000 == 0) return text + fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return text + fmt::format(".{:06}", nanos / 1'000);
  return text + fmt::format(".{:09}", nanos);
}

}  // namespace

DateTime DateTime::from_time_point(std::chrono::system_clock::time_point point) {
  auto nanos = std::chrono::time_point_cast<nanoseconds>(point);
  // floor, unlike a cast, rounds down before 1970 too: one second before the epoch becomes
  // 1969-12-31 with 23:59:59, so the time of day is never negative.
  auto day = std::chrono::floor<std::chrono::days>(nanos);
  return DateTime{day, nanos - day};
}

DateTime DateTime::now_seconds() {
  DateTime now = from_time_point(std::chrono::system_clock::now());
  // Rounding down cannot leave the day, so the date needs no change.
  now.time_of_day = std::chrono::floor<std::chrono::seconds>(now.time_of_day);
  return now;
}

std::chrono::system_clock::time_point DateTime::to_time_point() const {
  // The cast drops digits finer than the system clock's own unit.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::sys_time<nanoseconds>(date) + time_of_day);
}

std::string to_sql_text(const DateTime& value) { return format(value, ' '); }

std::string to_json_text(const DateTime& value) { return format(value, 'T'); }

std::optional<DateTime> parse_sql_text(std::string_view text) {
  return parse(text, /*allow_blank=*/true);
}

std::optional<DateTime> parse_json_text(std::string_view text) {
  return parse(text, /*allow_blank=*/false);
}

}  // namespace nollo::models::datetime
