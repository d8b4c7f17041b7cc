#pragma once
// Tokens of SQL text. Words keep their text as written and, for quoted names, the quote
// character; string tokens keep their content with the quoting undone.
//
// Thread-safety: plain values.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::sql {

enum class TokenKind : std::uint8_t {
  kEof,
  kWord,                ///< a name or keyword; `quote` is set for a quoted name
  kNumber,              ///< digits with an optional fraction and exponent, as written
  kSingleQuotedString,  ///< 'text'
  kDoubleQuotedString,  ///< "text" when the dialect does not quote names with "
  kNationalString,      ///< N'text'
  kEscapedString,       ///< E'text' (backslash escapes resolved)
  kHexString,           ///< X'hex digits'
  kByteString,          ///< B'text'
  kRawString,           ///< R'text'
  kDollarQuotedString,  ///< $$text$$ or $tag$text$tag$; `tag` holds the tag
  kPlaceholder,         ///< ?, $1, :name
  kChar,                ///< any other character, kept for the parser's messages
  kComma,
  kEq,        ///< =
  kDoubleEq,  ///< ==
  kNeq,       ///< != or <>
  kLt,
  kGt,
  kLtEq,
  kGtEq,
  kSpaceship,  ///< <=>
  kPlus,
  kMinus,
  kMul,
  kDiv,
  kMod,
  kStringConcat,  ///< ||
  kLParen,
  kRParen,
  kPeriod,
  kColon,
  kDoubleColon,
  kSemicolon,
  kLBracket,
  kRBracket,
  kLBrace,
  kRBrace,
  kAmpersand,
  kPipe,
  kCaret,
  kTilde,                         ///< ~
  kTildeAsterisk,                 ///< ~*
  kExclamationMarkTilde,          ///< !~
  kExclamationMarkTildeAsterisk,  ///< !~*
  kShiftLeft,                     ///< <<
  kShiftRight,                    ///< >>
  kArrow,                         ///< ->
  kLongArrow,                     ///< ->>
  kHashArrow,                     ///< #>
  kHashLongArrow,                 ///< #>>
  kAtArrow,                       ///< @>
  kArrowAt,                       ///< <@
  kRightArrow,                    ///< => (named function arguments)
};

struct Location {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  std::uint64_t offset = 0;  ///< in bytes from the start of the text (set on tokens)
};

struct Token {
  TokenKind kind = TokenKind::kEof;
  std::string text;    ///< word, number or string content, placeholder or character
  char32_t quote = 0;  ///< the quote of a quoted name, 0 otherwise
  std::string tag;     ///< the tag of a dollar-quoted string
  Location location;

  bool is_word() const { return kind == TokenKind::kWord; }
  /// An unquoted word equal to `keyword` ignoring ASCII case.
  bool is_keyword(std::string_view keyword) const;
};

/// The token as SQL text, as shown in "found: ..." messages ("EOF" for the end).
std::string render(const Token& token);

}  // namespace platform::sql

namespace platform::sql {

/// `text` between `quote` characters, each quote inside doubled: 'it''s'.
std::string quote_text(const std::string& text, char32_t quote);

}  // namespace platform::sql
