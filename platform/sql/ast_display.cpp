// SQL text of parsed expressions and queries.

#include <string>

#include "platform/sql/ast.hpp"
#include "platform/sql/query.hpp"
#include "platform/sql/token.hpp"

namespace platform::sql {

namespace {

// Renders the items in order with sep between them; an empty list gives an empty string. The
// entries must not be null.
std::string join(const std::vector<ExprPtr>& items, const char* sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i]->to_sql();
  }
  return out;
}

// The trailing blank belongs to the word, so callers can put the result straight before the next
// keyword and get no stray blank when nothing is negated.
std::string not_(bool negated) { return negated ? "NOT " : ""; }

// The texts start with a blank because they are appended directly to the operand.
const char* is_text(node::IsKind kind) {
  switch (kind) {
    case node::IsKind::kTrue:
      return " IS TRUE";
    case node::IsKind::kNotTrue:
      return " IS NOT TRUE";
    case node::IsKind::kFalse:
      return " IS FALSE";
    case node::IsKind::kNotFalse:
      return " IS NOT FALSE";
    case node::IsKind::kNull:
      return " IS NULL";
    case node::IsKind::kNotNull:
      return " IS NOT NULL";
    case node::IsKind::kUnknown:
      return " IS UNKNOWN";
    case node::IsKind::kNotUnknown:
      return " IS NOT UNKNOWN";
  }
  return "";
}

const char* cast_name(node::CastKind kind) {
  switch (kind) {
    case node::CastKind::kTryCast:
      return "TRY_CAST";
    case node::CastKind::kSafeCast:
      return "SAFE_CAST";
    // kDoubleColon would land here too, but the Cast renderer deals with that form before it asks
    // for a name.
    default:
      return "CAST";
  }
}

