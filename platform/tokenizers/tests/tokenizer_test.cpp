/*
 * Exercises the tokenizer from outside: splitting, known ids, byte offsets, file settings, refused
 * files and early stopping. Tests that need the real vocabulary share one instance loaded from the
 * generated file, while those about settings patch a small JSON object and parse it afresh.
 * Expected tokens are mostly written as text and turned into ids through the same tokenizer's
 * lookup, so one test pins literal ids as well.
 */
#include "platform/tokenizers/tokenizer.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/assert.hpp"

namespace {

using platform::tokenizers::Tokenizer;

// The tokenizer file the build generates from the uncased WordPiece vocabulary.
const std::string kGenerated =
    std::string(ZORV_RESOURCE_DIR) + "/resources/shared/embedding/ggml/tokenizer.json";

// A function-local static, so the file is read on the first call and later tests reuse the same
// instance.
const Tokenizer& bert() {
  static const Tokenizer instance = [] {
    auto t = Tokenizer::from_file(kGenerated);
    if (!t) ADD_FAILURE() << t.error().to_string();
    return *t;
  }();
  return instance;
}

// A failed encode is recorded as a test failure and yields an empty list, so the caller's
// comparison still runs without touching a missing value.
std::vector<std::uint32_t> ids_of(const Tokenizer& t, std::string_view text) {
  std::vector<std::uint32_t> ids;
  auto enc = t.encode(text);
  EXPECT_TRUE(enc.has_value());
  if (enc) {
    for (const auto& token : enc->tokens) ids.push_back(token.id);
  }
  return ids;
}

// A token the vocabulary lacks becomes 0xFFFFFFFF instead of being dropped, so a misspelt
// expectation shows up as a mismatch at its own place.
std::vector<std::uint32_t> vocab_ids(const std::vector<std::string>& tokens) {
  std::vector<std::uint32_t> ids;
  for (const auto& token : tokens) ids.push_back(bert().token_to_id(token).value_or(~0u));
  return ids;
}

// The expected pieces are spelled as in the vocabulary: a piece that continues a word carries the
// "##" prefix.
struct WordPieceCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the struct's contents.
void PrintTo(const WordPieceCase& c, std::ostream* os) { *os << c.name; }

class WordPieceKnown : public ::testing::TestWithParam<WordPieceCase> {};

TEST_P(WordPieceKnown, SplitsAsTheUncasedModel) {
  EXPECT_EQ(ids_of(bert(), GetParam().text), vocab_ids(GetParam().tokens));
}

// The "ControlsDropped" literal is in two parts because a \x escape takes every hex digit that
// follows, so "\x01b" would be a single character. The control character vanishes and joins "a" to
// "b", while the tab separates words. In "Chinese" the two ideographs come apart with no space
// between them.
INSTANTIATE_TEST_SUITE_P(
    Sentences, WordPieceKnown,
    ::testing::Values(
        WordPieceCase{"Question", "Hello, how are you?", {"hello", ",", "how", "are", "you", "?"}},
        WordPieceCase{"Subwords", "embeddings", {"em", "##bed", "##ding", "##s"}},
        WordPieceCase{"Possessive", "John Johanson's house",
                      {"john", "johan", "##son", "'", "s", "house"}},
        WordPieceCase{"Accents", "H\xC3\xA9llo W\xC3\x96RLD", {"hello", "world"}},
        WordPieceCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", {"\xE4\xB8\xAD", "\xE6\x96\x87"}},
        WordPieceCase{"ControlsDropped", "a\x01" "b\tc", {"ab", "c"}},
        WordPieceCase{"AddedTokens", "[CLS] hi [SEP]", {"[CLS]", "hi", "[SEP]"}},
        WordPieceCase{"Unknown", "\xE2\x98\x83", {"[UNK]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised cases look up both sides in one vocabulary and would still agree if its
// numbering moved; these literals would not.
TEST(WordPieceIds, KnownIdsOfTheUncasedVocabulary) {
  EXPECT_EQ(ids_of(bert(), "Hello, how are you?"),
            (std::vector<std::uint32_t>{7592, 1010, 2129, 2024, 2017, 1029}));
  EXPECT_EQ(bert().token_to_id("[CLS]"), 101u);
  EXPECT_EQ(bert().token_to_id("the"), 1996u);
  EXPECT_EQ(bert().vocab_size(), 30522u);
}

// The pieces carry lower-case, unaccented ids, yet their spans must cut the original bytes: the
// word starts at byte 2, after two spaces, and its accented letter takes two bytes.
TEST(WordPieceOffsets, AreByteOffsetsIntoTheOriginalText) {
  const std::string text = "  Caf\xC3\xA9s, ok";
  ASSERT_OK_AND_ASSIGN(auto enc, bert().encode(text));
  std::vector<std::string> spans;
  for (const auto& t : enc.tokens) spans.push_back(text.substr(t.start, t.end - t.start));
  // "cafes" is split into word pieces; the pieces' spans join back into the original word.
  ASSERT_GE(spans.size(), 3u);
  // All but the last two tokens belong to the first word. Writing the bound as i + 2 < size avoids
  // subtracting from an unsigned size.
  std::string word;
  for (std::size_t i = 0; i + 2 < spans.size(); ++i) word += spans[i];
  EXPECT_EQ(word, "Caf\xC3\xA9s");
  EXPECT_EQ(spans[spans.size() - 2], ",");
  EXPECT_EQ(spans.back(), "ok");
}

// The smallest file that loads, for tests to patch. It leaves out the continuation prefix, so "##"
// applies: "b" is 3 at the start of a word and "##b" is 4 inside one.
nlohmann::json minimal_file() {
  return {{"normalizer", {{"type", "BertNormalizer"}, {"lowercase", true}}},
          {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
          {"added_tokens", nlohmann::json::array({{{"id", 0}, {"content", "[PAD]"}, {"special", true}}})},
          {"model",
           {{"type", "WordPiece"},
            {"unk_token", "[UNK]"},
            {"vocab", {{"[PAD]", 0}, {"[UNK]", 1}, {"a", 2}, {"b", 3}, {"##b", 4}}}}}};
}

// Truncation comes before padding. "a b a b" gives 2 3 2 3, is cut to 2 3 2 and gets two pads on
// the left to reach 5. "ab" is one word, 2 4, and gets three.
TEST(TokenizerFile, TruncationAndPaddingApply) {
  auto file = minimal_file();
  file["truncation"] = {{"max_length", 3}, {"direction", "Right"}};
  file["padding"] = {{"strategy", {{"Fixed", 5}}}, {"direction", "Left"}, {"pad_id", 0}};
  ASSERT_OK_AND_ASSIGN(auto t, Tokenizer::from_json(file.dump()));
  EXPECT_EQ(ids_of(t, "a b a b"), (std::vector<std::uint32_t>{0, 0, 2, 3, 2}));
  EXPECT_EQ(ids_of(t, "ab"), (std::vector<std::uint32_t>{0, 0, 0, 2, 4}));
}

// "a a b" gives 2 2 3; dropping from the left leaves 2 3.
TEST(TokenizerFile, LeftTruncationKeepsTheEnd) {
  auto file = minimal_file();
  file["truncation"] = {{"max_length", 2}, {"direction", "Left"}};
  ASSERT_OK_AND_ASSIGN(auto t, Tokenizer::from_json(file.dump()));
  EXPECT_EQ(ids_of(t, "a a b"), (std::vector<std::uint32_t>{2, 3}));
}

// `value` replaces the whole top-level entry `key` of the minimal file, so nothing of the old
// entry remains.
struct RefusedCase {
  const char* name;
  const char* key;
  nlohmann::json value;
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class TokenizerFileRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TokenizerFileRefused, NamesWhatIsUnsupported) {
  auto file = minimal_file();
  file[GetParam().key] = GetParam().value;
  EXPECT_ERROR_CONTAINS(Tokenizer::from_json(file.dump()), GetParam().message);
}

// "NoUnknown" names no unknown token, so the default "[UNK]" is looked up and found missing from
// its one-entry vocabulary.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TokenizerFileRefused,
    ::testing::Values(
        RefusedCase{"BpeModel", "model", {{"type", "BPE"}, {"vocab", nlohmann::json::object()}},
                    "unsupported model type \"BPE\""},
        RefusedCase{"Normalizer", "normalizer", {{"type", "NFKC"}}, "unsupported normalizer \"NFKC\""},
        RefusedCase{"PreTokenizer", "pre_tokenizer", {{"type", "ByteLevel"}},
                    "unsupported pre-tokenizer \"ByteLevel\""},
        RefusedCase{"NoUnknown", "model", {{"type", "WordPiece"}, {"vocab", {{"a", 0}}}},
                    "\"[UNK]\" is not in the vocab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerFile, BrokenJsonAndMissingFileAreErrors) {
  EXPECT_ERROR_CONTAINS(Tokenizer::from_json("{not json"), "Invalid tokenizer file");
  EXPECT_ERROR_CONTAINS(Tokenizer::from_file("/nonexistent/tokenizer.json"), "Cannot open");
}

// Stopping is not an error: the visit still returns success. A size of exactly 4 shows that no
// token is delivered after the visitor returns false.
TEST(TokenizerVisit, StopsEarlyWithTheSamePrefix) {
  const std::string text = "the quick brown fox jumps over the lazy dog";
  ASSERT_OK_AND_ASSIGN(auto full, bert().encode(text));
  std::vector<std::uint32_t> prefix;
  ASSERT_OK(bert().visit_tokens(text, [&](const platform::tokenizers::Token& t) {
    prefix.push_back(t.id);
    return prefix.size() < 4;
  }));
  ASSERT_EQ(prefix.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(prefix[i], full.tokens[i].id);
}

}  // namespace
