// Expression forms introduced by a keyword: CASE, CAST, EXISTS, EXTRACT, CEIL, FLOOR, POSITION,
// SUBSTRING, TRIM, OVERLAY, INTERVAL, ARRAY[...] and typed strings (DATE '2024-01-01').

#include <array>
#include <string_view>

#include "platform/sql/parser_internal.hpp"

namespace platform::sql::internal {

namespace {

// Type names that may start a typed string.
constexpr std::array<std::string_view, 24> kTypedStringTypes = {
    "DATE",   "TIME",    "TIMESTAMP", "TIMESTAMPTZ", "DATETIME", "INTERVAL", "INT",     "INTEGER",
    "BIGINT", "TINYINT", "SMALLINT",  "FLOAT",       "DOUBLE",   "REAL",     "DECIMAL", "NUMERIC",
    "STRING", "VARCHAR", "TEXT",      "CHAR",        "BOOLEAN",  "BOOL",     "BINARY",  "JSON",
};

// Looks at the first word only. A match is just a reason to try, since these words can also be
// plain names; typed_string() makes the decision.
bool starts_typed_string(const Token& t) {
  for (std::string_view k : kTypedStringTypes) {
    if (t.is_keyword(k)) return true;
  }
  return false;
}

}  // namespace

// Tries the forms whose syntax differs from an ordinary call or name. When none applies it returns
// a null expression with the cursor where it was, so the caller can read the word in another way.
Result<ExprPtr> Parser::special_form() {
  const Token& t = peek();
  // Words such as TRIM or POSITION are special only directly before a parenthesis; without one
  // they fall through and can be names.
  const bool call = peek(1).kind == TokenKind::kLParen;
  if (t.is_keyword("CASE")) return case_expr();
  if (call && t.is_keyword("CAST")) return cast_expr(node::CastKind::kCast);
  if (call && t.is_keyword("TRY_CAST")) return cast_expr(node::CastKind::kTryCast);
  if (call && t.is_keyword("SAFE_CAST")) return cast_expr(node::CastKind::kSafeCast);
  if (call && t.is_keyword("EXTRACT")) return extract_expr();
  if (call && t.is_keyword("CEIL")) return ceil_floor_expr(true);
  if (call && t.is_keyword("FLOOR")) return ceil_floor_expr(false);
  if (call && t.is_keyword("POSITION")) return position_expr();
  if (call && (t.is_keyword("SUBSTRING") || t.is_keyword("SUBSTR"))) return substring_expr();
  if (call && t.is_keyword("TRIM")) return trim_expr();
  if (call && t.is_keyword("OVERLAY")) return overlay_expr();
  if (call && t.is_keyword("EXISTS")) {
    // Skips the word and its opening parenthesis, both already checked. The other call-like forms
    // start the same way.
    index_ += 2;
    auto q = query();
    if (!q) return std::unexpected(std::move(q).error());
    if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
    return build(node::Exists{std::move(*q), /*negated=*/false});
  }
  // The bracket is required, so ARRAY on its own is not taken here.
  if (t.is_keyword("ARRAY") && peek(1).kind == TokenKind::kLBracket) {
    index_ += 2;
    auto items = expr_list(TokenKind::kRBracket);
    if (!items) return std::unexpected(std::move(items).error());
    return build(node::Array{std::move(*items), /*named=*/true});
  }
  // Must come before the typed-string test, because INTERVAL is in that list too and would lose
  // its unit there: INTERVAL '1' DAY needs interval_expr() to read DAY.
  if (t.is_keyword("INTERVAL") &&
      (peek(1).kind == TokenKind::kSingleQuotedString || peek(1).kind == TokenKind::kNumber)) {
    return interval_expr();
  }
  if (starts_typed_string(t)) return typed_string();
  return ExprPtr();
}

// Reads both kinds of CASE. A null operand in the node marks the kind where each WHEN holds a
// condition of its own; otherwise the operand is what the WHEN values are compared with.
Result<ExprPtr> Parser::case_expr() {
  next();
  node::Case c;
  if (!peek_keyword("WHEN")) {
    auto operand = expr();
    if (!operand) return operand;
    c.operand = std::move(*operand);
  }
  if (auto r = expect_keyword("WHEN"); !r) return std::unexpected(std::move(r).error());
  // The check above guarantees at least one branch. Condition and result are stored only after
  // both have parsed, so the two vectors keep equal length and belong together by index.
  do {
    auto cond = expr();
    if (!cond) return cond;
    if (auto r = expect_keyword("THEN"); !r) return std::unexpected(std::move(r).error());
    auto result = expr();
    if (!result) return result;
    c.conditions.push_back(std::move(*cond));
    c.results.push_back(std::move(*result));
  } while (take_keyword("WHEN"));
  if (take_keyword("ELSE")) {
    auto e = expr();
    if (!e) return e;
    c.else_result = std::move(*e);
  }
  if (auto r = expect_keyword("END"); !r) return std::unexpected(std::move(r).error());
  return build(std::move(c));
}

// The three call spellings differ only in `kind`, and infix() builds the same node for "::". The
// operand ends by itself at AS, which is no operator.
Result<ExprPtr> Parser::cast_expr(node::CastKind kind) {
  index_ += 2;
  auto operand = expr();
  if (!operand) return operand;
  if (auto r = expect_keyword("AS"); !r) return std::unexpected(std::move(r).error());
  auto type = data_type();
  if (!type) return std::unexpected(std::move(type).error());
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return build(node::Cast{kind, std::move(*operand), std::move(*type)});
}

Result<ExprPtr> Parser::extract_expr() {
  index_ += 2;
  // Any word is accepted as the field and kept as written; its meaning is not checked here.
  if (peek().kind != TokenKind::kWord) return expected("date/time field", peek());
  std::string field = next().text;
  if (auto r = expect_keyword("FROM"); !r) return std::unexpected(std::move(r).error());
  auto operand = expr();
  if (!operand) return operand;
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return build(node::Extract{std::move(field), std::move(*operand)});
}

// The field stays empty unless TO is given: CEIL(x) has none, while CEIL(x TO DAY) stores DAY.
Result<ExprPtr> Parser::ceil_floor_expr(bool ceil) {
  index_ += 2;
  auto operand = expr();
  if (!operand) return operand;
  std::optional<std::string> field;
  if (take_keyword("TO")) {
    if (peek().kind != TokenKind::kWord) return expected("date/time field", peek());
    field = next().text;
  }
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return build(node::CeilFloor{ceil, std::move(*operand), std::move(field)});
}

Result<ExprPtr> Parser::position_expr() {
  index_ += 2;
  // With expr() instead, IN would be read as the membership operator, which demands a parenthesis
  // after it and would swallow the separator expected below.
  auto needle = subexpr(kComparisonPrec);  // stop before IN
  if (!needle) return needle;
  if (auto r = expect_keyword("IN"); !r) return std::unexpected(std::move(r).error());
  auto haystack = expr();
  if (!haystack) return haystack;
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return build(node::Position{std::move(*needle), std::move(*haystack)});
}

// Accepts SUBSTRING(x FROM 2 FOR 3) and SUBSTRING(x, 2, 3) into the same fields. Start and length
// are each optional, so SUBSTRING(x FOR 3) leaves `from` null and sets only `for_`.
Result<ExprPtr> Parser::substring_expr() {
  index_ += 2;
  node::Substring s;
  auto operand = expr();
  if (!operand) return operand;
  s.expr = std::move(*operand);
  // Has to be noted before the next step consumes the comma, as nothing else in the node tells the
  // two spellings apart.
  s.comma_form = peek().kind == TokenKind::kComma;
  if (take_keyword("FROM") || take(TokenKind::kComma)) {
    auto from = expr();
    if (!from) return from;
    s.from = std::move(*from);
  }
  // A comma gets here only as the second one, because the first was taken as the start separator.
  if (take_keyword("FOR") || take(TokenKind::kComma)) {
    auto len = expr();
    if (!len) return len;
    s.for_ = std::move(*len);
  }
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return build(std::move(s));
}

// Covers TRIM(x), TRIM('a' FROM x) and both with BOTH, LEADING or TRAILING in front. `where` and
// `what` stay unset when not written.
Result<ExprPtr> Parser::trim_expr() {
  index_ += 2;
  node::Trim t;
  for (const char* where : {"BOTH", "LEADING", "TRAILING"}) {
    if (take_keyword(where)) t.where = where;
  }
  if (t.where && take_keyword("FROM")) {
    // TRIM(LEADING FROM x)
  } else {
    // The role of this first expression is known only from the token after it. In TRIM(BOTH 'a'
    // FROM x), FROM follows, so 'a' becomes `what` and x is read below; in TRIM(x) nothing follows
    // and x is the operand itself.
    auto first = expr();
    if (!first) return first;
    if (take_keyword("FROM")) {
      t.what = std::move(*first);
    } else {
      t.expr = std::move(*first);
    }
  }
  // Still null when a FROM has been consumed, with or without characters before it.
  if (!t.expr) {
    auto operand = expr();
    if (!operand) return operand;
    t.expr = std::move(*operand);
  }
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return build(std::move(t));
}

// PLACING and FROM are required and only FOR may be missing, which leaves `for_` null. None of
// these words is an operator, so each expr() stops in front of the next one.
Result<ExprPtr> Parser::overlay_expr() {
  index_ += 2;
  node::Overlay o;
  auto operand = expr();
  if (!operand) return operand;
  o.expr = std::move(*operand);
  if (auto r = expect_keyword("PLACING"); !r) return std::unexpected(std::move(r).error());
  auto what = expr();
  if (!what) return what;
  o.what = std::move(*what);
  if (auto r = expect_keyword("FROM"); !r) return std::unexpected(std::move(r).error());
  auto from = expr();
  if (!from) return from;
  o.from = std::move(*from);
  if (take_keyword("FOR")) {
    auto len = expr();
    if (!len) return len;
    o.for_ = std::move(*len);
  }
  if (auto r = expect(TokenKind::kRParen, ")"); !r) return std::unexpected(std::move(r).error());
  return build(std::move(o));
}

Result<ExprPtr> Parser::interval_expr() {
  next();
  // prefix() takes the value alone. With expr(), INTERVAL '1' + d would pull the addition into the
  // interval, and the unit would no longer directly follow the value.
  auto value = prefix();
  if (!value) return value;
  std::optional<std::string> field;
  // The unit is optional and kept in the spelling of the input; a word outside this list is left
  // for the caller.
  for (const char* unit : {"YEAR", "MONTH", "WEEK", "DAY", "HOUR", "MINUTE", "SECOND"}) {
    if (peek_keyword(unit)) field = next().text;
  }
  return build(node::Interval{std::move(*value), std::move(field)});
}

// Tries a type name followed by a quoted string, as in DATE '2024-01-01'. If either part is
// missing it returns null rather than an error, since the word may be a column, as in date > x.
Result<ExprPtr> Parser::typed_string() {
  const std::size_t start = index();
  auto type = data_type();
  if (type && peek().kind == TokenKind::kSingleQuotedString) {
    return build(node::TypedString{std::move(*type), next().text});
  }
  // data_type() may have consumed tokens even when it failed. They are given back and its error is
  // dropped, so the caller starts again at the same word.
  rewind(start);
  return ExprPtr();
}

}  // namespace platform::sql::internal
