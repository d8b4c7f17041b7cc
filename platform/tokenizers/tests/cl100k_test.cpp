/*
 * Pins the encoder to known cl100k ids and checks what callers rely on: token lengths add up to
 * the input, decoded bytes rebuild it, and a visitor can stop the walk. The tests share one
 * encoder, loaded on first use.
 */
#include "platform/tokenizers/cl100k.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/assert.hpp"

namespace {

using platform::tokenizers::Cl100k;

const Cl100k& encoder() {
  static const Cl100k instance = *Cl100k::load();
  return instance;
}

struct KnownEncoding {
  const char* name;
  std::string text;
  std::vector<std::uint32_t> ids;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails.
void PrintTo(const KnownEncoding& c, std::ostream* os) { *os << c.name; }

class Cl100kKnown : public ::testing::TestWithParam<KnownEncoding> {};

TEST_P(Cl100kKnown, GivesThePublishedIds) {
  EXPECT_EQ(encoder().encode_ordinary(GetParam().text), GetParam().ids);
}

// Ids as published for cl100k_base.
INSTANTIATE_TEST_SUITE_P(
    Sentences, Cl100kKnown,
    ::testing::Values(
        KnownEncoding{"HelloWorld", "hello world", {15339, 1917}},
        KnownEncoding{"Punctuation", "Hello, world!", {9906, 11, 1917, 0}},
        KnownEncoding{
            "LongWord", "antidisestablishmentarianism", {519, 85342, 34500, 479, 8997, 2191}},
        KnownEncoding{"Arithmetic", "2 + 2 = 4", {17, 489, 220, 17, 284, 220, 19}},
        KnownEncoding{"Japanese",
                      "\xE3\x81\x8A\xE8\xAA\x95\xE7\x94\x9F\xE6\x97\xA5\xE3\x81\x8A\xE3\x82\x81"
                      "\xE3\x81\xA7\xE3\x81\xA8\xE3\x81\x86",
                      {33334, 45918, 243, 21990, 9080, 33334, 62004, 16556, 78699}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cl100k, SpecialTokenTextIsEncodedAsOrdinaryText) {
  const auto ids = encoder().encode_ordinary("<|endoftext|>");
  // More than one id shows the marker was split up; an empty result would let the loop below pass
  // without checking anything.
  ASSERT_GT(ids.size(), 1u);
  const auto special = encoder().special_token("<|endoftext|>");
  ASSERT_TRUE(special.has_value());
  EXPECT_EQ(*special, 100257u);
  for (auto id : ids) EXPECT_NE(id, *special);
}

TEST(Cl100k, TokenBytesTileTheText) {
  const std::string text =
      "Line one.\r\n\r\n  Indented \t tabs\u00A0and no-break spaces; numbers 1234567 and "
      "caf\xC3\xA9 \xF0\x9F\x98\x80 emoji's end   ";
  std::string rebuilt;
  std::size_t covered = 0;
  encoder().encode_ordinary(text, [&](std::uint32_t id, std::size_t length) {
    auto bytes = encoder().decode_token(id);
    // The lambda returns bool, so a fatal ASSERT cannot be used here; the test for a value guards
    // the dereference instead.
    EXPECT_TRUE(bytes.has_value());
    if (bytes) {
      EXPECT_EQ(bytes->size(), length);
      rebuilt += *bytes;
    }
    covered += length;
    return true;
  });
  EXPECT_EQ(covered, text.size());
  EXPECT_EQ(rebuilt, text);
}

TEST(Cl100k, AWordOfManyKilobytesEndsPiecesAtTheLimitAndStillTiles) {
  std::string word;
  for (int i = 0; i < 3000; ++i) word += "ab\xC3\xA9";  // 12,000 bytes of letters, 4 a step
  std::size_t covered = 0;
  std::string rebuilt;
  encoder().encode_ordinary(word, [&](std::uint32_t id, std::size_t length) {
    // A failed decode adds "?", which the word never contains, so the final comparison fails.
    rebuilt += encoder().decode_token(id).value_or("?");
    // Now covered - length is the token's first byte and covered - 1 its last. A two-byte token
    // starting at 4095 would give 0 and 1, and fail.
    covered += length;
    // Characters of four bytes put every limit at a multiple of 4096; no token crosses one.
    EXPECT_EQ((covered - length) / 4096, (covered - 1) / 4096);
    return true;
  });
  EXPECT_EQ(covered, word.size());
  EXPECT_EQ(rebuilt, word);
}

TEST(Cl100k, VisitorCanStopEarly) {
  int seen = 0;
  // The first call returns true and the second false; a third would leave seen above 2.
  encoder().encode_ordinary("one two three four five",
                            [&](std::uint32_t, std::size_t) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

TEST(Cl100k, TableHasAllRanks) {
  // Ranks run from 0 to 100255. Id 100256 is a gap that decodes to nothing, while 100257 is a
  // special token beyond the ranks that still decodes.
  EXPECT_EQ(encoder().rank_count(), 100256u);
  EXPECT_EQ(encoder().decode_token(0).value_or(""), "!");
  EXPECT_EQ(encoder().decode_token(100257).value_or(""), "<|endoftext|>");
  EXPECT_FALSE(encoder().decode_token(100256).has_value());
}

TEST(Cl100k, CopiesShareTheTables) {
  const Cl100k copy = encoder();
  EXPECT_EQ(copy.encode_ordinary("hello world"), encoder().encode_ordinary("hello world"));
}

}  // namespace
