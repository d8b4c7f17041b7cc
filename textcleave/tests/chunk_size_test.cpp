/*
 * Checks that sizers count units, fit and last fitting end correctly, and that their shortcuts
 * change no result. The first cases feed unit ranges straight to ChunkSize::from_offsets; the next
 * run the tokenizer-file and cl100k sizers on texts with known counts, padding and special-token
 * text. Bounded measurements are then compared with full ones. The last suite chunks generated
 * texts twice, once with the cl100k slice sizer and once measuring each slice alone, and expects
 * equal chunks.
 */
#include "textcleave/chunk_size.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/assert.hpp"
#include "textcleave/chunk_size/cl100k.hpp"
#include "textcleave/chunk_size/huggingface.hpp"
#include "textcleave/text.hpp"

namespace {

using textcleave::chunk_size::ChunkSize;
using textcleave::chunk_size::Fit;
using textcleave::chunk_size::cl100k::Cl100kSizer;
using textcleave::chunk_size::huggingface::TokenizerSizer;
using textcleave::text::TextSplitter;
using Units = std::vector<std::pair<std::size_t, std::size_t>>;

struct OffsetsCase {
  const char* name;
  Units units;
  std::size_t capacity;
  ChunkSize expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failures.
void PrintTo(const OffsetsCase& c, std::ostream* os) { *os << c.name; }

class FromOffsets : public ::testing::TestWithParam<OffsetsCase> {};

TEST_P(FromOffsets, CountsAgainstTheCapacity) {
  EXPECT_EQ(ChunkSize::from_offsets(GetParam().units, GetParam().capacity), GetParam().expected);
}

// In "Greater" the count goes on to 4 while the last fitting end stays at 5, the end of the second
// unit. "EmptyAtZero" and "CapacityZero" pin the edge at capacity 0: nothing is kEqual, one unit
// is kGreater, and neither has a last fitting end.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromOffsets,
    ::testing::Values(OffsetsCase{"Empty", {}, 3, {0, Fit::kLess, std::nullopt}},
                      OffsetsCase{"EmptyAtZero", {}, 0, {0, Fit::kEqual, std::nullopt}},
                      OffsetsCase{"Less", {{0, 2}, {3, 5}}, 3, {2, Fit::kLess, 5}},
                      OffsetsCase{"Equal", {{0, 2}, {3, 5}, {5, 6}}, 3, {3, Fit::kEqual, 6}},
                      OffsetsCase{"Greater", {{0, 2}, {3, 5}, {5, 6}, {6, 9}}, 2, {4, Fit::kGreater, 5}},
                      OffsetsCase{"CapacityZero", {{0, 2}}, 0, {1, Fit::kGreater, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

const platform::tokenizers::Tokenizer& bert() {
  // Loaded on the first call and shared by the tests; each TokenizerSizer takes its own copy by
  // value.
  static const auto t = *platform::tokenizers::Tokenizer::from_file(
      std::string(ZORV_RESOURCE_DIR) + "/resources/shared/embedding/ggml/tokenizer.json");
  return t;
}

// For n > 0 the text has 4n - 1 bytes, as each word after the first brings a space; the expected
// offsets below rely on this.
std::string words(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "the" : " the";
  return text;
}

TEST(TokenizerSizer, CountsAgainstFourHundred) {
  const TokenizerSizer sizer(bert());
  ASSERT_OK_AND_ASSIGN(auto exact, sizer.chunk_size(words(400), 400));
  EXPECT_EQ(exact.size, 400u);
  EXPECT_EQ(exact.fit, Fit::kEqual);
  ASSERT_OK_AND_ASSIGN(auto over, sizer.chunk_size(words(401), 400));
  EXPECT_EQ(over.size, 401u);
  EXPECT_EQ(over.fit, Fit::kGreater);
  // The 400th "the" ends at byte 1599, just before the space that leads to the word that no longer
  // fits.
  EXPECT_EQ(over.last_fit_end, 400u * 4 - 1);
}

TEST(TokenizerSizer, KnownCounts) {
  const TokenizerSizer sizer(bert());
  struct Known {
    const char* text;
    std::size_t tokens;
  };
  // Blank text gives no tokens, just as empty text does.
  for (const Known& k : {Known{"Hello, how are you?", 6}, Known{"embeddings", 4},
                         Known{"The quick brown fox jumps over the lazy dog.", 10}, Known{"", 0},
                         Known{"   ", 0}}) {
    ASSERT_OK_AND_ASSIGN(auto size, sizer.chunk_size(k.text, 400));
    EXPECT_EQ(size.size, k.tokens) << k.text;
  }
  ASSERT_OK_AND_ASSIGN(auto empty, sizer.chunk_size("", 400));
  EXPECT_EQ(empty.fit, Fit::kLess);
  EXPECT_FALSE(empty.last_fit_end.has_value());
}

TEST(TokenizerSizer, PaddingNeverCounts) {
  // A small vocabulary makes the ids predictable. Fixed padding to 8 on the left puts padding
  // before short inputs, and "[PAD]" as an added token lets the input text hold padding of its
  // own.
  nlohmann::json file = {
      {"padding", {{"strategy", {{"Fixed", 8}}}, {"direction", "Left"}, {"pad_id", 0}}},
      {"normalizer", {{"type", "BertNormalizer"}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"added_tokens", nlohmann::json::array({{{"id", 0}, {"content", "[PAD]"}, {"special", true}}})},
      {"model", {{"type", "WordPiece"}, {"vocab", {{"[PAD]", 0}, {"[UNK]", 1}, {"a", 2}, {"b", 3}}}}}};
  auto tokenizer = platform::tokenizers::Tokenizer::from_json(file.dump());
  ASSERT_OK(tokenizer);
  const TokenizerSizer sizer(*tokenizer);
  // Three real tokens are padded to eight, so the count is 3 only if the leading padding is
  // skipped.
  ASSERT_OK_AND_ASSIGN(auto plain, sizer.chunk_size("a b a", 10));
  EXPECT_EQ(plain.size, 3u);
  // Leading padding is skipped; the first padding after a real token ends the count.
  ASSERT_OK_AND_ASSIGN(auto padded, sizer.chunk_size("[PAD] a b [PAD] a", 10));
  // Only the first "a" and "b" count; the last "a" comes after the padding that ends the count.
  EXPECT_EQ(padded.size, 2u);
  ASSERT_OK_AND_ASSIGN(auto bounded, sizer.chunk_size_bounded("[PAD] a b [PAD] a", 10));
  // Two tokens are within the capacity of 10, so the bounded size must be exact too and the whole
  // measurement can be compared.
  EXPECT_EQ(bounded, padded);
}

TEST(Cl100kSizer, KnownCountsAndTiling) {
  const Cl100kSizer sizer(*platform::tokenizers::Cl100k::load());
  struct Known {
    const char* text;
    std::size_t tokens;
  };
  for (const Known& k : {Known{"Hello, world!", 4}, Known{"hello world", 2},
                         Known{"2 + 2 = 4", 7}, Known{"antidisestablishmentarianism", 6}}) {
    ASSERT_OK_AND_ASSIGN(auto size, sizer.chunk_size(k.text, 300));
    EXPECT_EQ(size.size, k.tokens) << k.text;
    // The tokens tile the text and all fit into 300, so the last fitting end is the text's length.
    EXPECT_EQ(size.last_fit_end, std::string_view(k.text).size());
  }
  ASSERT_OK_AND_ASSIGN(auto special, sizer.chunk_size("<|endoftext|>", 300));
  // Recognised as a special token this text would be a single token; more than one shows that it
  // was encoded as ordinary text.
  EXPECT_GT(special.size, 1u);
}

TEST(Sizers, BoundedMeasurementKeepsFitAndLastFitEnd) {
  const TokenizerSizer bert_sizer(bert());
  const Cl100kSizer cl_sizer(*platform::tokenizers::Cl100k::load());
  const std::string text = words(50) + ". Another sentence, with punctuation!";
  for (const textcleave::chunk_size::ChunkSizer* sizer :
       {static_cast<const textcleave::chunk_size::ChunkSizer*>(&bert_sizer),
        static_cast<const textcleave::chunk_size::ChunkSizer*>(&cl_sizer)}) {
    // Capacity 0 covers the absent last fitting end, and 49 to 51 lie around the end of the fifty
    // repeated words.
    for (std::size_t capacity : {0, 1, 10, 49, 50, 51, 60, 100}) {
      ASSERT_OK_AND_ASSIGN(auto exact, sizer->chunk_size(text, capacity));
      ASSERT_OK_AND_ASSIGN(auto bounded, sizer->chunk_size_bounded(text, capacity));
      EXPECT_EQ(bounded.fit, exact.fit) << capacity;
      EXPECT_EQ(bounded.last_fit_end, exact.last_fit_end) << capacity;
      // Above the capacity the bounded size is only a lower bound, so sizes are compared only when
      // the text fits.
      if (exact.fit != Fit::kGreater) {
        EXPECT_EQ(bounded.size, exact.size);
      }
    }
  }
}

// The cl100k sizer's slice sizer against measuring each slice alone: a chunking gives the same
// chunks either way, on text whose pieces the slice sizer derives from longer ones (one run of
// letters, whose pieces end at the length limit) and on words of random letters.
class EachSliceAlone final : public textcleave::chunk_size::ChunkSizer {
 public:
  // slice_sizer is deliberately not overridden here: the base class default then measures every
  // slice separately through the two methods below. Forwarding it to the wrapped sizer would make
  // the comparison test the same path twice.
  explicit EachSliceAlone(const Cl100kSizer& sizer) : sizer_(sizer) {}
  textcleave::Result<ChunkSize> chunk_size(std::string_view chunk,
                                           std::size_t capacity) const override {
    return sizer_.chunk_size(chunk, capacity);
  }
  textcleave::Result<ChunkSize> chunk_size_bounded(std::string_view chunk,
                                                   std::size_t capacity) const override {
    return sizer_.chunk_size_bounded(chunk, capacity);
  }

 private:
  // Borrowed, so the wrapped sizer must outlive this object.
  const Cl100kSizer& sizer_;
};

struct LetterText {
  const char* name;
  std::string text;
};

// Prints the name alone, which keeps thousands of generated bytes out of the test output.
void PrintTo(const LetterText& c, std::ostream* os) { *os << c.name; }

// Random letters (now and then a non-ASCII one) in words of `shortest` to `longest` letters;
// every eighth word ends a sentence and every fortieth a paragraph. With a shortest word
// longer than the text, one run of letters.
std::string letters(std::size_t bytes, std::uint32_t shortest, std::uint32_t longest) {
  // A fixed seed gives the same text on every run, so a failure can be repeated.
  std::uint32_t state = 3;
  const auto next = [&](std::uint32_t bound) {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32. The shift below drops the
    // low bits, which repeat with short periods in such a generator.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  std::string text;
  for (std::uint32_t word = 1; text.size() < bytes; ++word) {
    // With equal bounds next(1) is 0, so each word has exactly `shortest` letters.
    const std::uint32_t length = shortest + next(longest - shortest + 1);
    // The size is checked before each letter, and the non-ASCII letter takes two bytes, so the
    // text can end slightly longer than `bytes`, also because the separator follows.
    for (std::uint32_t i = 0; i < length && text.size() < bytes; ++i)
      text += next(20) == 0 ? std::string("\xC3\xA9") : std::string(1, 'a' + next(26));
    // Multiples of 40 are also multiples of 8, so the paragraph case has to be tested first.
    text += word % 40 == 0 ? ".\n\n" : word % 8 == 0 ? ". " : " ";
  }
  return text;
}

class Cl100kSlicesChunking : public ::testing::TestWithParam<LetterText> {};

TEST_P(Cl100kSlicesChunking, GivesTheChunksOfEachSliceMeasuredAlone) {
  // Declared before `alone`, which keeps a reference to it, and so destroyed after it.
  const auto cl = std::make_shared<Cl100kSizer>(*platform::tokenizers::Cl100k::load());
  const auto alone = std::make_shared<EachSliceAlone>(*cl);
  for (const bool trim : {true, false}) {
    for (const std::size_t capacity : {9, 300}) {
      // Both splitters get the same text, capacity and trimming; only the way slices are measured
      // differs, so any difference in the chunks comes from the slice sizer.
      const auto want = TextSplitter(alone, trim).chunk_all(GetParam().text, capacity);
      const auto got = TextSplitter(cl, trim).chunk_all(GetParam().text, capacity);
      ASSERT_OK(want);
      ASSERT_OK(got);
      EXPECT_EQ(*got, *want) << "capacity " << capacity << (trim ? ", trimmed" : "");
    }
  }
}

// Words of 1 << 20 letters exceed the 10'000 bytes asked for, so the first text is one run of
// letters with a single space at its end. GoogleTest requires names of letters, digits and
// underscores from the name function.
INSTANTIATE_TEST_SUITE_P(
    Texts, Cl100kSlicesChunking,
    ::testing::Values(LetterText{"OneRunOfLetters", letters(10'000, 1 << 20, 1 << 20)},
                      LetterText{"WordsOfRandomLetters", letters(20'000, 20, 40)},
                      LetterText{"ShortWords", letters(20'000, 1, 9)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
