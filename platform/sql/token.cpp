/*
 * Turns tokens back into SQL text for messages and tests words against keywords. render picks the
 * spelling by token kind: strings and quoted names go through quote_text, which puts back the
 * quoting that the tokenizer took off, and operators come from a fixed table. The result is
 * normalised rather than copied from the source, so `!=` comes back as `<>`.
 */
#include "platform/sql/token.hpp"

#include "platform/text/utf8.hpp"

namespace platform::sql {

namespace {

// Folds just a to z, byte by byte, so the result does not depend on the locale and a non-ASCII
// letter matches only its own bytes. `Select` equals `SELECT`; different lengths fail at once.
bool ascii_iequals(const std::string& a, std::string_view b) {
  const std::size_t n = b.size();
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

const char* symbol(TokenKind kind) {
  switch (kind) {
    case TokenKind::kComma:
      return ",";
    case TokenKind::kEq:
      return "=";
    case TokenKind::kDoubleEq:
      return "==";
    case TokenKind::kNeq:
      return "<>";
    case TokenKind::kLt:
      return "<";
    case TokenKind::kGt:
      return ">";
    case TokenKind::kLtEq:
      return "<=";
    case TokenKind::kGtEq:
      return ">=";
    case TokenKind::kSpaceship:
      return "<=>";
    case TokenKind::kPlus:
      return "+";
    case TokenKind::kMinus:
      return "-";
    case TokenKind::kMul:
      return "*";
    case TokenKind::kDiv:
      return "/";
    case TokenKind::kMod:
      return "%";
    case TokenKind::kStringConcat:
      return "||";
    case TokenKind::kLParen:
      return "(";
    case TokenKind::kRParen:
      return ")";
    case TokenKind::kPeriod:
      return ".";
    case TokenKind::kColon:
      return ":";
    case TokenKind::kDoubleColon:
      return "::";
    case TokenKind::kSemicolon:
      return ";";
    case TokenKind::kLBracket:
      return "[";
    case TokenKind::kRBracket:
      return "]";
    case TokenKind::kLBrace:
      return "{";
    case TokenKind::kRBrace:
      return "}";
    case TokenKind::kAmpersand:
      return "&";
    case TokenKind::kPipe:
      return "|";
    case TokenKind::kCaret:
      return "^";
    case TokenKind::kTilde:
      return "~";
    case TokenKind::kTildeAsterisk:
      return "~*";
    case TokenKind::kExclamationMarkTilde:
      return "!~";
    case TokenKind::kExclamationMarkTildeAsterisk:
      return "!~*";
    case TokenKind::kShiftLeft:
      return "<<";
    case TokenKind::kShiftRight:
      return ">>";
    case TokenKind::kArrow:
      return "->";
    case TokenKind::kLongArrow:
      return "->>";
    case TokenKind::kHashArrow:
      return "#>";
    case TokenKind::kHashLongArrow:
      return "#>>";
    case TokenKind::kAtArrow:
      return "@>";
    case TokenKind::kArrowAt:
      return "<@";
    case TokenKind::kRightArrow:
      return "=>";
    // Kinds without a fixed spelling end here, but render handles those before it calls. A new
    // operator kind needs a case above, or it shows as empty text in messages.
    default:
      return "";
  }
}

}  // namespace

bool Token::is_keyword(std::string_view keyword) const {
  // Quoted names share kWord with plain words, so the `quote` test keeps "select" in quotes from
  // being taken for the keyword.
  return kind == TokenKind::kWord && quote == 0 && ascii_iequals(text, keyword);
}

std::string quote_text(const std::string& text, char32_t quote) {
  std::string q;
  // The quote is a code point that may take several bytes in UTF-8, so the search below is for its
  // encoded form.
  text::append_utf8(q, quote);
  std::string out = q;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(q, start);
    if (at == std::string::npos) break;
    // Copies up to and including the quote found, then adds a second one. For `it's` the quote is
    // at 2, so `it'` is copied, `'` is added and the search resumes at 3.
    out.append(text, start, at - start + q.size());
    out += q;
    start = at + q.size();
  }
  out.append(text, start, std::string::npos);
  out += q;
  return out;
}

std::string render(const Token& token) {
  switch (token.kind) {
    case TokenKind::kEof:
      return "EOF";
    case TokenKind::kWord:
      return token.quote == 0 ? token.text : quote_text(token.text, token.quote);
    case TokenKind::kNumber:
    case TokenKind::kPlaceholder:
    case TokenKind::kChar:
      return token.text;
    case TokenKind::kSingleQuotedString:
      return quote_text(token.text, '\'');
    case TokenKind::kDoubleQuotedString:
      return quote_text(token.text, '"');
    case TokenKind::kNationalString:
      return "N" + quote_text(token.text, '\'');
    case TokenKind::kEscapedString:
      return "E" + quote_text(token.text, '\'');
    case TokenKind::kHexString:
      return "X" + quote_text(token.text, '\'');
    case TokenKind::kByteString:
      return "B" + quote_text(token.text, '\'');
    case TokenKind::kRawString:
      return "R" + quote_text(token.text, '\'');
    case TokenKind::kDollarQuotedString:
      // Dollar-quoted content stands verbatim between its tags, so no quote is doubled.
      return "$" + token.tag + "$" + token.text + "$" + token.tag + "$";
    default:
      return symbol(token.kind);
  }
}

}  // namespace platform::sql
