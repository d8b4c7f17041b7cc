/*
 * Pins the exact text that format_line makes of an Event, with and without colour, and the day
 * that format_utc_date gives. All events carry the same fixed time, so whole lines can be
 * compared. Coloured lines are searched for their parts instead, since the colour codes stand
 * between them.
 */
#include "platform/log/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono;
using platform::log::Event;
using platform::log::Field;
using platform::log::Level;
using platform::log::SpanRecord;

// 2024-05-01 09:30:00.123456 UTC
const system_clock::time_point kTime =
    sys_days{year{2024} / May / 1} + hours{9} + minutes{30} + microseconds{123456};

// The spans come in array order, outermost first, and are joined by colons. A span without fields,
// such as batch, gets no braces.
TEST(FormatLine, PlainLineHoldsTimeLevelSpansTargetMessageAndFields) {
  const SpanRecord walk{Level::kInfo, "nollo", "walk", {{"path", "/docs"}}};
  const SpanRecord batch{Level::kInfo, "nollo", "batch", {}};
  const SpanRecord* spans[] = {&walk, &batch};
  const std::vector<Field> fields = {{"count", "3"}, {"kind", "pdf"}};
  const Event event{Level::kInfo, "nollo::fileops", "queued files", fields, spans, kTime};
  // Two spaces stand before INFO because the level is padded on the left to five characters; ERROR
  // fills that width and has one.
  EXPECT_EQ(platform::log::format_line(event, /*color=*/false),
            "2024-05-01T09:30:00.123456Z  INFO walk{path=/docs}:batch: nollo::fileops: "
            "queued files count=3 kind=pdf\n");
}

TEST(FormatLine, WithoutSpansOrFields) {
  const Event event{Level::kError, "nollo", "Failed", {}, {}, kTime};
  EXPECT_EQ(platform::log::format_line(event, false),
            "2024-05-01T09:30:00.123456Z ERROR nollo: Failed\n");
}

TEST(FormatLine, ColourCodesOnlyWhenAsked) {
  const Event event{Level::kWarn, "nollo", "careful", {}, {}, kTime};
  const std::string coloured = platform::log::format_line(event, true);
  EXPECT_NE(coloured.find("\x1b[33m"), std::string::npos) << "warn is yellow";
  EXPECT_NE(coloured.find("careful"), std::string::npos);
  // Looks for the escape byte itself, so a colour code of whatever kind would fail the check.
  EXPECT_EQ(platform::log::format_line(event, false).find('\x1b'), std::string::npos);
}

// Puts the same text into the message and into a field value, since both can carry file names or
// foreign text. Line feeds, carriage returns, escape, NUL and delete bytes are expected in written
// form, while tabs and UTF-8 bytes stay as they are.
TEST(FormatLine, ControlBytesInMessagesAndFieldsCannotBreakTheLine) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The NUL case gives its length by hand: "nul", the NUL, "del" and the delete byte make 8.
  // Without it the view would end after 3 characters.
  const Case cases[] = {
      {"a.pdf\n2024-05-01T09:30:00.000000Z ERROR forged", "a.pdf\\n2024-05-01T09:30:00.000000Z ERROR forged"},
      {"line\r\nnext", "line\\r\\nnext"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string_view("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"tab\tand caf\xc3\xa9 stay", "tab\tand caf\xc3\xa9 stay"},
  };
  for (const Case& c : cases) {
    const std::string text(c.text);
    const std::vector<Field> fields = {{"path", text}};
    const Event event{Level::kWarn, "nollo", text, fields, {}, kTime};
    const std::string written(c.written);
    EXPECT_EQ(platform::log::format_line(event, false),
              "2024-05-01T09:30:00.123456Z  WARN nollo: " + written + " path=" + written + "\n");
    const std::string coloured = platform::log::format_line(event, true);
    // The first line feed found is also the last character, so the coloured text is a single line.
    EXPECT_EQ(coloured.find('\n'), coloured.size() - 1) << coloured;
    EXPECT_NE(coloured.find("=" + written), std::string::npos) << coloured;
  }
}

// Takes the last second of a year and the first instant of the next, where a wrong day would
// change the month and the year too.
TEST(FormatDate, UsesTheUtcDay) {
  EXPECT_EQ(platform::log::format_utc_date(sys_days{year{2023} / December / 31} + hours{23} +
                                           minutes{59} + seconds{59}),
            "2023-12-31");
  EXPECT_EQ(platform::log::format_utc_date(sys_days{year{2024} / January / 1}), "2024-01-01");
}

}  // namespace
