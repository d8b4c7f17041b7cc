/*
 * Turns tokens into statement and expression trees by recursive descent, with precedence climbing
 * for operators. The free functions at the end tokenize where needed and run a Parser over one
 * token list, whose cursor, index_, is never moved back here. subexpr() reads an operand through
 * prefix() and lets infix() extend it; prefix() hands words and parentheses to word_prefix() and
 * paren_prefix(), which return to expr() for nested parts. Errors travel up as Result values.
 */
#include "platform/sql/parser.hpp"

#include <array>
#include <string_view>

#include "platform/sql/parser_internal.hpp"
#include "platform/sql/tokenizer.hpp"

namespace platform::sql {

namespace internal {

namespace {

// Words that cannot name a column where an expression starts, because they end one.
constexpr std::array<std::string_view, 34> kReserved = {
    "SELECT", "FROM",      "WHERE",   "GROUP", "HAVING", "ORDER",  "LIMIT", "OFFSET", "UNION",
    "EXCEPT", "INTERSECT", "AND",     "OR",    "THEN",   "WHEN",   "ELSE",  "END",    "AS",
    "ON",     "JOIN",      "INNER",   "LEFT",  "RIGHT",  "FULL",   "CROSS", "USING",  "BY",
    "IS",     "IN",        "BETWEEN", "LIKE",  "ILIKE",  "ESCAPE", "WITH",
};

}  // namespace

// Places the end marker just behind the last token, so that "unexpected end" errors have a
// position: a last token at column 5 that renders as 3 characters puts it at column 8. With no
// tokens, eof_ keeps its default location.
Parser::Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {
  if (!tokens_.empty()) {
    eof_.location = tokens_.back().location;
    eof_.location.column += render(tokens_.back()).size();
  }
}

bool is_reserved(const Token& token) {
  for (std::string_view k : kReserved) {
    if (token.is_keyword(k)) return true;
  }
  return false;
}

// Looking past the last token yields eof_, so callers can test peek(1) without checking the length
// first.
const Token& Parser::peek(std::size_t ahead) const {
  const std::size_t i = index_ + ahead;
  if (i < tokens_.size()) return tokens_[i];
  return eof_;
}

// At the end the cursor stays put and eof_ is returned again. Only index_ changes, so a reference
// taken with peek() before the call still names the consumed token; word_prefix() relies on this.
const Token& Parser::next() {
  const Token& t = peek();
  if (!at_end()) ++index_;
  return t;
}

bool Parser::take_keyword(const char* keyword) {
  if (!peek_keyword(keyword)) return false;
  ++index_;
  return true;
}

bool Parser::take(TokenKind kind) {
  // The at_end() test matters when kind is kEof: the marker would match, and index_ would run past
  // the list.
  if (peek().kind != kind || at_end()) return false;
  ++index_;
  return true;
}

Result<void> Parser::expect_keyword(const char* keyword) {
  if (take_keyword(keyword)) return {};
  return expected(keyword, peek());
}

Result<void> Parser::expect(TokenKind kind, const char* what) {
  if (take(kind)) return {};
  return expected(what, peek());
}

std::unexpected<ParserError> Parser::expected(const std::string& what, const Token& found) const {
  const Token& at = found.kind == TokenKind::kEof ? eof_ : found;
  return std::unexpected(ParserError::parser("Expected: " + what + ", found: " + render(found),
                                             at.location.line, at.location.column));
}

std::unexpected<ParserError> Parser::error_here(std::string message) const {
  const Token& t = peek();
  return std::unexpected(
      ParserError::parser(std::move(message), t.location.line, t.location.column));
}

// Reads one operand, then extends it for as long as the next operator binds tighter than the given
// precedence. An operator of equal or lower precedence is left unread for the caller, which may be
// an outer subexpr() holding the left side.
Result<ExprPtr> Parser::subexpr(int precedence) {
  // The guard lives until this call returns, so it covers the operands and operators parsed
  // recursively below.
  DepthGuard guard(*this);
  if (guard.exceeded()) {
    return std::unexpected(
        ParserError::recursion_limit(peek().location.line, peek().location.column));
  }
  auto left = prefix();
  if (!left) return left;
  while (true) {
    const int p = next_precedence();
    if (p <= precedence) return left;
    left = infix(std::move(*left), p);
    if (!left) return left;
  }
}

// Literal cases only set v.kind and break to the shared tail, which consumes the token and copies
// its text and tag. The other cases consume their own tokens and return, or fail.
Result<ExprPtr> Parser::prefix() {
  const Token& t = peek();
  Value v;
  switch (t.kind) {
    case TokenKind::kWord:
      return word_prefix();
    case TokenKind::kLParen:
      return paren_prefix();
    case TokenKind::kNumber:
      v.kind = Value::Kind::kNumber;
      break;
    case TokenKind::kSingleQuotedString:
      v.kind = Value::Kind::kSingleQuotedString;
      break;
    case TokenKind::kDoubleQuotedString:
      v.kind = Value::Kind::kDoubleQuotedString;
      break;
    case TokenKind::kNationalString:
      v.kind = Value::Kind::kNationalString;
      break;
    case TokenKind::kEscapedString:
      v.kind = Value::Kind::kEscapedString;
      break;
    case TokenKind::kHexString:
      v.kind = Value::Kind::kHexString;
      break;
    case TokenKind::kByteString:
      v.kind = Value::Kind::kByteString;
      break;
    case TokenKind::kRawString:
      v.kind = Value::Kind::kRawString;
      break;
    case TokenKind::kDollarQuotedString:
      v.kind = Value::Kind::kDollarQuotedString;
      break;
    case TokenKind::kPlaceholder:
      v.kind = Value::Kind::kPlaceholder;
      break;
    case TokenKind::kMinus:
    case TokenKind::kPlus:
    case TokenKind::kTilde: {
      const UnaryOperator op = t.kind == TokenKind::kMinus  ? UnaryOperator::kMinus
                               : t.kind == TokenKind::kPlus ? UnaryOperator::kPlus
                                                            : UnaryOperator::kBitwiseNot;
      next();
      // The operand ends before any operator whose precedence is kMulDivPrec or lower, so such an
      // operator applies to the signed value as a whole.
      auto operand = subexpr(kMulDivPrec);
      if (!operand) return operand;
      return build(node::UnaryOp{op, std::move(*operand)});
    }
    case TokenKind::kLBracket: {
      next();
      auto items = expr_list(TokenKind::kRBracket);
      if (!items) return std::unexpected(std::move(items).error());
      return build(node::Array{std::move(*items), /*named=*/false});
    }
    case TokenKind::kMul:
      next();
      return build(node::Wildcard{});
    default:
      return expected("an expression", t);
  }
  const Token& literal = next();
  v.text = literal.text;
  v.tag = literal.tag;
  return build(node::Literal{std::move(v)});
}

// Keyword meanings are tried only for unquoted words; a quoted word always goes on to the name
// part below. There, a name followed by a parenthesis becomes a function call, and a name of
// several parts becomes a compound identifier.
Result<ExprPtr> Parser::word_prefix() {
  const Token& t = peek();
  if (t.quote == 0) {
    if (t.is_keyword("TRUE") || t.is_keyword("FALSE")) {
      Value v{Value::Kind::kBoolean, {}, t.is_keyword("TRUE"), {}};
      next();
      return build(node::Literal{std::move(v)});
    }
    if (t.is_keyword("NULL")) {
      next();
      return build(node::Literal{Value{}});
    }
    if (t.is_keyword("NOT")) {
      next();
      // NOT EXISTS (...) becomes a single Exists node with its negated flag set, not a kNot around
      // it. This depends on special_form() giving a non-null Exists node for EXISTS and a
      // parenthesis, since std::get throws on another alternative.
      if (peek_keyword("EXISTS") && peek(1).kind == TokenKind::kLParen) {
        auto e = special_form();
        if (!e) return e;
        std::get<node::Exists>((*e)->node).negated = true;
        return e;
      }
      auto operand = subexpr(kUnaryNotPrec);
      if (!operand) return operand;
      return build(node::UnaryOp{UnaryOperator::kNot, std::move(*operand)});
    }
    // Three outcomes: an error, a finished expression, or null when the word starts no special
    // form. In the null case the word has to be still unread, because next() below takes it as the
    // first name part.
    auto special = special_form();
    if (!special || *special) return special;
    // Checked after special_form(), so a reserved word may still open a special form but cannot
    // serve as a plain name.
    if (is_reserved(t)) return expected("an expression", t);
  }
  std::vector<Ident> parts;
  parts.push_back(Ident{next().text, t.quote});
  while (peek().kind == TokenKind::kPeriod) {
    if (peek(1).kind == TokenKind::kMul) {
      // Skips the period and the star together, so "a.b.*" ends as a QualifiedWildcard with the
      // parts a and b.
      index_ += 2;
      return build(node::QualifiedWildcard{ObjectName{std::move(parts)}});
    }
    // Tested before the period is consumed, so the error names the token after it. Only the token
    // kind counts here, so a reserved word is accepted after a period, as in "t.order".
    if (peek(1).kind != TokenKind::kWord) return expected("an identifier", peek(1));
    next();
    const Token& part = next();
    parts.push_back(Ident{part.text, part.quote});
  }
  if (peek().kind == TokenKind::kLParen) return function_call(ObjectName{std::move(parts)});
  if (parts.size() == 1) return build(node::Identifier{std::move(parts.front())});
  return build(node::CompoundIdentifier{std::move(parts)});
}

Result<ExprPtr> Parser::paren_prefix() {
  next();
  // A query can also start behind one more parenthesis: for "((SELECT 1))" the second parenthesis
  // is left unread for query().
  if (peek_keyword("SELECT") || peek_keyword("VALUES") ||
      (peek().kind == TokenKind::kLParen && peek_keyword("SELECT", 1))) {
    auto q = query();
    if (!q) return std::unexpected(std::move(q).error());
    if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
    return build(node::Subquery{std::move(*q)});
  }
  // expr_list() accepts an empty list, so without this test "()" would become a tuple with no
  // items.
  if (peek().kind == TokenKind::kRParen) return expected("an expression", peek());
  auto items = expr_list(TokenKind::kRParen);
  if (!items) return std::unexpected(std::move(items).error());
  // One item keeps its parentheses as Nested, so "(a)" differs from "a"; "(a, b)" becomes a Tuple.
  if (items->size() == 1) return build(node::Nested{std::move(items->front())});
  return build(node::Tuple{std::move(*items)});
}

// The caller has already consumed the opening bracket; the closing one is consumed here. An empty
// list is valid, but a comma must be followed by an expression, so "[1, ]" fails inside expr().
Result<std::vector<ExprPtr>> Parser::expr_list(TokenKind close) {
  std::vector<ExprPtr> items;
  const char* close_text = close == TokenKind::kRParen ? ")" : "]";
  if (take(close)) return items;
  while (true) {
    auto e = expr();
    if (!e) return std::unexpected(std::move(e).error());
    items.push_back(std::move(*e));
    if (take(TokenKind::kComma)) continue;
    if (auto r = expect(close, (std::string(", or ") + close_text).c_str()); !r) {
      return std::unexpected(std::move(r).error());
    }
    return items;
  }
}

Result<ExprPtr> Parser::function_call(ObjectName name) {
  next();  // (
  node::Function f;
  f.name = std::move(name);
  f.distinct = take_keyword("DISTINCT");
  // ALL is accepted and not recorded, so f(ALL x) gives the same tree as f(x).
  if (!f.distinct) take_keyword("ALL");
  // The closing parenthesis is tested before each argument, which allows f(). From the second
  // argument on a comma is required first, and after it an argument has to follow, so "f(a,)" is
  // an error.
  while (!take(TokenKind::kRParen)) {
    if (!f.args.empty()) {
      if (auto r = expect(TokenKind::kComma, ", or )"); !r)
        return std::unexpected(std::move(r).error());
    }
    node::FunctionArg arg;
    // Two tokens of lookahead tell a named argument from an expression that merely starts with a
    // word.
    if (peek().kind == TokenKind::kWord && peek(1).kind == TokenKind::kRightArrow) {
      const Token& name_token = next();
      arg.name = Ident{name_token.text, name_token.quote};
      next();
    }
    if (peek().kind == TokenKind::kMul) {
      next();
      arg.kind = node::FunctionArg::Kind::kWildcard;
    } else {
      auto e = expr();
      if (!e) return e;
      // A form like "t.*" arrives from expr() as an ordinary node; its name is copied into the
      // argument and arg.expr stays unset.
      if (const auto* q = (*e)->as<node::QualifiedWildcard>()) {
        arg.kind = node::FunctionArg::Kind::kQualifiedWildcard;
        arg.qualifier = q->name;
      } else {
        arg.expr = std::move(*e);
      }
    }
    f.args.push_back(std::move(arg));
  }
  // Without a parenthesis behind it, FILTER is left unread for whoever called.
  if (peek_keyword("FILTER") && peek(1).kind == TokenKind::kLParen) {
    index_ += 2;
    if (auto r = expect_keyword("WHERE"); !r) return std::unexpected(std::move(r).error());
    auto filter = expr();
    if (!filter) return filter;
    f.filter = std::move(*filter);
    if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  }
  return build(std::move(f));
}

Result<Statement> Parser::statement() {
  if (!peek_keyword("SELECT") && !peek_keyword("VALUES") && peek().kind != TokenKind::kLParen) {
    return expected("an SQL statement", peek());
  }
  auto q = query();
  if (!q) return std::unexpected(std::move(q).error());
  // One semicolon is optional; a second one, as in "SELECT 1;;", is reported as unexpected input.
  take(TokenKind::kSemicolon);
  if (!at_end()) return expected("end of statement", peek());
  return Statement{std::move(**q)};
}

// The whole token list has to be used up, so even a trailing semicolon is an error here.
Result<ExprPtr> Parser::expression_only() {
  auto e = expr();
  if (!e) return e;
  if (!at_end()) return expected("end of expression", peek());
  return e;
}

}  // namespace internal

Result<Statement> parse_statement(std::vector<Token> tokens) {
  return internal::Parser(std::move(tokens)).statement();
}

Result<Statement> parse_statement(const Dialect& dialect, std::string_view text) {
  auto tokens = tokenize(dialect, text);
  if (!tokens) return std::unexpected(std::move(tokens).error());
  return parse_statement(std::move(*tokens));
}

// Leftover tokens are no error here: the first unread one is returned beside the expression, or
// the end marker if none remain. For "a, b" that is the comma.
Result<LeadingExpression> parse_leading_expression(std::vector<Token> tokens) {
  internal::Parser parser(std::move(tokens));
  auto e = parser.expr();
  if (!e) return std::unexpected(std::move(e).error());
  return LeadingExpression{std::move(*e), parser.peek()};
}

Result<ExprPtr> parse_expression(const Dialect& dialect, std::string_view text) {
  auto tokens = tokenize(dialect, text);
  if (!tokens) return std::unexpected(std::move(tokens).error());
  return internal::Parser(std::move(*tokens)).expression_only();
}

}  // namespace platform::sql
