/*
 * Checks WordPiece tokenizing against a small vocabulary stored in a generated GGUF model. The
 * fixture turns that model into bytes, parses them and builds the tokenizer from the result.
 * Tables then drive the tests of splitting, truncating and refused vocabularies, while single
 * tests cover length limits, invalid UTF-8, special ids and the text of a piece. Results are
 * mostly compared as vocabulary entries instead of ids, which keeps the tables readable.
 */
#include "platform/embedding/subword_tokenizer.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "tools/gguf_model/bert_model.hpp"

namespace platform::embedding {
namespace {

using ::testing::ElementsAreArray;

// An entry's position is its token id, and tests use some ids directly: 0 [PAD], 2 [CLS], 4
// [MASK], 5 hello, 8 ##aff. New entries belong at the end, and must not make a word matchable that
// a case expects to be [UNK]. The last literal is split before its e, which would otherwise be
// read as another hex digit.
const std::vector<std::string> kVocabulary = {
    "[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "hello", "world", "un", "##aff", "##able",
    "cafe", "naive", "don", "'", "t", ",", "!", "[", "]", "\xe4\xb8\xad", "\xe6\x96\x87",
    "a", "##b", "x", "##y", "##yz", "stra", "##\xc3\x9f" "e",  // ##ße
};

// The sizes are tiny because these tests look at the tokenizer and run no model.
gguf_model::GeneratedBert model_with_vocabulary() {
  gguf_model::BertConfig config;
  config.width = 4;
  config.layers = 1;
  config.heads = 1;
  config.feed_forward = 4;
  config.context = 4;
  config.vocabulary = kVocabulary;
  return gguf_model::generate_bert(config);
}

// Has no gtest base, so it can be combined with either Test or TestWithParam of different case
// types.
class WordPieceFixture {
 protected:
  // The steps depend on each other: bytes, then the file parsed from them, then the tokenizer read
  // from the file. An error in either later step makes value() throw, so the test fails before its
  // body runs.
  WordPieceFixture() : bytes_(model_with_vocabulary().gguf_bytes()) {
    file_.emplace(GgufFile::parse(bytes_).value());
    tokenizer_.emplace(WordPieceTokenizer::from_gguf(*file_).value());
  }

  // The vocabulary entries of `ids`, in WordPiece form.
  static std::vector<std::string> pieces(const std::vector<Token>& ids) {
    std::vector<std::string> out;
    // at() throws for an id outside the vocabulary; a negative id turns into a huge index and is
    // caught as well.
    for (Token id : ids) out.push_back(kVocabulary.at(static_cast<std::size_t>(id)));
    return out;
  }

