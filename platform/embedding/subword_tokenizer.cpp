/*
 * Builds a WordPiece vocabulary from GGUF metadata and splits text into token ids with it. Loading
 * sorts the pieces into two maps, one for pieces that start a word and one for those that continue
 * it, and then lists the special tokens. Tokenising cuts the text at special tokens if asked,
 * splits the stretches between them into words, and covers each word greedily with the longest
 * known pieces. A word that cannot be covered completely becomes a single unknown token.
 */
#include "platform/embedding/subword_tokenizer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/embedding/bert_normalizer.hpp"
#include "platform/result/try.hpp"

namespace platform::embedding {

namespace {

constexpr std::string_view kWordStart = "\xe2\x96\x81";  // U+2581

// Token kinds as "tokenizer.ggml.token_type" numbers them.
constexpr std::int64_t kKindUnknown = 2;
constexpr std::int64_t kKindControl = 3;
constexpr std::int64_t kKindUserDefined = 4;

// UTF-8 continuation bytes have the form 10xxxxxx. In "é", bytes C3 A9, only A9 matches, so
// counting the other bytes counts characters.
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                [](char c) { return !is_utf8_continuation(c); }));
}

// The id under the first key present, or -1 when none is. Errors for ids outside the vocabulary.
Result<Token> special_id(const GgufFile& file, std::initializer_list<std::string_view> keys,
                         std::size_t vocab_size) {
  // The order of the keys is their precedence. An id out of range under the first key present is
  // an error, not a reason to try the next key; the -1 for no key lets index_pieces() search by
  // text instead.
  for (std::string_view key : keys) {
    if (file.find(key) == nullptr) continue;
    ZORV_ASSIGN_OR_RETURN(std::uint64_t id, file.get_uint(key));
    if (id >= vocab_size) {
      return std::unexpected(Error::invalid_model(
          fmt::format("{} is {}, outside the vocabulary of {} tokens", key, id, vocab_size)));
    }
    return static_cast<Token>(id);
  }
  return -1;
}

// The kind of each token ("tokenizer.ggml.token_type"); all normal when the file has none.
Result<std::vector<std::int64_t>> read_kinds(const GgufFile& file, std::size_t n) {
  std::vector<std::int64_t> kinds(n, 1);
  if (file.find("tokenizer.ggml.token_type") == nullptr) return kinds;
  ZORV_ASSIGN_OR_RETURN(auto types, file.get_array("tokenizer.ggml.token_type", GgufType::kInt32));
  // index_specials() looks kinds up by token id, so there must be exactly one entry per token.
  if (types.size() != n) {
    return std::unexpected(Error::invalid_model(fmt::format(
        "tokenizer.ggml.token_type has {} entries for {} tokens", types.size(), n)));
  }
  for (std::size_t i = 0; i < n; ++i) kinds[i] = std::get<std::int32_t>(types[i]);
  return kinds;
}

}  // namespace

