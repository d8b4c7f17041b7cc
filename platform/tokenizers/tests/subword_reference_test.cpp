// The tokenizer file's WordPiece model against a straightforward greedy match on generated words
// that normalising leaves as they are: at each place the longest vocabulary entry (after the
// first piece, with the continuation prefix) found by looking up every shorter candidate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tokenizers/tests/generated_text.hpp"
#include "platform/tokenizers/tokenizer.hpp"

namespace {

using platform::tokenizers::Tokenizer;
using platform::tokenizers::testing::Generator;

const Tokenizer& bert() {
  static const Tokenizer instance = *Tokenizer::from_file(
      std::string(ZORV_RESOURCE_DIR) + "/resources/shared/embedding/ggml/tokenizer.json");
  return instance;
}

// Lower-case letters without accents, so the normaliser keeps every word as it is.
const char* const kLetters[] = {"a",        "e",        "i",  "o",  "n",  "s",  "t",
                                "r",        "q",        "x",  "z",  "k",  "y",  "\xD0\xB6",
                                "\xCE\xBB", "\xC3\x9F", "th", "er", "in", "an", "ing"};

struct Word {
  std::string bytes;
  std::vector<std::size_t> chars;  // the byte offset of each character, and the end
};

std::vector<std::uint32_t> reference_wordpiece(const Word& w) {
  const std::uint32_t unknown = *bert().token_to_id("[UNK]");
  const std::size_t n = w.chars.size() - 1;
  if (n > 100) return {unknown};
  std::vector<std::uint32_t> ids;
  for (std::size_t start = 0; start < n;) {
    std::size_t end = n;
    for (; end > start; --end) {
      const std::string candidate =
          (start > 0 ? "##" : "") + w.bytes.substr(w.chars[start], w.chars[end] - w.chars[start]);
      if (const auto id = bert().token_to_id(candidate)) {
        ids.push_back(*id);
        break;
      }
    }
    if (end == start) return {unknown};
    start = end;
  }
  return ids;
}

struct WordsCase {
  const char* name;
  std::uint32_t longest;  // characters of the longest word
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class WordPieceReference : public ::testing::TestWithParam<WordsCase> {};

TEST_P(WordPieceReference, SplitsAsTheStraightforwardGreedyMatch) {
  Generator g(5);
  std::string text;
  std::vector<std::uint32_t> want;
  for (int i = 0; i < 1500; ++i) {
    Word w;
    for (std::uint32_t c = 1 + g.next(GetParam().longest); c > 0; --c) w.bytes += g.pick(kLetters);
    for (std::size_t b = 0; b < w.bytes.size(); ++b) {
      if ((static_cast<unsigned char>(w.bytes[b]) & 0xC0) != 0x80) w.chars.push_back(b);
    }
    w.chars.push_back(w.bytes.size());
    const auto ids = reference_wordpiece(w);
    want.insert(want.end(), ids.begin(), ids.end());
    text += w.bytes + " ";
  }
  const auto encoding = bert().encode(text);
  ASSERT_TRUE(encoding.has_value());
  std::vector<std::uint32_t> got;
  for (const auto& token : encoding->tokens) got.push_back(token.id);
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Words, WordPieceReference,
                         ::testing::Values(WordsCase{"Short", 8}, WordsCase{"OfManyPieces", 40},
                                           // Past the model's 100 characters a word is unknown.
                                           WordsCase{"AroundTheWordLimit", 130}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
