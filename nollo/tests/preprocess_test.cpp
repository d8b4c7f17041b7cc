/*
 * Pins the exact output of nollo::preprocess_text. A table of named inputs feeds one parameterized
 * test, and a separate test builds a text too long for the table. The tests share no state, so
 * they can run in any order.
 */
#include "nollo/preprocess.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CleanCase {
  const char* name;
  // A std::string rather than a char pointer, because some inputs hold NUL bytes that would end a
  // C string early.
  std::string input;
  std::string output;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case prints its name
// instead of a dump of the struct's bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class PreprocessText : public ::testing::TestWithParam<CleanCase> {};

TEST_P(PreprocessText, AppliesTheFiveStepsInOrder) {
  EXPECT_EQ(nollo::preprocess_text(GetParam().input), GetParam().output);
}

// Runs of symbols shrink to three, runs of hyphens or underscores to one, while letters, digits
// and invalid bytes keep their length. A NUL becomes backslash, space, 0, and that space survives.
// Inputs with a NUL pass an explicit length, which must match the literal: "a\0b" is 3. The
// UnicodeWhiteSpace literal is split before "b" because a hex escape would otherwise take in the b
// as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreprocessText,
    ::testing::Values(
        CleanCase{"FiveBangsBecomeThree", "wow!!!!!", "wow!!!"},
        CleanCase{"ThreeStayThree", "wow!!!", "wow!!!"},
        CleanCase{"DigitsAreKept", "revenue 100000 USD", "revenue 100000 USD"},
        CleanCase{"DigitsAroundAHyphenAreKept", "order 4444-2222", "order 4444-2222"},
        CleanCase{"LettersAreKept", "grade AAAA", "grade AAAA"},
        CleanCase{"LetterCaseCounts", "aaAAaa", "aaAAaa"},
        CleanCase{"MultiByteLettersAreKept", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                  "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        CleanCase{"IdeographsAreKept", "\xE5\xA5\xBD\xE5\xA5\xBD\xE5\xA5\xBD\xE5\xA5\xBD",
                  "\xE5\xA5\xBD\xE5\xA5\xBD\xE5\xA5\xBD\xE5\xA5\xBD"},
        CleanCase{"DotsBecomeThree", "wait.....", "wait..."},
        CleanCase{"SymbolsBecomeThree",
                  "$$$$ ==== \xE2\x98\x85\xE2\x98\x85\xE2\x98\x85\xE2\x98\x85",
                  "$$$ === \xE2\x98\x85\xE2\x98\x85\xE2\x98\x85"},
        CleanCase{"InvalidBytesAreKept", "\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF"},
        CleanCase{"WhiteSpaceBetweenWords", "one\t\n\n two", "one two"},
        CleanCase{"LineFeedRunsBecomeOneSpace", "a\n\n\n\n\nb", "a b"},
        CleanCase{"UnicodeWhiteSpace",
                  "a\xC2\xA0\xE2\x80\x83"
                  "b\xE3\x80\x80",
                  "a b"},
        CleanCase{"FiveHyphensBecomeOne", "a-----b", "a-b"},
        CleanCase{"TwoHyphensBecomeOne", "a--b-c", "a-b-c"},
        CleanCase{"FourUnderscoresBecomeOne", "a____b", "a_b"},
        CleanCase{"NulBetweenLetters", std::string("a\0b", 3), "a\\ 0b"},
        CleanCase{"NulAtTheEnd", std::string("ab\0", 3), "ab\\ 0"},
        CleanCase{"NulSpaceIsNotCollapsed", std::string("a \0 b", 5), "a \\ 0 b"},
        CleanCase{"RepeatedNulsAreKept", std::string("a\0\0\0\0b", 6), "a\\ 0\\ 0\\ 0\\ 0b"},
        CleanCase{"WhiteSpaceOnly", " \t\n  ", ""}, CleanCase{"Empty", "", ""},
        CleanCase{"TrimsBothEnds", "  \xC2\xA0text\n ", "text"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each 8-byte "word   \n" shrinks to the 5 bytes "word ", and trimming the end drops the last
// space: 200000 * 5 - 1 = 999999.
TEST(PreprocessTextLarge, LongTextIsCleanedWhole) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "word   \n";
  const std::string cleaned = nollo::preprocess_text(text);
  EXPECT_EQ(cleaned.size(), 200000u * 5 - 1);
  EXPECT_EQ(cleaned.substr(0, 10), "word word ");
}

}  // namespace