// Has one overload per alternative of Expr::Node and no catch-all, so a node type added without an
// overload here fails to compile. Children are rendered through their own to_sql, which comes back
// to this visitor.
struct Render {
  std::string operator()(const node::Identifier& n) const { return n.ident.to_sql(); }
  std::string operator()(const node::CompoundIdentifier& n) const {
    // Copies the parts into an ObjectName to reuse its dotted form.
    return ObjectName{n.parts}.to_sql();
  }
  std::string operator()(const node::Literal& n) const { return n.value.to_sql(); }
  std::string operator()(const node::TypedString& n) const {
    return n.type.to_sql() + " " + quote_text(n.value, '\'');
  }
  // No parentheses are added for precedence; they come from Nested nodes. A tree built by hand
  // needs a Nested around the sum to print "(a + b) * c" rather than "a + b * c".
  std::string operator()(const node::BinaryOp& n) const {
    return n.left->to_sql() + " " + symbol(n.op) + " " + n.right->to_sql();
  }
  std::string operator()(const node::UnaryOp& n) const {
    switch (n.op) {
      case UnaryOperator::kNot:
        return "NOT " + n.expr->to_sql();
      case UnaryOperator::kMinus:
        return "-" + n.expr->to_sql();
      case UnaryOperator::kPlus:
        return "+" + n.expr->to_sql();
      case UnaryOperator::kBitwiseNot:
        return "~" + n.expr->to_sql();
    }
    return n.expr->to_sql();
  }
  std::string operator()(const node::Nested& n) const { return "(" + n.expr->to_sql() + ")"; }
  std::string operator()(const node::Is& n) const { return n.expr->to_sql() + is_text(n.kind); }
  std::string operator()(const node::IsDistinctFrom& n) const {
    return n.left->to_sql() + " IS " + not_(n.negated) + "DISTINCT FROM " + n.right->to_sql();
  }
  std::string operator()(const node::InList& n) const {
    return n.expr->to_sql() + " " + not_(n.negated) + "IN (" + join(n.list) + ")";
  }
  std::string operator()(const node::InSubquery& n) const {
    return n.expr->to_sql() + " " + not_(n.negated) + "IN (" + n.subquery->to_sql() + ")";
  }
  std::string operator()(const node::Between& n) const {
    return n.expr->to_sql() + " " + not_(n.negated) + "BETWEEN " + n.low->to_sql() + " AND " +
           n.high->to_sql();
  }
  std::string operator()(const node::Like& n) const {
    const char* op = n.kind == node::LikeKind::kLike    ? "LIKE "
                     : n.kind == node::LikeKind::kILike ? "ILIKE "
                                                        : "SIMILAR TO ";
    // A negated kLike with an escape gives "a NOT LIKE 'x!%' ESCAPE '!'".
    std::string out = n.expr->to_sql() + " " + not_(n.negated) + op + n.pattern->to_sql();
    if (n.escape) out += " ESCAPE " + quote_text(*n.escape, '\'');
    return out;
  }
  std::string operator()(const node::RLike& n) const {
    return n.expr->to_sql() + " " + not_(n.negated) + (n.regexp ? "REGEXP " : "RLIKE ") +
           n.pattern->to_sql();
  }
  std::string operator()(const node::AnyAll& n) const {
    // A Subquery node prints its own parentheses, so its query is rendered directly to get "a =
    // ANY(SELECT 1)" and not "a = ANY((SELECT 1))". Other right sides render as they are.
    const auto* sub = n.right->as<node::Subquery>();
    return n.left->to_sql() + " " + symbol(n.op) + (n.all ? " ALL(" : " ANY(") +
           (sub ? sub->query->to_sql() : n.right->to_sql()) + ")";
  }
  std::string operator()(const node::Cast& n) const {
    if (n.kind == node::CastKind::kDoubleColon) return n.expr->to_sql() + "::" + n.type.to_sql();
    return std::string(cast_name(n.kind)) + "(" + n.expr->to_sql() + " AS " + n.type.to_sql() + ")";
  }
  std::string operator()(const node::AtTimeZone& n) const {
    return n.timestamp->to_sql() + " AT TIME ZONE " + n.time_zone->to_sql();
  }
  std::string operator()(const node::Extract& n) const {
    return "EXTRACT(" + n.field + " FROM " + n.expr->to_sql() + ")";
  }
  std::string operator()(const node::CeilFloor& n) const {
    std::string out = (n.ceil ? "CEIL(" : "FLOOR(") + n.expr->to_sql();
    if (n.field) out += " TO " + *n.field;
    return out + ")";
  }
  std::string operator()(const node::Position& n) const {
    return "POSITION(" + n.expr->to_sql() + " IN " + n.in->to_sql() + ")";
  }
  std::string operator()(const node::Substring& n) const {
    std::string out = "SUBSTRING(" + n.expr->to_sql();
    // Either part may be absent. With from 2 and for_ 3, the comma form gives "SUBSTRING(a, 2, 3)"
    // and the other "SUBSTRING(a FROM 2 FOR 3)".
    if (n.comma_form) {
      if (n.from) out += ", " + n.from->to_sql();
      if (n.for_) out += ", " + n.for_->to_sql();
    } else {
      if (n.from) out += " FROM " + n.from->to_sql();
      if (n.for_) out += " FOR " + n.for_->to_sql();
    }
    return out + ")";
  }
  std::string operator()(const node::Trim& n) const {
    std::string out = "TRIM(";
    // With both parts set this gives "TRIM(BOTH 'x' FROM a)"; without what, the FROM goes as well:
    // "TRIM(BOTH a)".
    if (n.where) out += *n.where + " ";
    if (n.what) out += n.what->to_sql() + " FROM ";
    return out + n.expr->to_sql() + ")";
  }
  std::string operator()(const node::Overlay& n) const {
    // Of the four parts only for_ may be null; the others are dereferenced here.
    std::string out = "OVERLAY(" + n.expr->to_sql() + " PLACING " + n.what->to_sql() + " FROM " +
                      n.from->to_sql();
    if (n.for_) out += " FOR " + n.for_->to_sql();
    return out + ")";
  }
  std::string operator()(const node::Collate& n) const {
    return n.expr->to_sql() + " COLLATE " + n.collation.to_sql();
  }
  std::string operator()(const node::Function& n) const {
    std::string out = n.name.to_sql() + "(" + (n.distinct ? "DISTINCT " : "");
    for (std::size_t i = 0; i < n.args.size(); ++i) {
      if (i > 0) out += ", ";
      out += n.args[i].to_sql();
    }
    out += ")";
    // The filter stands after the closing parenthesis of the call: "count(DISTINCT a) FILTER
    // (WHERE b)".
    if (n.filter) out += " FILTER (WHERE " + n.filter->to_sql() + ")";
    return out;
  }
  std::string operator()(const node::Case& n) const {
    std::string out = "CASE";
    // Without an operand the conditions stand alone: "CASE WHEN a THEN 1 ELSE 2 END".
    if (n.operand) out += " " + n.operand->to_sql();
    // conditions and results are parallel lists, so results needs an entry for every condition.
    for (std::size_t i = 0; i < n.conditions.size(); ++i) {
      out += " WHEN " + n.conditions[i]->to_sql() + " THEN " + n.results[i]->to_sql();
    }
    if (n.else_result) out += " ELSE " + n.else_result->to_sql();
    return out + " END";
  }
  std::string operator()(const node::Exists& n) const {
    return not_(n.negated) + "EXISTS (" + n.subquery->to_sql() + ")";
  }
  // Query::to_sql puts no parentheses around itself; the place that embeds a query supplies them.
  std::string operator()(const node::Subquery& n) const { return "(" + n.query->to_sql() + ")"; }
  std::string operator()(const node::Tuple& n) const { return "(" + join(n.items) + ")"; }
  std::string operator()(const node::Array& n) const {
    // named tells "ARRAY[1, 2]" from "[1, 2]".
    return std::string(n.named ? "ARRAY[" : "[") + join(n.items) + "]";
  }
  std::string operator()(const node::Subscript& n) const {
    return n.expr->to_sql() + "[" + n.index->to_sql() + "]";
  }
  std::string operator()(const node::JsonAccess& n) const {
    return n.left->to_sql() + " " + n.op + " " + n.right->to_sql();
  }
  std::string operator()(const node::Interval& n) const {
    std::string out = "INTERVAL " + n.value->to_sql();
    // The field follows the value without a comma, as in "INTERVAL '1' DAY".
    if (n.leading_field) out += " " + *n.leading_field;
    return out;
  }
  std::string operator()(const node::Wildcard&) const { return "*"; }
  std::string operator()(const node::QualifiedWildcard& n) const { return n.name.to_sql() + ".*"; }
};

