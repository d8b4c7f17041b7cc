// Queries: SELECT with FROM, joins, WHERE, GROUP BY and HAVING; set operations; VALUES; ORDER BY,
// LIMIT and OFFSET.

#include <cctype>

#include "platform/sql/parser_internal.hpp"

namespace platform::sql::internal {

namespace {

// Passes an error on from one Result type to another. It moves the error out of `r`, so `r` must
// hold one and should not be read afterwards.
template <typename T>
std::unexpected<ParserError> fail(Result<T>& r) {
  return std::unexpected(std::move(r).error());
}

// The join keyword sequence at the cursor ("JOIN", "LEFT JOIN", ...), consumed, or empty.
std::string take_join(Parser& p) {
  if (p.take_keyword("JOIN")) return "JOIN";
  if (p.peek_keyword("INNER") && p.peek_keyword("JOIN", 1)) {
    // A forward skip over the two words just peeked at.
    p.rewind(p.index() + 2);
    return "INNER JOIN";
  }
  if (p.peek_keyword("CROSS") && p.peek_keyword("JOIN", 1)) {
    p.rewind(p.index() + 2);
    return "CROSS JOIN";
  }
  for (const char* side : {"LEFT", "RIGHT", "FULL"}) {
    if (!p.peek_keyword(side)) continue;
    // OUTER shifts the place of JOIN by one: LEFT JOIN has it at offset 1 and consumes two tokens,
    // LEFT OUTER JOIN at offset 2 and consumes three.
    const bool outer = p.peek_keyword("OUTER", 1);
    // Nothing has been consumed yet, so a side word without JOIN stays for the caller.
    if (!p.peek_keyword("JOIN", outer ? 2 : 1)) return {};
    p.rewind(p.index() + (outer ? 3 : 2));
    return std::string(side) + (outer ? " OUTER JOIN" : " JOIN");
  }
  return {};
}

// Strength of the set operator at the cursor, on a scale of its own apart from the expression
// strengths; 0 means there is none. INTERSECT binds tighter than UNION and EXCEPT.
int set_precedence(const Parser& p) {
  if (p.peek_keyword("UNION") || p.peek_keyword("EXCEPT")) return 10;
  if (p.peek_keyword("INTERSECT")) return 20;
  return 0;
}

}  // namespace

// Accepts any word, reserved ones included, and keeps its quote character. Callers for whom a
// keyword would end the clause must ask is_reserved() first.
Result<Ident> Parser::identifier() {
  const Token& t = peek();
  if (t.kind != TokenKind::kWord) return expected("identifier", t);
  next();
  return Ident{t.text, t.quote};
}

// Reads one or more parts joined by periods: a.b.c gives three. A period commits to another part,
// so a name ending in one is an error.
Result<ObjectName> Parser::object_name() {
  ObjectName name;
  do {
    auto part = identifier();
    if (!part) return std::unexpected(std::move(part).error());
    name.parts.push_back(std::move(*part));
  } while (take(TokenKind::kPeriod));
  return name;
}

// Reads a set expression and then the clauses that apply to all of it: in a UNION with ORDER BY at
// the end, the order belongs to the union, not to its last SELECT. The guard is needed because
// subqueries lead back here recursively.
Result<std::unique_ptr<Query>> Parser::query() {
  DepthGuard guard(*this);
  if (guard.exceeded()) {
    return std::unexpected(
        ParserError::recursion_limit(peek().location.line, peek().location.column));
  }
  auto q = std::make_unique<Query>();
  auto body = set_expr(0);
  if (!body) return fail(body);
  q->body = std::move(*body);
  // Without BY the word is left unread.
  if (peek_keyword("ORDER") && peek_keyword("BY", 1)) {
    index_ += 2;
    do {
      OrderByExpr item;
      auto e = expr();
      if (!e) return fail(e);
      item.expr = std::move(*e);
      if (take_keyword("ASC"))
        item.asc = true;
      else if (take_keyword("DESC"))
        item.asc = false;
      if (take_keyword("NULLS")) {
        if (take_keyword("FIRST"))
          item.nulls_first = true;
        else if (take_keyword("LAST"))
          item.nulls_first = false;
        else
          return expected("FIRST or LAST after NULLS", peek());
      }
      q->order_by.push_back(std::move(item));
    } while (take(TokenKind::kComma));
  }
  // Two rounds allow LIMIT and OFFSET in either order: LIMIT 10 OFFSET 5 sets the limit in the
  // first and the offset in the second, and the reverse works too.
  for (int i = 0; i < 2; ++i) {
    if (!q->limit && take_keyword("LIMIT")) {
      // LIMIT ALL means no limit, so the field stays null. It uses up one round, which still
      // leaves one for OFFSET.
      if (take_keyword("ALL")) continue;
      auto e = expr();
      if (!e) return fail(e);
      q->limit = std::move(*e);
    } else if (!q->offset && take_keyword("OFFSET")) {
      auto e = expr();
      if (!e) return fail(e);
      q->offset = std::move(*e);
      // ROWS or ROW may follow the count and changes nothing, so the result is ignored.
      if (!take_keyword("ROWS")) take_keyword("ROW");
    }
  }
  return q;
}

// Reads operands joined by set operators stronger than `precedence`. In a UNION b INTERSECT c, the
// right side is read at 10, sees INTERSECT at 20 and becomes (b INTERSECT c).
Result<std::unique_ptr<SetExpr>> Parser::set_expr(int precedence) {
  auto left = set_primary();
  if (!left) return left;
  while (true) {
    const int p = set_precedence(*this);
    // Stopping at equal strength groups to the left: a UNION b EXCEPT c becomes (a UNION b) EXCEPT
    // c.
    if (p == 0 || p <= precedence) return left;
    std::string op = next().text;
    // Upper case makes the stored operator independent of how the input spelled it; the
    // quantifier, if any, is appended to the same string.
    for (auto& c : op) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (take_keyword("ALL"))
      op += " ALL";
    else if (take_keyword("DISTINCT"))
      op += " DISTINCT";
    auto right = set_expr(p);
    if (!right) return right;
    auto combined = std::make_unique<SetExpr>();
    combined->body = SetOperation{std::move(op), std::move(*left), std::move(*right)};
    left = std::move(combined);
  }
}

Result<std::unique_ptr<SetExpr>> Parser::set_primary() {
  auto out = std::make_unique<SetExpr>();
  if (peek_keyword("SELECT")) {
    auto s = select();
    if (!s) return fail(s);
    out->body = std::move(*s);
    return out;
  }
  if (take(TokenKind::kLParen)) {
    // The parentheses hold a whole query, so this operand can carry its own ORDER BY and LIMIT.
    auto q = query();
    if (!q) return fail(q);
    if (auto r = expect(TokenKind::kRParen, ")"); !r) return fail(r);
    out->body = std::move(*q);
    return out;
  }
  if (take_keyword("VALUES")) {
    Values values;
    do {
      if (auto r = expect(TokenKind::kLParen, "("); !r) return fail(r);
      auto row = expr_list(TokenKind::kRParen);
      if (!row) return fail(row);
      values.rows.push_back(std::move(*row));
    } while (take(TokenKind::kComma));
    out->body = std::move(values);
    return out;
  }
  return expected("SELECT, VALUES, or a subquery in the query body", peek());
}

Result<SelectItem> Parser::select_item() {
  SelectItem item;
  // A leading star cannot be a multiplication, so it is taken before expr() runs.
  if (take(TokenKind::kMul)) {
    item.kind = SelectItem::Kind::kWildcard;
    return item;
  }
  auto e = expr();
  if (!e) return fail(e);
  // A form such as t.* comes back from expr() as a node; it is turned into an item kind here and
  // returns before an alias is looked for.
  if (const auto* q = (*e)->as<node::QualifiedWildcard>()) {
    item.kind = SelectItem::Kind::kQualifiedWildcard;
    item.qualifier = q->name;
    return item;
  }
  item.expr = std::move(*e);
  const bool explicit_alias = take_keyword("AS");
  // Without AS, a word counts as an alias only if it is not reserved; otherwise FROM in SELECT a
  // FROM t would name the column. After AS, any word is accepted.
  if (explicit_alias || (peek().kind == TokenKind::kWord && !is_reserved(peek()))) {
    auto alias = identifier();
    if (!alias) return fail(alias);
    item.kind = SelectItem::Kind::kExprWithAlias;
    item.alias = std::move(*alias);
  }
  return item;
}

// Reads one source, which is either a query in parentheses or a name, so just one of `subquery`
// and `name` is filled.
Result<TableFactor> Parser::table_factor() {
  TableFactor t;
  if (take(TokenKind::kLParen)) {
    auto q = query();
    if (!q) return fail(q);
    if (auto r = expect(TokenKind::kRParen, ")"); !r) return fail(r);
    t.subquery = std::move(*q);
  } else {
    auto name = object_name();
    if (!name) return fail(name);
    t.name = std::move(*name);
  }
  const bool explicit_alias = take_keyword("AS");
  // OUTER and NATURAL are excluded by name in addition to the reserved words, so that neither is
  // taken as an implicit alias.
  if (explicit_alias || (peek().kind == TokenKind::kWord && !is_reserved(peek()) &&
                         !peek_keyword("OUTER") && !peek_keyword("NATURAL"))) {
    auto alias = identifier();
    if (!alias) return fail(alias);
    t.alias = std::move(*alias);
  }
  return t;
}

// Collects joins into a flat list in written order, next to the first relation. It ends, without
// consuming anything, at the first token that starts no join.
Result<TableWithJoins> Parser::table_with_joins() {
  TableWithJoins out;
  auto relation = table_factor();
  if (!relation) return fail(relation);
  out.relation = std::move(*relation);
  while (true) {
    std::string kind = take_join(*this);
    if (kind.empty()) return out;
    Join join;
    join.kind = std::move(kind);
    auto factor = table_factor();
    if (!factor) return fail(factor);
    join.relation = std::move(*factor);
    // A join keeps at most one of ON and USING. The ON expression ends before a following JOIN,
    // since that word has no operator strength.
    if (take_keyword("ON")) {
      auto on = expr();
      if (!on) return fail(on);
      join.on = std::move(*on);
    } else if (take_keyword("USING")) {
      if (auto r = expect(TokenKind::kLParen, "("); !r) return fail(r);
      do {
        auto col = identifier();
        if (!col) return fail(col);
        join.using_columns.push_back(std::move(*col));
      } while (take(TokenKind::kComma));
      if (auto r = expect(TokenKind::kRParen, ")"); !r) return fail(r);
    }
    out.joins.push_back(std::move(join));
  }
}

// The caller has seen SELECT. Clauses are tried once each in a fixed order, so one that comes out
// of place stays unread and is left to the caller.
Result<Select> Parser::select() {
  next();  // SELECT
  Select s;
  s.distinct = take_keyword("DISTINCT");
  // ALL is the default, so it is consumed and leaves no trace in the tree.
  if (!s.distinct) take_keyword("ALL");
  do {
    auto item = select_item();
    if (!item) return fail(item);
    s.projection.push_back(std::move(*item));
  } while (take(TokenKind::kComma));
  if (take_keyword("FROM")) {
    do {
      auto t = table_with_joins();
      if (!t) return fail(t);
      s.from.push_back(std::move(*t));
    } while (take(TokenKind::kComma));
  }
  if (take_keyword("WHERE")) {
    auto w = expr();
    if (!w) return fail(w);
    s.selection = std::move(*w);
  }
  if (peek_keyword("GROUP") && peek_keyword("BY", 1)) {
    index_ += 2;
    do {
      auto g = expr();
      if (!g) return fail(g);
      s.group_by.push_back(std::move(*g));
    } while (take(TokenKind::kComma));
  }
  if (take_keyword("HAVING")) {
    auto h = expr();
    if (!h) return fail(h);
    s.having = std::move(*h);
  }
  return s;
}

}  // namespace platform::sql::internal