Result<WordPieceTokenizer> WordPieceTokenizer::from_gguf(const GgufFile& file) {
  ZORV_ASSIGN_OR_RETURN(std::string_view model, file.get_string("tokenizer.ggml.model"));
  if (model != "bert") {
    return std::unexpected(Error::unsupported(fmt::format(
        "tokenizer model '{}' is not supported (only WordPiece, \"bert\")", model)));
  }
  ZORV_ASSIGN_OR_RETURN(auto tokens, file.get_array("tokenizer.ggml.tokens", GgufType::kString));
  // A token's id is its position in this array and is held in a signed 32-bit Token, which caps
  // the count at INT32_MAX.
  if (tokens.empty() || tokens.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(Error::invalid_model("the vocabulary (tokenizer.ggml.tokens) is empty"));
  }
  WordPieceTokenizer t;
  t.pieces_.reserve(tokens.size());
  for (const GgufScalar& item : tokens) t.pieces_.push_back(std::get<std::string>(item));
  const std::size_t n = t.pieces_.size();
  ZORV_ASSIGN_OR_RETURN(const auto kinds, read_kinds(file, n));
  ZORV_ASSIGN_OR_RETURN(t.cls_, special_id(file, {"tokenizer.ggml.cls_token_id",
                                                  "tokenizer.ggml.bos_token_id"}, n));
  ZORV_ASSIGN_OR_RETURN(t.sep_, special_id(file, {"tokenizer.ggml.seperator_token_id",
                                                  "tokenizer.ggml.separator_token_id",
                                                  "tokenizer.ggml.eos_token_id"}, n));
  ZORV_ASSIGN_OR_RETURN(t.unknown_, special_id(file, {"tokenizer.ggml.unknown_token_id"}, n));
  // The order matters: this call fills ids still at -1 from the bracketed texts, so the check for
  // missing ones can only come after it, and index_specials() needs the final ids.
  t.index_pieces();
  if (t.cls_ < 0 || t.sep_ < 0 || t.unknown_ < 0) {
    return std::unexpected(Error::invalid_model(
        "the vocabulary lacks a classifier, separator or unknown token ([CLS], [SEP], [UNK])"));
  }
  t.index_specials(kinds);
  return t;
}

void WordPieceTokenizer::index_pieces() {
  // Later duplicates never shadow the first id of a piece.
  for (Token id = 0; id < static_cast<Token>(pieces_.size()); ++id) {
    const std::string& piece = pieces_[id];
    // "\xe2\x96\x81the" is stored as "the" in word_start_, while a bare "ing" goes to
    // continuation_. The same letters may appear in both maps under different ids.
    if (piece.starts_with(kWordStart)) {
      word_start_.try_emplace(piece.substr(kWordStart.size()), id);
    } else {
      continuation_.try_emplace(piece, id);
    }
    // Measured with the three bytes of the mark included, so for word-start pieces it is an upper
    // bound. That costs tokenize_word() a few extra lookups but never hides a match.
    longest_piece_ = std::max(longest_piece_, piece.size());
  }
  // The bracketed texts carry no word-start mark, so they are found among the continuation pieces.
  auto by_text = [&](const std::string& text) -> Token {
    auto it = continuation_.find(text);
    return it == continuation_.end() ? -1 : it->second;
  };
  if (cls_ < 0) cls_ = by_text("[CLS]");
  if (sep_ < 0) sep_ = by_text("[SEP]");
  if (unknown_ < 0) unknown_ = by_text("[UNK]");
}

