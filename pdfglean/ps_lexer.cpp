/*
 * Splits PostScript-style text into tokens, one for each call of next(), which skips white space
 * and comments and then picks the reader by the first character. All the readers advance the
 * shared position pos_, and each is entered with the opening character already consumed. Strings
 * come out decoded and names without their slash. End of input closes an unfinished string instead
 * of failing, and numbers stay as text until as_integer converts them.
 */
#include "pdfglean/ps_lexer.hpp"

#include <charconv>

namespace pdfglean::ps {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}
bool is_delim(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Lexer::skip_space_and_comments() {
  while (pos_ < text_.size()) {
    if (is_space(text_[pos_])) {
      ++pos_;
    } else if (text_[pos_] == '%') {
      while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
    } else {
      return;
    }
  }
}

// Pairs digits into bytes, with `high` holding the first digit of a pair or -1 between pairs:
// "4A6>" gives 0x4A, then 0x60.
Token Lexer::hex_string() {
  std::string out;
  int high = -1;
  while (pos_ < text_.size() && text_[pos_] != '>') {
    int v = hex_value(text_[pos_++]);
    if (v < 0) continue;  // white space and stray bytes inside a hex string are ignored
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<char>(high * 16));  // odd digit count: pad with 0
  // Steps over the closing '>', which is absent when the input ended first.
  if (pos_ < text_.size()) ++pos_;
  return {TokenKind::HexString, std::move(out)};
}

Token Lexer::literal_string() {
  std::string out;
  // The opening parenthesis is already consumed, so depth starts at 1. Balanced inner parentheses
  // stay in the text: "a(b)c)" yields "a(b)c".
  int depth = 1;
  while (pos_ < text_.size()) {
    char c = text_[pos_++];
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) break;
    // A backslash that is the last byte of the input has nothing to escape and is kept as it is.
    if (c != '\\' || pos_ >= text_.size()) {
      out.push_back(c);
      continue;
    }
    char e = text_[pos_++];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case '\r':
        // An escaped line end adds nothing to the string, and CR LF counts as one line end.
        if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        break;
      case '\n':
        break;
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          // At most two more octal digits are taken: \101 gives 65, 'A', and a fourth digit would
          // be ordinary text. \777 is 511, which the mask below cuts to 255.
          for (int k = 0; k < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7';
               ++k)
            v = v * 8 + (text_[pos_++] - '0');
          out.push_back(static_cast<char>(v & 0xFF));
        } else {
          // Escaped parentheses and backslashes arrive here, past the depth count above, so they
          // need no partner.
          out.push_back(e);
        }
    }
  }
  return {TokenKind::LiteralString, std::move(out)};
}

Token Lexer::regular(TokenKind kind, std::size_t start) {
  while (pos_ < text_.size() && !is_space(text_[pos_]) && !is_delim(text_[pos_])) ++pos_;
  std::string word(text_.substr(start, pos_ - start));
  if (kind == TokenKind::Operator && !word.empty()) {
    // The first character alone decides, so "1x" is also a Number; as_integer rejects it later.
    char c = word[0];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') kind = TokenKind::Number;
  }
  return {kind, std::move(word)};
}

std::optional<Token> Lexer::next() {
  skip_space_and_comments();
  if (pos_ >= text_.size()) return std::nullopt;
  char c = text_[pos_++];
  switch (c) {
    case '<':
      if (pos_ < text_.size() && text_[pos_] == '<') {
        ++pos_;
        return Token{TokenKind::DictOpen, "<<"};
      }
      return hex_string();
    case '>':
      if (pos_ < text_.size() && text_[pos_] == '>') ++pos_;
      return Token{TokenKind::DictClose, ">>"};
    case '(':
      return literal_string();
    case ')':
      return next();  // unbalanced: skip
    case '[':
      return Token{TokenKind::ArrayOpen, "["};
    case ']':
      return Token{TokenKind::ArrayClose, "]"};
    case '{':
      return Token{TokenKind::ProcOpen, "{"};
    case '}':
      return Token{TokenKind::ProcClose, "}"};
    case '/':
      return regular(TokenKind::Name, pos_);
    default:
      // Starts one back, because the character just consumed belongs to the word.
      return regular(TokenKind::Operator, pos_ - 1);
  }
}

std::optional<long long> as_integer(const Token& t) {
  if (t.kind != TokenKind::Number) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  // The whole token must be consumed: "12" converts, while "1.5" stops at the point and gives
  // none, as does a value out of range.
  if (ec != std::errc() || end != t.text.data() + t.text.size()) return std::nullopt;
  return v;
}

}  // namespace pdfglean::ps