  // Members are destroyed in reverse order, so the bytes outlive the file and the file outlives
  // the tokenizer. Keep this order.
  std::vector<std::byte> bytes_;
  // Optional so that it can start empty and be filled in the constructor's body.
  std::optional<GgufFile> file_;
  std::optional<WordPieceTokenizer> tokenizer_;
};

struct TokenizeCase {
  const char* name;
  std::string text;
  // Puts [CLS] before and [SEP] after the tokens of the text, even when the text yields none.
  bool add_special;
  // Decides whether marker text inside the input, such as [SEP], becomes the special token or is
  // split like ordinary text.
  bool parse_special;
  std::vector<std::string> expected;
};

// Matching is greedy and works on whole words. For "xyz", x is followed by the longer ##yz, as ##y
// would leave z without a match. "hellox" becomes a single [UNK] although hello matches its start.
// "STRASSE" is lower-cased but its ss does not turn into the sharp s, so it is unknown too. An
// unparsed "[SEP]" splits at the brackets, and the sep between them is not in the vocabulary.
const TokenizeCase kTokenizeCases[] = {
    {"LowerCases", "Hello WORLD", true, false, {"[CLS]", "hello", "world", "[SEP]"}},
    {"SplitsIntoPieces", "unaffable", false, false, {"un", "##aff", "##able"}},
    {"StripsAccents", "Caf\xc3\xa9 NA\xc3\x8fVE", false, false, {"cafe", "naive"}},
    {"StripsCombiningMarks", "cafe\xcc\x81", false, false, {"cafe"}},
    {"SplitsPunctuation", "don't", false, false, {"don", "'", "t"}},
    {"PunctuationAtWordEdges", "hello, world!", false, false, {"hello", ",", "world", "!"}},
    {"SplitsCjkIdeographs", "\xe4\xb8\xad\xe6\x96\x87hello", false, false,
     {"\xe4\xb8\xad", "\xe6\x96\x87", "hello"}},
    {"UnicodeWhiteSpaceSeparates", "hello\xc2\xa0world\tcafe\n", false, false,
     {"hello", "world", "cafe"}},
    {"ControlCharactersVanish", "hel\x01lo wor\xe2\x80\x8bld", false, false, {"hello", "world"}},
    {"LongestPieceFirst", "xyz", false, false, {"x", "##yz"}},
    {"MultiBytePieces", "STRASSE stra\xc3\x9f" "e", false, false, {"[UNK]", "stra", "##\xc3\x9f" "e"}},
    {"UnmatchableWordIsOneUnknown", "hellox world", false, false, {"[UNK]", "world"}},
    {"EmptyTextHasOnlyMarkers", "", true, false, {"[CLS]", "[SEP]"}},
    {"BlankTextHasOnlyMarkers", " \t\n ", true, false, {"[CLS]", "[SEP]"}},
    {"SpecialTextIsPlainByDefault", "[SEP]", false, false, {"[", "[UNK]", "]"}},
    {"SpecialTextParsedWhenAsked", "[CLS] hello [SEP] world", false, true,
     {"[CLS]", "hello", "[SEP]", "world"}},
    {"SpecialTextInsideWords", "hello[SEP]world[UNK]", false, true,
     {"hello", "[SEP]", "world", "[UNK]"}},
    {"ParsedSpecialsKeepTheMarkers", "[MASK]", true, true, {"[CLS]", "[MASK]", "[SEP]"}},
};

class TokenizeTest : public WordPieceFixture, public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTest, GivesTheExpectedPieces) {
  const TokenizeCase& c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto ids, tokenizer_->tokenize(c.text, c.add_special, c.parse_special));
  EXPECT_THAT(pieces(ids), ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenizeTest, ::testing::ValuesIn(kTokenizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class WordPieceTest : public WordPieceFixture, public ::testing::Test {};

TEST_F(WordPieceTest, WordsOfMoreThanAHundredCharactersAreUnknown) {
  // One a and 99 b make exactly 100 characters, matched as a followed by 99 times ##b, hence 100
  // tokens.
  const std::string longest = "a" + std::string(99, 'b');
  ASSERT_OK_AND_ASSIGN(auto ids, tokenizer_->tokenize(longest, false, false));
  EXPECT_EQ(ids.size(), 100u);
  // The extra b would match ##b like the others, so only the length limit can explain the [UNK].
  ASSERT_OK_AND_ASSIGN(auto too_long, tokenizer_->tokenize(longest + "b", false, false));
  EXPECT_THAT(pieces(too_long), ElementsAreArray({"[UNK]"}));
}

TEST_F(WordPieceTest, InvalidUtf8IsRefusedWithItsOffset) {
  // The byte 0xff does not occur in valid UTF-8.
  EXPECT_ERROR_CODE(tokenizer_->tokenize("hel\xffo", true, true), ErrorCode::kTokenize);
  // 0xc3 opens a two-byte sequence that the end of the text cuts off. "[SEP] hel" fills bytes 0 to
  // 8, so the offset is 9, counted from the start of the whole text even though a special token
  // was parsed before it.
  EXPECT_ERROR_CONTAINS(tokenizer_->tokenize("[SEP] hel\xc3", true, true), "at byte 9");
}

TEST_F(WordPieceTest, SpecialIdsComeFromTheFile) {
  EXPECT_EQ(pieces({tokenizer_->cls_token(), tokenizer_->sep_token(), tokenizer_->unknown_token()}),
            (std::vector<std::string>{"[CLS]", "[SEP]", "[UNK]"}));
  EXPECT_EQ(tokenizer_->vocab_size(), kVocabulary.size());
}

struct TruncateCase {
  const char* name;
  std::size_t max_tokens;
  std::vector<std::string> expected;
  // The number of tokens removed, which truncate returns.
  std::size_t dropped;
};

// The input has six tokens: two markers and four words. With a limit of 4 the first three stay and
// the separator takes the last place, so 6 - 4 = 2 are dropped. A limit of 1 has no room for the
// separator and keeps [CLS].
const TruncateCase kTruncateCases[] = {
    {"LongerKeepsItsHeadAndTheSeparator", 4, {"[CLS]", "hello", "world", "[SEP]"}, 2},
    {"ExactlyTheLimitStays", 6, {"[CLS]", "hello", "world", "cafe", "naive", "[SEP]"}, 0},
    {"ShorterStays", 100, {"[CLS]", "hello", "world", "cafe", "naive", "[SEP]"}, 0},
    {"TwoAreTheMarkers", 2, {"[CLS]", "[SEP]"}, 4},
    {"OneIsTheClassifierAlone", 1, {"[CLS]"}, 5},
};

class TruncateTest : public WordPieceFixture, public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateTest, KeepsTheLeadingTokensAndEndsWithTheSeparator) {
  ASSERT_OK_AND_ASSIGN(auto ids, tokenizer_->tokenize("hello world cafe naive", true, false));
  // truncate shortens ids in place, so the next check sees the shortened list.
  EXPECT_EQ(tokenizer_->truncate(ids, GetParam().max_tokens), GetParam().dropped);
  EXPECT_THAT(pieces(ids), ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, TruncateTest, ::testing::ValuesIn(kTruncateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WordPieceTest, PiecesReadAsInText) {
  // An entry that starts a word gains a space, a continuation loses its ## and gains none, and a
  // special token is given as it is written.
  EXPECT_EQ(tokenizer_->token_to_piece(5).value(), " hello");
  EXPECT_EQ(tokenizer_->token_to_piece(8).value(), "aff");
  EXPECT_EQ(tokenizer_->token_to_piece(2).value(), "[CLS]");
  // -1 and the vocabulary's size are the nearest ids on either side of the valid range.
  EXPECT_ERROR_CODE(tokenizer_->token_to_piece(-1), ErrorCode::kInvalidArgument);
  EXPECT_ERROR_CODE(tokenizer_->token_to_piece(static_cast<Token>(kVocabulary.size())),
                    ErrorCode::kInvalidArgument);
}

TEST(WordPieceTokenizer, FallsBackToBeginAndEndIds) {
  auto model = model_with_vocabulary();
  model.remove_meta("tokenizer.ggml.cls_token_id");
  // GGUF files spell this key this way, so the spelling must stay.
  model.remove_meta("tokenizer.ggml.seperator_token_id");
  // The replacement ids differ from the positions of [CLS] and [SEP], 2 and 3. The expected 4, 5,
  // 0 therefore shows that the ids were taken from these keys and not found by the tokens' text.
  model.metadata.push_back({"tokenizer.ggml.bos_token_id", std::uint32_t{4}});  // [MASK]
  model.metadata.push_back({"tokenizer.ggml.eos_token_id", std::uint32_t{0}});  // [PAD]
  const auto bytes = model.gguf_bytes();
  ASSERT_OK_AND_ASSIGN(GgufFile file, GgufFile::parse(bytes));
  ASSERT_OK_AND_ASSIGN(auto tokenizer, WordPieceTokenizer::from_gguf(file));
  ASSERT_OK_AND_ASSIGN(auto ids, tokenizer.tokenize("hello", true, false));
  EXPECT_THAT(ids, ElementsAreArray({4, 5, 0}));
}

struct VocabularyErrorCase {
  const char* name;
  void (*edit)(gguf_model::GeneratedBert&);
  ErrorCode code;
  const char* message;
};

const VocabularyErrorCase kVocabularyErrors[] = {
    {"OtherTokenizerModel",
     [](auto& m) { m.find_meta("tokenizer.ggml.model")->value = std::string("gpt2"); },
     ErrorCode::kUnsupported, "tokenizer model 'gpt2' is not supported"},
    {"NoTokens", [](auto& m) { m.remove_meta("tokenizer.ggml.tokens"); }, ErrorCode::kInvalidModel,
     "missing metadata key 'tokenizer.ggml.tokens'"},
    {"EmptyVocabulary",
     [](auto& m) { m.find_meta("tokenizer.ggml.tokens")->value = std::vector<std::string>{}; },
     ErrorCode::kInvalidModel, "is empty"},
    {"SpecialIdOutside",
     [](auto& m) { m.find_meta("tokenizer.ggml.cls_token_id")->value = std::uint32_t{999}; },
     ErrorCode::kInvalidModel, "tokenizer.ggml.cls_token_id is 999, outside the vocabulary"},
    {"TokenTypesDoNotMatch",
     [](auto& m) { m.find_meta("tokenizer.ggml.token_type")->value = std::vector<std::int32_t>{1}; },
     ErrorCode::kInvalidModel, "has 1 entries for"},
    {"NoClassifierToken",
     [](auto& m) {
       // Takes away both the id and the text "[CLS]", leaving nothing that marks a classifier. The
       // entry is renamed and not erased, so the other ids and the count of token types still fit.
       m.remove_meta("tokenizer.ggml.cls_token_id");
       auto& tokens = std::get<std::vector<std::string>>(m.find_meta("tokenizer.ggml.tokens")->value);
       tokens[2] = "[NOTCLS]";
     },
     ErrorCode::kInvalidModel, "lacks a classifier, separator or unknown token"},
};

class VocabularyErrorTest : public ::testing::TestWithParam<VocabularyErrorCase> {};

TEST_P(VocabularyErrorTest, IsRefused) {
  auto model = model_with_vocabulary();
  GetParam().edit(model);
  const auto bytes = model.gguf_bytes();
  // Parsing must succeed here: the edits change what the metadata says, not the file format, so
  // the refusal has to come from from_gguf.
  ASSERT_OK_AND_ASSIGN(GgufFile file, GgufFile::parse(bytes));
  auto tokenizer = WordPieceTokenizer::from_gguf(file);
  ASSERT_FALSE(tokenizer.has_value());
  EXPECT_EQ(tokenizer.error().code(), GetParam().code) << tokenizer.error().message();
  EXPECT_THAT(tokenizer.error().message(), ::testing::HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Cases, VocabularyErrorTest, ::testing::ValuesIn(kVocabularyErrors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::embedding
