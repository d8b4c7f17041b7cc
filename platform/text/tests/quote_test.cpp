/*
 * Checks debug_quoted() against a table in which each input is quoted once per InvalidUtf8 mode.
 */
#include "platform/text/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::text::debug_quoted;
using platform::text::InvalidUtf8;

struct QuoteCase {
  std::string name;
  std::string input;
  std::string as_is;        // InvalidUtf8::kAsIs
  std::string hex_escaped;  // InvalidUtf8::kHexEscaped
};

class Quote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, EscapesQuotesBackslashesAndControls) {
  const auto& c = GetParam();
  // Passing no mode also pins kAsIs as the default.
  EXPECT_EQ(debug_quoted(c.input), c.as_is);
  EXPECT_EQ(debug_quoted(c.input, InvalidUtf8::kHexEscaped), c.hex_escaped);
}

// The two expected texts differ only where the input is not valid UTF-8: for E2 82 followed by
// "!", as-is mode keeps both bytes, while hex mode writes \xE2\x82 and leaves the "!" alone. The
// Nul case passes its length because a C string would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, Quote,
    ::testing::Values(
        QuoteCase{"Empty", "", "\"\"", "\"\""},
        QuoteCase{"Plain", "/tmp/a b", "\"/tmp/a b\"", "\"/tmp/a b\""},
        QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        QuoteCase{"NamedEscapes", "\n\r\t", "\"\\n\\r\\t\"", "\"\\n\\r\\t\""},
        QuoteCase{"Nul", std::string("x\0y", 3), "\"x\\0y\"", "\"x\\0y\""},
        QuoteCase{"OtherControls", "\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\"",
                  "\"\\u{1}\\u{1b}\\u{7f}\""},
        QuoteCase{"MultiByteKept", "caf\xC3\xA9", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        QuoteCase{"InvalidByte", "a\xFFz", "\"a\xFFz\"", "\"a\\xFFz\""},
        QuoteCase{"TruncatedSequence", "\xE2\x82!", "\"\xE2\x82!\"", "\"\\xE2\\x82!\""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
