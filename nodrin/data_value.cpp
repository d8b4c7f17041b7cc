/*
 * Gives task-graph values their names, their readable form and their date-time parsing. Names and
 * kinds are matched by position in one table, debug text comes from visiting the payload and
 * recursing into objects, and RFC 3339 text is checked field by field before it becomes
 * nanoseconds since 1970 in UTC.
 */
#include "nodrin/data_value.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <ostream>

#include "nodrin/quote.hpp"

namespace nodrin {
namespace {

// The order must match both ValueKind and DataValue::Payload, because the position in this table
// is the kind's number. A new variant needs its entry at the same place in all three.
constexpr std::array<std::string_view, 10> kKindNames = {
    "Float",    "Integer", "String", "VecString", "VecInt",
    "VecFloat", "Bool",    "Object", "Null",      "DateTime"};

// Merges several lambdas into one callable, so that std::visit picks the one matching the
// payload's type.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

std::string join_texts(const std::vector<std::string>& items) {
  std::string out = "[";
  // The separator goes before each item but the first, and an empty list gives "[]".
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
  return out + "]";
}

template <typename Number>
std::string join_numbers(const std::vector<Number>& items) {
  return fmt::format("[{}]", fmt::join(items, ", "));
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Rounds down for negative years too: y = -1, from January of year 0, gives era -1 and yoe 399,
  // so yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  // Requires m within 1 to 12, as it indexes the table.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    // Signs and spaces are refused as well, so "+1" is not a two-digit number. On failure, out may
    // hold a partial value.
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

Error bad_datetime(std::string_view text) {
  return Error(fmt::format("invalid RFC 3339 date-time {}", quoted(text)));
}

}  // namespace

std::string_view kind_name(ValueKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ValueKind> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ValueKind>(i);
  }
  return std::nullopt;
}

// Each payload type has its own lambda, and a type without a suitable one would not compile.
// Objects print their entries in key order, calling this function again for each value.
std::string debug_string(const DataValue& value) {
  return std::visit(
      Overloaded{
          [](double v) { return fmt::format("Float({})", v); },
          [](std::int64_t v) { return fmt::format("Integer({})", v); },
          [](const std::string& v) { return fmt::format("String({})", quoted(v)); },
          [](const std::vector<std::string>& v) { return "VecString(" + join_texts(v) + ")"; },
          [](const std::vector<std::int64_t>& v) { return "VecInt(" + join_numbers(v) + ")"; },
          [](const std::vector<double>& v) { return "VecFloat(" + join_numbers(v) + ")"; },
          [](bool v) { return fmt::format("Bool({})", v); },
          [](const ValueMap& v) {
            std::string out = "Object({";
            bool first = true;
            for (const auto& [key, item] : v) {
              out += (first ? "" : ", ") + quoted(key) + ": " + debug_string(item);
              first = false;
            }
            return out + "})";
          },
          [](const Null&) { return std::string("Null"); },
          [](const DateTime& v) {
            return fmt::format("DateTime({}ns)", v.time_since_epoch().count());
          }},
      value.payload());
}

Result<DateTime> parse_rfc3339(std::string_view text) {
  // date-time = YYYY-MM-DD ("T" / "t" / " ") HH:MM:SS [.fraction] ("Z" / "z" / +HH:MM / -HH:MM)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test stands before the first direct index into the text; the digits call ahead of
  // it checks its own bounds.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::unexpected(bad_datetime(text));
  }
  // The month is tested first, since days_in_month relies on it. Second 60 is accepted in any
  // minute.
  if (month < 1 || month > 12 || day < 1 || day > static_cast<int>(days_in_month(year, month)) ||
      hour > 23 || minute > 59 || second > 60) {
    return std::unexpected(bad_datetime(text));
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t start = ++pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // For ".25" this adds 2 * 100,000,000 and 5 * 10,000,000, giving 250,000,000. After nine
      // digits the scale is 0, so further digits are still consumed but add nothing.
      nanos += (text[pos] - '0') * scale;  // digits beyond the nanosecond are dropped
      scale /= 10;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::unexpected(bad_datetime(text));
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh = 0, om = 0;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::unexpected(bad_datetime(text));
    }
    // The offset is local time minus UTC, so it is subtracted later: -08:00 gives -480 minutes,
    // and 16:39 local becomes 00:39 UTC the next day.
    offset_minutes = (oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::unexpected(bad_datetime(text));
  }
  // Anything left after the offset, even a space, makes the text invalid.
  if (pos != text.size()) return std::unexpected(bad_datetime(text));

  // A leap second (:60) folds onto the next second, as UTC clocks without leap seconds show it.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600LL +
                               minute * 60LL + second - offset_minutes * 60LL;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  // Tested before the multiplication, which could otherwise overflow. The limit is 9223372036
  // seconds, and excluding it leaves room for the fraction: 9223372035 seconds plus 999,999,999 ns
  // still fits in 64 bits.
  if (seconds >= kMaxSeconds || seconds <= -kMaxSeconds) {
    return std::unexpected(Error(fmt::format("date-time {} is out of range", quoted(text))));
  }
  // The fraction counts forward for instants before 1970 too: 23:59:59.5 on 1969-12-31 is -1 s +
  // 0.5 s, or -500,000,000 ns.
  return DateTime(std::chrono::nanoseconds(seconds * 1'000'000'000 + nanos));
}

// GoogleTest finds a function of this name and signature by argument-dependent lookup and uses it
// to print values in failure messages.
void PrintTo(const DataValue& value, std::ostream* out) { *out << debug_string(value); }

}  // namespace nodrin
