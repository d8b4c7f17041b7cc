#pragma once
// The SQL parser's error value: the tokenizer's errors, the parser's errors and the nesting limit,
// each with the line and column (1-based) where the problem was found.
//
// Thread-safety: a plain value.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace platform::sql {

enum class ParserErrorKind : std::uint8_t {
  kTokenizer,       ///< the text does not split into tokens (an unterminated string, ...)
  kParser,          ///< the tokens do not form the expected syntax
  kRecursionLimit,  ///< the text nests deeper than kMaxExprDepth
};

class ParserError {
 public:
  ParserError(ParserErrorKind kind, std::string message, std::uint64_t line, std::uint64_t column)
      : kind_(kind), message_(std::move(message)), line_(line), column_(column) {}

  static ParserError tokenizer(std::string message, std::uint64_t line, std::uint64_t column) {
    return {ParserErrorKind::kTokenizer, std::move(message), line, column};
  }
  static ParserError parser(std::string message, std::uint64_t line, std::uint64_t column) {
    return {ParserErrorKind::kParser, std::move(message), line, column};
  }
  static ParserError recursion_limit(std::uint64_t line, std::uint64_t column);

  ParserErrorKind kind() const { return kind_; }
  ParserErrorKind code() const { return kind_; }
  /// The message without the position.
  const std::string& message() const { return message_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }

  /// Tokenizer errors: "<message> at Line: <l>, Column: <c>"; the others:
  /// "sql parser error: <message> at Line: <l>, Column: <c>".
  std::string to_string() const;

 private:
  ParserErrorKind kind_;
  std::string message_;
  std::uint64_t line_;
  std::uint64_t column_;
};

template <typename T>
using Result = std::expected<T, ParserError>;

}  // namespace platform::sql
