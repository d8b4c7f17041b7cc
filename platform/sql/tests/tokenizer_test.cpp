/*
 * Checks how SQL text is cut into tokens, where each token is located and how malformed text is
 * refused. Valid texts are tokenized and rendered back into one line, which is compared with the
 * expected line; malformed ones must give an error of kind kTokenizer with an exact message. Plain
 * tests cover what a rendered line cannot show, namely positions and the resolved text of an
 * escaped string.
 */
#include "platform/sql/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/assert.hpp"

namespace platform::sql {
namespace {

// "kind:text" per token, joined by blanks, for compact expectations.
std::string describe(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    // The blank goes before each token except the first, so age>=30 gives age >= 30 and the token
    // borders become visible.
    if (!out.empty()) out += " ";
    out += render(t);
  }
  return out;
}

struct TokenCase {
  const char* name;
  const char* text;
  const char* rendered;
  // Checked apart from the text because the spelling can mislead: "Na me" in double quotes is a
  // kWord, not a string.
  TokenKind first_kind;
};

class TokenizeTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeTest, SplitsAsExpected) {
  const auto& c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto tokens, tokenize(GenericDialect(), c.text));
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(describe(tokens), c.rendered);
  EXPECT_EQ(tokens.front().kind, c.first_kind);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenizeTest,
    ::testing::Values(
        TokenCase{"Comparison", "age>=30", "age >= 30", TokenKind::kWord},
        TokenCase{"DoubleEquals", "a==1", "a == 1", TokenKind::kWord},
        TokenCase{"NotEquals", "a != b <> c", "a <> b <> c", TokenKind::kWord},
        TokenCase{"Spaceship", "a <=> b", "a <=> b", TokenKind::kWord},
        TokenCase{"Numbers", "1 2.5 .5 1e10 1.5E-3", "1 2.5 .5 1e10 1.5E-3", TokenKind::kNumber},
        TokenCase{"DoubledQuote", "'it''s'", "'it''s'", TokenKind::kSingleQuotedString},
        TokenCase{"QuotedName", "\"Na me\"", "\"Na me\"", TokenKind::kWord},
        TokenCase{"Backticks", "`a``b`", "`a``b`", TokenKind::kWord},
        TokenCase{"Prefixed", "E'a' X'ff' N'n'", "E'a' X'ff' N'n'", TokenKind::kEscapedString},
        TokenCase{"Placeholders", "$1 ?", "$1 ?", TokenKind::kPlaceholder},
        TokenCase{"DollarQuoted", "$x$a'b$x$", "$x$a'b$x$", TokenKind::kDollarQuotedString},
        TokenCase{"Comments", "a -- note\n/* x /* y */ */ b", "a b", TokenKind::kWord},
        TokenCase{"JsonOperators", "a -> b ->> c #> d", "a -> b ->> c #> d", TokenKind::kWord},
        TokenCase{"UnicodeName", "größe > 1", "größe > 1", TokenKind::kWord},
        TokenCase{"Concat", "a||b", "a || b", TokenKind::kWord}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines and columns count from 1, offsets from 0. The word größe has 5 characters but 7 bytes, so
// the > after the blank is at column 7 and offset 8. Blanks and comments yield no tokens but still
// count for positions, which puts LIMIT at offset 20.
TEST(TokenizeTest, RecordsLineAndColumn) {
  ASSERT_OK_AND_ASSIGN(auto tokens, tokenize(GenericDialect(), "a\n  bb = 1"));
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[1].location.line, 2u);
  EXPECT_EQ(tokens[1].location.column, 3u);
  EXPECT_EQ(tokens[2].location.column, 6u);
  // Byte offsets count a character of several bytes by its bytes.
  ASSERT_OK_AND_ASSIGN(tokens, tokenize(GenericDialect(), "größe > 1 /* c */ LIMIT"));
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[1].location.column, 7u);
  EXPECT_EQ(tokens[1].location.offset, 8u);
  EXPECT_EQ(tokens[3].location.offset, 20u);
}

// In SQL the text reads E'a\nb\''. The escaped quote must not close the string, so there is one
// token, and its text holds a real line break and a bare quote.
TEST(TokenizeTest, EscapedStringResolvesBackslashes) {
  ASSERT_OK_AND_ASSIGN(auto tokens, tokenize(GenericDialect(), "E'a\\nb\\''"));
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text, "a\nb'");
}

struct TokenErrorCase {
  const char* name;
  std::string text;
  const char* message;
};

class TokenizeErrorTest : public ::testing::TestWithParam<TokenErrorCase> {};

TEST_P(TokenizeErrorTest, Fails) {
  const auto& c = GetParam();
  auto r = tokenize(GenericDialect(), c.text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ParserErrorKind::kTokenizer);
  EXPECT_EQ(r.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TokenizeErrorTest,
    ::testing::Values(
        TokenErrorCase{"UnterminatedString", "a = 'abc", "Unterminated string literal"},
        TokenErrorCase{"UnterminatedName", "`abc", "Expected close delimiter '`' before EOF."},
        TokenErrorCase{"UnterminatedComment", "a /* b",
                       "Unexpected EOF while in a multi-line comment"},
        TokenErrorCase{"InvalidUtf8", std::string("a = '\xff'"), "SQL text is not valid UTF-8"},
        TokenErrorCase{"UnterminatedDollar", "$a$ b", "Unterminated dollar-quoted string"}),
    [](const auto& info) { return std::string(info.param.name); });

// The position is that of the opening quote, column 5, and not the end of the text where the
// missing quote is noticed. Only to_string is checked for it; the message cases above compare text
// without a position.
TEST(TokenizeErrorTest, TextNamesPosition) {
  auto r = tokenize(GenericDialect(), "x = 'a");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Unterminated string literal at Line: 1, Column: 5");
}

}  // namespace
}  // namespace platform::sql
