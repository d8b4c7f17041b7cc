/*
 * Builds the text of a log line by appending each part to one string, and formats the UTC time
 * stamps and dates. Time stamps and dates share one conversion to calendar parts, and the styled
 * pieces share one helper that closes what it opens, so colour never runs on into the next piece.
 * Message text and field values go through the escaping step.
 */
#include "platform/log/format.hpp"

#include <fmt/format.h>

#include <ctime>

namespace platform::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_color(Level level) {
  switch (level) {
    case Level::kTrace:
      return "\x1b[35m";
    case Level::kDebug:
      return "\x1b[34m";
    case Level::kInfo:
      return "\x1b[32m";
    case Level::kWarn:
      return "\x1b[33m";
    case Level::kError:
      return "\x1b[31m";
  }
  return "";
}

std::tm utc_parts(std::chrono::system_clock::time_point time) {
  // Rounds down before converting, to agree with the fraction taken in format_utc_timestamp. An
  // instant 0.25 s before 1970 becomes second -1, shown as 23:59:59 with 750000 microseconds.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return parts;
}

// Messages and field values carry outside text (file names, server replies): a line break or an
// escape code in them must not start a forged line or drive the terminal, so control bytes are
// written as escapes. Tabs stay as they are.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes from 0x80 up pass through and UTF-8 text stays intact; 0x7f
    // is the one control byte above the low range.
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\t') {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      // Writes four visible characters for one byte: 0x07 becomes \x07.
      out += fmt::format("\\x{:02x}", byte);
    }
  }
}

void append_styled(std::string& out, std::string_view text, std::string_view style, bool color) {
  if (color) out += style;
  out += text;
  if (color) out += kReset;
}

void append_fields(std::string& out, std::span<const Field> fields, bool color,
                   std::string_view separator) {
  bool first = true;
  for (const Field& field : fields) {
    if (!first) out += separator;
    first = false;
    append_styled(out, field.name, kItalic, color);
    out += '=';
    append_escaped(out, field.value);
  }
}

// Outermost span first, a colon after each and one space after the last: walk with path=/docs
// around read gives "walk{path=/docs}:read: ". Braces appear only when a span has fields, and
// without spans nothing is added.
void append_spans(std::string& out, std::span<const SpanRecord* const> spans, bool color) {
  for (const SpanRecord* span : spans) {
    append_styled(out, span->name, kBold, color);
    if (!span->fields.empty()) {
      append_styled(out, "{", kBold, color);
      append_fields(out, span->fields, color, " ");
      append_styled(out, "}", kBold, color);
    }
    out += ':';
  }
  if (!spans.empty()) out += ' ';
}

}  // namespace

std::string format_utc_timestamp(std::chrono::system_clock::time_point time) {
  const std::tm parts = utc_parts(time);
  // Subtracting the floored second keeps the result between 0 and 999999, also before 1970, so it
  // always fits the six digits.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          time - std::chrono::floor<std::chrono::seconds>(time))
                          .count();
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     micros);
}

// Zero padding makes these dates sort as text in calendar order for four-digit years;
// DailyFileWriter compares them as strings to detect a new day and uses them in file names.
std::string format_utc_date(std::chrono::system_clock::time_point time) {
  const std::tm parts = utc_parts(time);
  return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

std::string format_line(const Event& event, bool color) {
  std::string out;
  // Only saves reallocations; a longer line still grows as needed.
  out.reserve(96 + event.message.size());
  append_styled(out, format_utc_timestamp(event.time), kDim, color);
  out += ' ';
  // Pads to five characters so the columns line up: "INFO" becomes " INFO".
  append_styled(out, fmt::format("{:>5}", level_name(event.level)), level_color(event.level),
                color);
  out += ' ';
  append_spans(out, event.spans, color);
  append_styled(out, event.target, kDim, color);
  out += ": ";
  append_escaped(out, event.message);
  if (!event.fields.empty()) {
    out += ' ';
    append_fields(out, event.fields, color, " ");
  }
  // The writers add no line feed of their own, so the line must end with one here.
  out += '\n';
  return out;
}

}  // namespace platform::log