void WordPieceTokenizer::index_specials(const std::vector<std::int64_t>& kinds) {
  for (Token id = 0; id < static_cast<Token>(pieces_.size()); ++id) {
    const std::int64_t kind = kinds[id];
    const bool special = kind == kKindUnknown || kind == kKindControl || kind == kKindUserDefined ||
                         id == cls_ || id == sep_ || id == unknown_;
    // Empty texts are left out: they have no first byte for the table below, and matching one in
    // tokenize() would never advance the position.
    if (special && !pieces_[id].empty()) specials_.emplace_back(pieces_[id], id);
  }
  for (const auto& [piece, id] : specials_) {
    special_first_byte_[static_cast<unsigned char>(piece.front())] = true;
  }
  // Longest first, so that a special whose text begins another's never hides it.
  std::stable_sort(specials_.begin(), specials_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

Result<std::vector<Token>> WordPieceTokenizer::tokenize(std::string_view text, bool add_special,
                                                        bool parse_special) const {
  // Checked whole first, so that error offsets count from the start of the text.
  ZORV_TRY(internal::check_utf8(text));
  std::vector<Token> out;
  if (add_special) out.push_back(cls_);
  std::size_t plain_start = 0;
  // Tokenises the ordinary text from plain_start up to `end`. The range is empty when two specials
  // touch or one opens the text, and then nothing is added.
  auto flush_plain = [&](std::size_t end) -> Result<void> {
    if (end <= plain_start) return {};
    ZORV_ASSIGN_OR_RETURN(auto words,
                          internal::split_bert_words(text.substr(plain_start, end - plain_start)));
    for (const std::string& word : words) tokenize_word(word, out);
    return {};
  };
  // Without parse_special the loop is skipped and the final flush takes the whole text, so "[SEP]"
  // is then split like ordinary text. The first-byte table spares most positions the scan over all
  // specials.
  for (std::size_t pos = 0; parse_special && pos < text.size();) {
    const auto match =
        !special_first_byte_[static_cast<unsigned char>(text[pos])]
            ? specials_.end()
            : std::find_if(specials_.begin(), specials_.end(),
                           [&](const auto& s) { return text.substr(pos).starts_with(s.first); });
    if (match == specials_.end()) {
      ++pos;
      continue;
    }
    // Pending text goes out before the special to keep the order. In "hi[SEP]yo" the match is at
    // 2: "hi" is flushed, the separator id is added, plain_start becomes 7, and the last flush
    // handles "yo".
    ZORV_TRY(flush_plain(pos));
    out.push_back(match->second);
    pos += match->first.size();
    plain_start = pos;
  }
  ZORV_TRY(flush_plain(text.size()));
  if (add_special) out.push_back(sep_);
  return out;
}

// Appends the ids of one word to `out`. With the pieces "\xe2\x96\x81play" and "ing", "playing" is
// tried whole and then shortened to "play"; the rest, "ing", is looked up among the continuations.
void WordPieceTokenizer::tokenize_word(const std::string& word, std::vector<Token>& out) const {
  if (utf8_length(word) > kMaxWordChars) {
    out.push_back(unknown_);
    return;
  }
  // Marks where this word's ids begin. If a later part has no match, the pieces already added are
  // removed and one unknown token replaces the whole word, leaving earlier words untouched.
  const std::size_t first = out.size();
  std::size_t start = 0;
  while (start < word.size()) {
    const auto& pieces = start == 0 ? word_start_ : continuation_;
    // No piece is longer than longest_piece_ bytes, so longer candidates are not worth a lookup.
    std::size_t end = std::min(word.size(), start + longest_piece_);
    Token found = -1;
    // Longest match first, shrinking by whole characters.
    for (; end > start; --end) {
      if (end < word.size() && is_utf8_continuation(word[end])) continue;
      auto it = pieces.find(word.substr(start, end - start));
      if (it != pieces.end()) {
        found = it->second;
        break;
      }
    }
    if (found < 0) {
      out.resize(first);
      out.push_back(unknown_);
      return;
    }
    out.push_back(found);
    start = end;
  }
}

std::size_t WordPieceTokenizer::truncate(std::vector<Token>& tokens, std::size_t max_tokens) const {
  if (tokens.size() <= max_tokens) return 0;
  const std::size_t dropped = tokens.size() - max_tokens;
  tokens.resize(max_tokens);
  // The separator overwrites the last kept token. Cutting 600 tokens to 512 keeps the first 511,
  // puts the separator in the 512th place and returns 88; the overwritten token is not in that
  // count.
  if (max_tokens >= 2) tokens.back() = sep_;
  return dropped;
}

Result<std::string> WordPieceTokenizer::token_to_piece(Token token) const {
  // The sign is tested first, since a negative id cast to size_t would become a huge number and
  // lose its meaning.
  if (token < 0 || static_cast<std::size_t>(token) >= pieces_.size()) {
    return std::unexpected(Error::invalid_argument(
        fmt::format("token {} is outside the vocabulary of {} tokens", token, pieces_.size())));
  }
  const std::string& piece = pieces_[token];
  if (piece.starts_with(kWordStart)) return " " + piece.substr(kWordStart.size());
  return piece;
}

}  // namespace platform::embedding