std::string render_factor(const TableFactor& t) {
  // When subquery is set, name is not used: "(SELECT 1) AS t".
  std::string out = t.subquery ? "(" + t.subquery->to_sql() + ")" : t.name.to_sql();
  if (t.alias) out += " AS " + t.alias->to_sql();
  return out;
}

std::string render_from(const TableWithJoins& t) {
  std::string out = render_factor(t.relation);
  for (const auto& j : t.joins) {
    // kind holds the join's keywords as text and is printed unchanged.
    out += " " + j.kind + " " + render_factor(j.relation);
    if (j.on) out += " ON " + j.on->to_sql();
    if (!j.using_columns.empty()) {
      out += " USING(";
      for (std::size_t i = 0; i < j.using_columns.size(); ++i) {
        if (i > 0) out += ", ";
        out += j.using_columns[i].to_sql();
      }
      out += ")";
    }
  }
  return out;
}

std::string render_item(const SelectItem& item) {
  switch (item.kind) {
    case SelectItem::Kind::kUnnamedExpr:
      return item.expr->to_sql();
    case SelectItem::Kind::kExprWithAlias:
      return item.expr->to_sql() + " AS " + item.alias.to_sql();
    case SelectItem::Kind::kQualifiedWildcard:
      return item.qualifier.to_sql() + ".*";
    case SelectItem::Kind::kWildcard:
      return "*";
  }
  return "";
}

std::string render_select(const Select& s) {
  std::string out = s.distinct ? "SELECT DISTINCT " : "SELECT ";
  for (std::size_t i = 0; i < s.projection.size(); ++i) {
    if (i > 0) out += ", ";
    out += render_item(s.projection[i]);
  }
  for (std::size_t i = 0; i < s.from.size(); ++i) {
    // The first table opens the clause and later ones follow after a comma. With no tables there
    // is no FROM, as in "SELECT 1".
    out += i == 0 ? " FROM " : ", ";
    out += render_from(s.from[i]);
  }
  // SQL fixes the order of these clauses, so a new one has to go in at its place in the grammar.
  if (s.selection) out += " WHERE " + s.selection->to_sql();
  if (!s.group_by.empty()) out += " GROUP BY " + join(s.group_by);
  if (s.having) out += " HAVING " + s.having->to_sql();
  return out;
}

// Declared ahead because RenderSet and render_set call each other.
std::string render_set(const SetExpr& set);

struct RenderSet {
  std::string operator()(const Select& s) const { return render_select(s); }
  // The parentheses keep the inner query's ORDER BY and LIMIT apart from those of the query around
  // it.
  std::string operator()(const std::unique_ptr<Query>& q) const { return "(" + q->to_sql() + ")"; }
  std::string operator()(const SetOperation& op) const {
    // The operands get no parentheses here, so grouping shows only where an operand is itself a
    // Query.
    return render_set(*op.left) + " " + op.op + " " + render_set(*op.right);
  }
  std::string operator()(const Values& v) const {
    std::string out = "VALUES ";
    for (std::size_t i = 0; i < v.rows.size(); ++i) {
      if (i > 0) out += ", ";
      // Two rows of two values give "VALUES (1, 2), (3, 4)".
      out += "(" + join(v.rows[i]) + ")";
    }
    return out;
  }
};

std::string render_set(const SetExpr& set) { return std::visit(RenderSet{}, set.body); }

}  // namespace

std::string Expr::to_sql() const { return std::visit(Render{}, node); }

std::string Query::to_sql() const {
  // Without a body the text starts empty, and the clauses below are still appended.
  std::string out = body ? render_set(*body) : std::string();
  for (std::size_t i = 0; i < order_by.size(); ++i) {
    out += i == 0 ? " ORDER BY " : ", ";
    out += order_by[i].expr->to_sql();
    // An unset asc prints nothing, so a plain "a" stays distinct from "a ASC". With both flags set
    // to false the item reads "a DESC NULLS LAST".
    if (order_by[i].asc) out += *order_by[i].asc ? " ASC" : " DESC";
    if (order_by[i].nulls_first) out += *order_by[i].nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }
  // The two are independent, so an offset without a limit is printed alone.
  if (limit) out += " LIMIT " + limit->to_sql();
  if (offset) out += " OFFSET " + offset->to_sql();
  return out;
}

}  // namespace platform::sql
