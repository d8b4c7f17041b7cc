/*
 * Scans SQL text once from left to right and cuts it into tokens. The run loop skips space and
 * comments, then lets next_token choose a reader from the first one to three characters, and that
 * reader moves the cursor past what it took. A failure anywhere ends the scan, and the tokens read
 * so far are discarded. The dialect is asked before the built-in rules for quotes, digits and most
 * operators, so the order of the tests in next_token decides how ambiguous characters are read.
 */
#include "platform/sql/tokenizer.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "platform/sql/limits.hpp"
#include "platform/text/utf8.hpp"

namespace platform::sql {

namespace {

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Holds the cursor twice: `pos_` counts bytes and `loc_` counts lines and characters. Each step
// must move both, or later error positions drift. Code that bumps them by hand does so only for
// ASCII characters other than a newline; everything else goes through advance.
class Scanner {
 public:
  Scanner(const Dialect& dialect, std::string_view text) : dialect_(dialect), text_(text) {}

  Result<std::vector<Token>> run() {
    std::vector<Token> tokens;
    while (true) {
      auto skipped = skip_space();
      if (!skipped) return std::unexpected(std::move(skipped).error());
      if (at_end()) return tokens;
      // Tested only when more text remains, so a text of exactly kMaxTokens tokens passes, even
      // with trailing space or comments.
      if (tokens.size() >= kMaxTokens) {
        return fail(fmt::format("SQL text holds more than {} tokens", kMaxTokens));
      }
      auto token = next_token();
      if (!token) return std::unexpected(std::move(token).error());
      tokens.push_back(std::move(*token));
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  // The character at the cursor, or 0 at the end.
  char32_t peek(std::size_t ahead = 0) const {
    // Characters vary in length, so looking ahead decodes each one on the way. Invalid bytes come
    // back as the replacement character and no error is raised here; advance reports them when the
    // cursor gets there.
    std::size_t p = pos_;
    for (std::size_t i = 0; i <= ahead; ++i) {
      if (p >= text_.size()) return 0;
      const auto d = text::decode_utf8(text_, p);
      if (i == ahead) return d.valid ? d.value : text::kReplacementCharacter;
      p += d.length;
    }
    return 0;
  }

  // Needs a character at the cursor, so callers test at_end or peek first. On invalid UTF-8 the
  // cursor stays where it is, and the error points at the bad bytes. Only '\n' starts a new line;
  // the '\r' of a "\r\n" pair counts as one more column.
  Result<char32_t> advance() {
    const auto d = text::decode_utf8(text_, pos_);
    if (!d.valid) return fail("SQL text is not valid UTF-8");
    pos_ += d.length;
    if (d.value == '\n') {
      ++loc_.line;
      loc_.column = 1;
    } else {
      ++loc_.column;
    }
    return d.value;
  }

  std::unexpected<ParserError> fail(std::string message) const {
    return std::unexpected(ParserError::tokenizer(std::move(message), loc_.line, loc_.column));
  }

  // An error about the token being read, located where it starts.
  std::unexpected<ParserError> fail_token(std::string message) const {
    return std::unexpected(ParserError::tokenizer(std::move(message), start_.line, start_.column));
  }

  Result<void> skip_space() {
    while (!at_end()) {
      const char32_t c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (auto r = advance(); !r) return std::unexpected(std::move(r).error());
      } else if (c == '-' && peek(1) == '-') {
        // Stops before the newline and leaves it to the next round, where advance counts the line.
        // A comment that ends with the text is complete too.
        while (!at_end() && peek() != '\n') {
          if (auto r = advance(); !r) return std::unexpected(std::move(r).error());
        }
      } else if (c == '/' && peek(1) == '*') {
        if (auto r = skip_block_comment(); !r) return r;
      } else {
        return {};
      }
    }
    return {};
  }

  Result<void> skip_block_comment() {
    int depth = 0;
    do {
      if (at_end()) return fail("Unexpected EOF while in a multi-line comment");
      if (peek() == '/' && peek(1) == '*') {
        ++depth;
        pos_ += 2;
        loc_.column += 2;
      } else if (peek() == '*' && peek(1) == '/') {
        --depth;
        pos_ += 2;
        loc_.column += 2;
      } else if (auto r = advance(); !r) {
        return std::unexpected(std::move(r).error());
      }
    } while (depth > 0);
    return {};
  }

  Token make(TokenKind kind, std::string text = {}) const {
    Token t;
    t.kind = kind;
    t.text = std::move(text);
    // The start of the token, not the cursor, which has already moved past it.
    t.location = start_;
    return t;
  }

  // Consumes `n` ASCII characters and returns a token of `kind`.
  Token symbol(TokenKind kind, std::size_t n) {
    // Operators are ASCII without newlines, so `n` serves as both the byte and the column count.
    pos_ += n;
    loc_.column += n;
    return make(kind);
  }

  Result<Token> next_token() {
    start_ = loc_;
    // `loc_` does not keep its own offset up to date, so the byte offset is taken from the cursor
    // here.
    start_.offset = pos_;
    const char32_t c = peek();
    const char32_t n = peek(1);
    // Must come before the word test, which could otherwise take the prefix letter as a name. The
    // quote has to follow directly: in `N 'a'` the letter is not a prefix.
    if (n == '\'' && prefixed_string_kind(c)) return prefixed_string(*prefixed_string_kind(c));
    // These operators are tested ahead of the dialect, which may let `#` or `@` begin a name.
    if (c == '#' && n == '>') {
      return peek(2) == '>' ? symbol(TokenKind::kHashLongArrow, 3)
                            : symbol(TokenKind::kHashArrow, 2);
    }
    if (c == '@' && n == '>') return symbol(TokenKind::kAtArrow, 2);
    // A dialect that quotes names with `"` claims it here; for others it falls through to the
    // string case below.
    if (dialect_.is_delimited_identifier_start(c)) return quoted_name(c);
    if (dialect_.is_identifier_start(c)) return word();
    // `.5` is a number, while a period before anything but a digit reaches operator_token.
    if (is_digit(c) || (c == '.' && is_digit(n))) return number();
    if (c == '\'') return quoted_string(TokenKind::kSingleQuotedString, '\'', false);
    if (c == '"') return quoted_string(TokenKind::kDoubleQuotedString, '"', false);
    if (c == '$') return dollar();
    if (c == '?') return question_placeholder();
    return operator_token(c, n);
  }

  static std::optional<TokenKind> prefixed_string_kind(char32_t c) {
    switch (c) {
      case 'N':
      case 'n':
        return TokenKind::kNationalString;
      case 'E':
      case 'e':
        return TokenKind::kEscapedString;
      case 'X':
      case 'x':
        return TokenKind::kHexString;
      case 'B':
      case 'b':
        return TokenKind::kByteString;
      case 'R':
      case 'r':
        return TokenKind::kRawString;
      default:
        return std::nullopt;
    }
  }

  Result<Token> prefixed_string(TokenKind kind) {
    // Steps over the one-byte prefix letter. The token still starts at that letter, because
    // `start_` was set before.
    ++pos_;
    ++loc_.column;
    return quoted_string(kind, '\'', kind == TokenKind::kEscapedString);
  }

  // A string between `quote`s; a doubled quote stands for one. With `escapes`, a backslash
  // escapes the next character.
  Result<Token> quoted_string(TokenKind kind, char32_t quote, bool escapes) {
    // Consumes the opening quote, which the caller has already recognised.
    if (auto r = advance(); !r) return std::unexpected(std::move(r).error());
    std::string content;
    while (true) {
      if (at_end()) return fail_token("Unterminated string literal");
      auto ch = advance();
      if (!ch) return std::unexpected(std::move(ch).error());
      if (*ch == quote) {
        // A quote ends the string unless another follows. In `'it''s'` the second quote of the
        // pair is consumed and one is added, giving `it's`. The at_end test is needed because peek
        // also returns 0 at the end.
        if (peek() != quote || at_end()) return make(kind, std::move(content));
        (void)advance();
        text::append_utf8(content, quote);
      } else if (escapes && *ch == '\\') {
        // A backslash as the last character has nothing to escape, so the string cannot be
        // complete.
        if (at_end()) return fail_token("Unterminated string literal");
        auto e = advance();
        if (!e) return std::unexpected(std::move(e).error());
        text::append_utf8(content, unescape(*e));
      } else {
        text::append_utf8(content, *ch);
      }
    }
  }

  static char32_t unescape(char32_t c) {
    switch (c) {
      case 'n':
        return '\n';
      case 't':
        return '\t';
      case 'r':
        return '\r';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case '0':
        return '\0';
      default:
        // Other characters stand for themselves, so `\'` gives a quote that does not end the
        // string and `\\` gives one backslash.
        return c;
    }
  }

  Result<Token> quoted_name(char32_t quote) {
    auto r = quoted_string(TokenKind::kWord, quote, false);
    if (!r) {
      std::string q;
      text::append_utf8(q, quote);
      return fail_token(fmt::format("Expected close delimiter '{}' before EOF.", q));
    }
    // Marks the word as a quoted name, which stops is_keyword from matching it and tells render
    // which quote to put back.
    r->quote = quote;
    return r;
  }

  Result<Token> word() {
    std::string text;
    // The first character must be able to start a name and later ones only to continue it. The
    // text is kept in its written case.
    while (!at_end() && (text.empty() ? dialect_.is_identifier_start(peek())
                                      : dialect_.is_identifier_part(peek()))) {
      auto ch = advance();
      if (!ch) return std::unexpected(std::move(ch).error());
      // Lookup before `::` ignores variables, so `text::` still names the namespace beside the
      // local `text`.
      text::append_utf8(text, *ch);
    }
    return make(TokenKind::kWord, std::move(text));
  }

  void take_digits(std::string& text) {
    // peek gives 0 at the end, which is no digit, so the loop needs no at_end test. It may take
    // nothing, as for the whole part of `.5`.
    while (is_digit(peek())) {
      text.push_back(static_cast<char>(peek()));
      ++pos_;
      ++loc_.column;
    }
  }

  Result<Token> number() {
    std::string text;
    take_digits(text);
    if (peek() == '.') {
      text.push_back('.');
      ++pos_;
      ++loc_.column;
      take_digits(text);
    }
    // The exponent is taken only if a digit follows, directly or after a sign. `1.5e-3` is one
    // number, but in `1e` the number is `1` and the `e` is left for the next token.
    const char32_t e = peek();
    const char32_t sign = peek(1);
    if ((e == 'e' || e == 'E') &&
        (is_digit(sign) || ((sign == '+' || sign == '-') && is_digit(peek(2))))) {
      text.push_back(static_cast<char>(e));
      ++pos_;
      ++loc_.column;
      if (sign == '+' || sign == '-') {
        text.push_back(static_cast<char>(sign));
        ++pos_;
        ++loc_.column;
      }
      take_digits(text);
    }
    return make(TokenKind::kNumber, std::move(text));
  }

  // "$1" is a placeholder; "$$...$$" and "$tag$...$tag$" are dollar-quoted strings.
  Result<Token> dollar() {
    ++pos_;
    ++loc_.column;
    if (is_digit(peek())) {
      std::string text = "$";
      take_digits(text);
      return make(TokenKind::kPlaceholder, std::move(text));
    }
    std::string tag;
    while (!at_end() && peek() != '$') {
      // No dollar quote opens here, so what was read becomes a kChar token: `$ab c` gives `$ab`,
      // and scanning goes on at the space.
      if (!dialect_.is_identifier_part(peek())) return make(TokenKind::kChar, "$" + tag);
      auto ch = advance();
      if (!ch) return std::unexpected(std::move(ch).error());
      text::append_utf8(tag, *ch);
    }
    if (at_end()) return make(TokenKind::kChar, "$" + tag);
    (void)advance();
    const std::string close = "$" + tag + "$";
    // Searches for the whole closing tag, so `$a$x$$y$a$` holds `x$$y`. The search starts after
    // the opening tag.
    const std::size_t end = text_.find(close, pos_);
    if (end == std::string_view::npos) return fail_token("Unterminated dollar-quoted string");
    std::string content(text_.substr(pos_, end - pos_));
    // Walks through the content instead of jumping to its end, so that lines and columns are
    // counted and invalid UTF-8 is found.
    while (pos_ < end + close.size()) {
      if (auto r = advance(); !r) return std::unexpected(std::move(r).error());
    }
    Token t = make(TokenKind::kDollarQuotedString, std::move(content));
    t.tag = std::move(tag);
    return t;
  }

  Result<Token> question_placeholder() {
    // Digits belong to the placeholder: `?12` is one token, and a bare `?` stays as it is.
    std::string text = "?";
    ++pos_;
    ++loc_.column;
    take_digits(text);
    return make(TokenKind::kPlaceholder, std::move(text));
  }

  Result<Token> operator_token(char32_t c, char32_t n) {
    // Longer operators are tried before their prefixes: `->>` before `->` before `-`, and `<=>`
    // before `<=` before `<`.
    const char32_t n2 = peek(2);
    switch (c) {
      case ',':
        return symbol(TokenKind::kComma, 1);
      case '(':
        return symbol(TokenKind::kLParen, 1);
      case ')':
        return symbol(TokenKind::kRParen, 1);
      case '[':
        return symbol(TokenKind::kLBracket, 1);
      case ']':
        return symbol(TokenKind::kRBracket, 1);
      case '{':
        return symbol(TokenKind::kLBrace, 1);
      case '}':
        return symbol(TokenKind::kRBrace, 1);
      case ';':
        return symbol(TokenKind::kSemicolon, 1);
      case '.':
        return symbol(TokenKind::kPeriod, 1);
      case '+':
        return symbol(TokenKind::kPlus, 1);
      case '*':
        return symbol(TokenKind::kMul, 1);
      case '/':
        return symbol(TokenKind::kDiv, 1);
      case '%':
        return symbol(TokenKind::kMod, 1);
      case '&':
        return symbol(TokenKind::kAmpersand, 1);
      case '^':
        return symbol(TokenKind::kCaret, 1);
      case '-':
        if (n == '>')
          return n2 == '>' ? symbol(TokenKind::kLongArrow, 3) : symbol(TokenKind::kArrow, 2);
        return symbol(TokenKind::kMinus, 1);
      case '|':
        return n == '|' ? symbol(TokenKind::kStringConcat, 2) : symbol(TokenKind::kPipe, 1);
      case '~':
        return n == '*' ? symbol(TokenKind::kTildeAsterisk, 2) : symbol(TokenKind::kTilde, 1);
      case ':':
        return n == ':' ? symbol(TokenKind::kDoubleColon, 2) : symbol(TokenKind::kColon, 1);
      case '=':
        if (n == '>') return symbol(TokenKind::kRightArrow, 2);
        return n == '=' ? symbol(TokenKind::kDoubleEq, 2) : symbol(TokenKind::kEq, 1);
      case '!':
        if (n == '=') return symbol(TokenKind::kNeq, 2);
        if (n == '~') {
          return n2 == '*' ? symbol(TokenKind::kExclamationMarkTildeAsterisk, 3)
                           : symbol(TokenKind::kExclamationMarkTilde, 2);
        }
        break;
      case '<':
        if (n == '=')
          return n2 == '>' ? symbol(TokenKind::kSpaceship, 3) : symbol(TokenKind::kLtEq, 2);
        if (n == '>') return symbol(TokenKind::kNeq, 2);
        if (n == '<') return symbol(TokenKind::kShiftLeft, 2);
        if (n == '@') return symbol(TokenKind::kArrowAt, 2);
        return symbol(TokenKind::kLt, 1);
      case '>':
        if (n == '=') return symbol(TokenKind::kGtEq, 2);
        if (n == '>') return symbol(TokenKind::kShiftRight, 2);
        return symbol(TokenKind::kGt, 1);
      default:
        break;
    }
    // Characters that form no operator, such as a lone `!`, become kChar tokens. Going through
    // advance makes invalid bytes fail here.
    auto ch = advance();
    if (!ch) return std::unexpected(std::move(ch).error());
    std::string text;
    text::append_utf8(text, *ch);
    return make(TokenKind::kChar, std::move(text));
  }

  // Borrowed, like the characters behind `text_`; both must outlive the scanner.
  const Dialect& dialect_;
  std::string_view text_;
  std::size_t pos_ = 0;
  Location loc_;
  Location start_;
};

}  // namespace

Result<std::vector<Token>> tokenize(const Dialect& dialect, std::string_view text) {
  // Each call has its own scanner, and tokens own their strings, so `text` may go away once this
  // returns.
  return Scanner(dialect, text).run();
}

}  // namespace platform::sql
