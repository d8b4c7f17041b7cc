#pragma once
// A small tokenizer for the PostScript-like text of CMaps and the clear-text part of Type 1 font
// programs. Package-internal. Not thread-safe per instance; holds a view of the caller's text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pdfglean::ps {

enum class TokenKind {
  HexString,
  LiteralString,
  Name,
  Number,
  Operator,
  ArrayOpen,
  ArrayClose,
  DictOpen,
  DictClose,
  ProcOpen,
  ProcClose
};

struct Token {
  TokenKind kind;
  std::string text;  // decoded bytes of strings, name without '/', operator or number text
};

class Lexer {
 public:
  /// Requires: `text` outlives the lexer.
  explicit Lexer(std::string_view text) : text_(text) {}

  /// The next token, or none at the end of the text.
  std::optional<Token> next();

  std::size_t position() const { return pos_; }

 private:
  void skip_space_and_comments();
  Token hex_string();
  Token literal_string();
  Token regular(TokenKind kind, std::size_t start);

  std::string_view text_;
  std::size_t pos_ = 0;
};

/// True for a Number token holding an integer that fits in 64 bits.
std::optional<long long> as_integer(const Token& t);

}  // namespace pdfglean::ps
