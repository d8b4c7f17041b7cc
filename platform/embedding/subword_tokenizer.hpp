#pragma once
// The WordPiece tokeniser of a BERT model file, built from the file's own vocabulary
// ("tokenizer.ggml.tokens", model "bert"). Model files store word-start pieces with the mark
// U+2581 in front ("\xe2\x96\x81the") and continuation pieces bare ("ing"); special tokens keep
// their bracketed text ("[CLS]").
//
// Thread-safety: immutable after construction; tokenize() may run on many threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/embedding/error.hpp"
#include "platform/embedding/gguf.hpp"

namespace platform::embedding {

using Token = std::int32_t;

class WordPieceTokenizer {
 public:
  /// Words longer than this many characters become the unknown token, as in BERT.
  static constexpr std::size_t kMaxWordChars = 100;

  /// Reads the vocabulary and the special-token ids of `file`: the classifier and separator
  /// tokens ("tokenizer.ggml.cls_token_id", "tokenizer.ggml.seperator_token_id", else the
  /// beginning and end ids, else the tokens "[CLS]" and "[SEP]") and the unknown token.
  /// Errors: kUnsupported for another tokenizer model; kInvalidModel for a missing or empty
  /// vocabulary, special ids outside it, or missing special tokens.
  [[nodiscard]] static Result<WordPieceTokenizer> from_gguf(const GgufFile& file);

  /// The token ids of `text`. With `add_special` the classifier token comes first and the
  /// separator token last. With `parse_special` the text of special tokens (control, unknown and
  /// user-defined tokens, such as "[SEP]") stands for that token wherever it occurs.
  /// Errors: kTokenize when `text` is not valid UTF-8.
  [[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view text, bool add_special,
                                                    bool parse_special) const;

  /// Cuts `tokens`, a sequence tokenised with its special tokens, to at most `max_tokens` as
  /// BERT pipelines truncate: the leading tokens are kept and the separator token is put back
  /// last (with `max_tokens` below 2 only the leading tokens). Returns how many were dropped.
  std::size_t truncate(std::vector<Token>& tokens, std::size_t max_tokens) const;

  /// The text of a token as it reads in a text (the word-start mark becomes a space).
  /// Errors: kInvalidArgument for an id outside the vocabulary.
  [[nodiscard]] Result<std::string> token_to_piece(Token token) const;

  std::size_t vocab_size() const { return pieces_.size(); }
  Token cls_token() const { return cls_; }
  Token sep_token() const { return sep_; }
  Token unknown_token() const { return unknown_; }

 private:
  WordPieceTokenizer() = default;
  void index_pieces();
  void index_specials(const std::vector<std::int64_t>& kinds);
  void tokenize_word(const std::string& word, std::vector<Token>& out) const;

  std::vector<std::string> pieces_;                   // as stored in the file
  std::unordered_map<std::string, Token> word_start_;  // key: piece without the mark
  std::unordered_map<std::string, Token> continuation_;
  std::vector<std::pair<std::string, Token>> specials_;  // longest text first
  std::array<bool, 256> special_first_byte_{};           // quick test before matching
  std::size_t longest_piece_ = 0;                        // bytes
  Token cls_ = -1;
  Token sep_ = -1;
  Token unknown_ = -1;
};

}  // namespace platform::embedding
