/*
 * Pins down the UTF-8 functions with three tables. The first covers single decoding steps,
 * including how many bytes a malformed sequence consumes. The second covers whole texts, where
 * those lengths decide how many replacement characters appear, and ties validation to lossy
 * conversion. The third covers encoding at the edges of each sequence length.
 */
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::text::decode_utf8;

// For an invalid sequence, value is U+FFFD and length counts just the bytes accepted before the
// failure, or 1 when the lead itself is bad.
struct DecodeCase {
  std::string name;
  std::string bytes;
  char32_t value;
  std::size_t length;
  bool valid;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReadsOneSequenceAtTheStart) {
  const auto& c = GetParam();
  const auto d = decode_utf8(c.bytes, 0);
  EXPECT_EQ(d.value, c.value);
  EXPECT_EQ(d.length, c.length);
  EXPECT_EQ(d.valid, c.valid);
}

// F4 8F BF BF is the last scalar value, and F4 90 would already be past it. A rejected second byte
// is not consumed, so those cases have length 1. F0 9F 41 80 breaks at its third byte and has
// length 2, leaving 41 to be decoded as a character of its own.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Decode,
    ::testing::Values(DecodeCase{"Ascii", "a", U'a', 1, true},
                      DecodeCase{"Nul", std::string("\0", 1), 0, 1, true},
                      DecodeCase{"TwoBytes", "\xC3\xA9", 0xE9, 2, true},
                      DecodeCase{"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3, true},
                      DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
                      DecodeCase{"LastScalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
                      DecodeCase{"LoneContinuation", "\x80", 0xFFFD, 1, false},
                      DecodeCase{"OverlongLeadC0", "\xC0\x80", 0xFFFD, 1, false},
                      DecodeCase{"OverlongThreeBytes", "\xE0\x80\x80", 0xFFFD, 1, false},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
                      DecodeCase{"PastLastScalar", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
                      DecodeCase{"LeadF5", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
                      DecodeCase{"TruncatedAfterTwo", "\xE2\x82", 0xFFFD, 2, false},
                      DecodeCase{"BrokenThirdByte", "\xF0\x9F\x41\x80", 0xFFFD, 2, false},
                      DecodeCase{"BrokenFourthByte", "\xF0\x9F\x98", 0xFFFD, 3, false}),
    [](const auto& info) { return info.param.name; });

// The length counts from the given position, so it is 2 here and not 3.
TEST(Decode, StartsAtTheGivenPosition) {
  const std::string text = "a\xC3\xA9";
  const auto d = decode_utf8(text, 1);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.value, 0xE9u);
  EXPECT_EQ(d.length, 2u);
}

struct LossyCase {
  std::string name;
  std::string input;
  std::string lossy;
};

class Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Lossy, ReplacesEachMaximalInvalidSequence) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::text::to_utf8_lossy(c.input), c.lossy);
  // A text is well-formed exactly when lossy conversion leaves it unchanged, so the table needs no
  // separate validity column.
  EXPECT_EQ(platform::text::is_valid_utf8(c.input), c.input == c.lossy);
}

// The number of replacements follows the decoder's lengths. E2 82 is a good prefix cut short and
// gives one. In ED A0 80 the A0 is out of range after ED, so each of the three bytes fails alone
// and gives its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, Lossy,
    ::testing::Values(LossyCase{"Empty", "", ""},
                      LossyCase{"Valid", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
                      LossyCase{"TruncatedPrefixIsOneReplacement", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
                      LossyCase{"EachBadByteOnItsOwn", "\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LossyCase{"SurrogateIsThreeReplacements", "\xED\xA0\x80",
                                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LossyCase{"TruncatedAtEnd", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
                      LossyCase{"Latin1Byte", "caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
                      LossyCase{"OverlongSlash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

struct EncodeCase {
  std::string name;
  char32_t code_point;
  std::string bytes;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// Starting from "x" shows that the function appends and does not overwrite what is already there.
TEST_P(Encode, WritesScalarValuesAndReplacesTheRest) {
  std::string out = "x";
  platform::text::append_utf8(out, GetParam().code_point);
  EXPECT_EQ(out, "x" + GetParam().bytes);
}

// 0x7FF is the last two-byte value, while 0x800 and 0x10000 are the first with three and four
// bytes.
INSTANTIATE_TEST_SUITE_P(CodePoints, Encode,
                         ::testing::Values(EncodeCase{"Ascii", U'A', "A"},
                                           EncodeCase{"TwoBytes", 0x7FF, "\xDF\xBF"},
                                           EncodeCase{"ThreeBytes", 0x800, "\xE0\xA0\x80"},
                                           EncodeCase{"FourBytes", 0x10000, "\xF0\x90\x80\x80"},
                                           EncodeCase{"Surrogate", 0xDC00, "\xEF\xBF\xBD"},
                                           EncodeCase{"PastLastScalar", 0x110000, "\xEF\xBF\xBD"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
