/*
 * Computes the depth of an expression node when it is built, and turns names, literals, operators
 * and call arguments into text. The Expr constructor visits its node with ChildDepth, which reads
 * the depth already stored in the children, so no subtree is walked again. The to_sql and symbol
 * functions supply pieces from which whole expressions are rendered, while the debug functions
 * give a structural form.
 */
#include "platform/sql/ast.hpp"

#include <algorithm>

#include "platform/sql/query.hpp"
#include "platform/sql/token.hpp"
#include "platform/text/quote.hpp"

namespace platform::sql {

namespace {

// A null pointer stands for an absent optional child and counts as 0.
std::uint32_t depth_of(const ExprPtr& e) { return e ? e->depth : 0; }

std::uint32_t depth_of(const std::vector<ExprPtr>& list) {
  std::uint32_t d = 0;
  for (const auto& e : list) d = std::max(d, depth_of(e));
  return d;
}

template <typename... Ts>
std::uint32_t deepest(const Ts&... parts) {
  // The leading zero fixes the element type and keeps the call valid for an empty pack. Arguments
  // may mix single children and lists of them.
  return std::max({std::uint32_t{0}, depth_of(parts)...});
}

struct ChildDepth {
  // Catches the forms without an overload below: leaves such as Identifier and Literal, but also
  // Exists and Subquery. A new node with child expressions needs its own overload, or it silently
  // counts as a leaf.
  template <typename T>
  std::uint32_t operator()(const T&) const {
    return 0;
  }
  std::uint32_t operator()(const node::BinaryOp& n) const { return deepest(n.left, n.right); }
  std::uint32_t operator()(const node::UnaryOp& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::Nested& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::Is& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::IsDistinctFrom& n) const { return deepest(n.left, n.right); }
  std::uint32_t operator()(const node::InList& n) const { return deepest(n.expr, n.list); }
  // The subquery is left out, so its nesting adds nothing to the depth of the outer expression.
  std::uint32_t operator()(const node::InSubquery& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::Between& n) const { return deepest(n.expr, n.low, n.high); }
  std::uint32_t operator()(const node::Like& n) const { return deepest(n.expr, n.pattern); }
  std::uint32_t operator()(const node::RLike& n) const { return deepest(n.expr, n.pattern); }
  std::uint32_t operator()(const node::AnyAll& n) const { return deepest(n.left, n.right); }
  std::uint32_t operator()(const node::Cast& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::AtTimeZone& n) const {
    return deepest(n.timestamp, n.time_zone);
  }
  std::uint32_t operator()(const node::Extract& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::CeilFloor& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::Position& n) const { return deepest(n.expr, n.in); }
  std::uint32_t operator()(const node::Substring& n) const {
    return deepest(n.expr, n.from, n.for_);
  }
  std::uint32_t operator()(const node::Trim& n) const { return deepest(n.what, n.expr); }
  std::uint32_t operator()(const node::Overlay& n) const {
    return deepest(n.expr, n.what, n.from, n.for_);
  }
  std::uint32_t operator()(const node::Collate& n) const { return deepest(n.expr); }
  std::uint32_t operator()(const node::Function& n) const {
    // Arguments are structs rather than ExprPtr, so they are looped over by hand. One without an
    // expr, such as a wildcard, counts as 0.
    std::uint32_t d = deepest(n.filter);
    for (const auto& a : n.args) d = std::max(d, depth_of(a.expr));
    return d;
  }
  std::uint32_t operator()(const node::Case& n) const {
    return deepest(n.operand, n.conditions, n.results, n.else_result);
  }
  std::uint32_t operator()(const node::Tuple& n) const { return deepest(n.items); }
  std::uint32_t operator()(const node::Array& n) const { return deepest(n.items); }
  std::uint32_t operator()(const node::Subscript& n) const { return deepest(n.expr, n.index); }
  std::uint32_t operator()(const node::JsonAccess& n) const { return deepest(n.left, n.right); }
  std::uint32_t operator()(const node::Interval& n) const { return deepest(n.value); }
};

}  // namespace

// For "(a + b) * c", a and b have depth 1, the sum 2, the Nested around it 3 and the product 4.
// The depth is taken once, here; a later change to node does not update it.
Expr::Expr(Node n) : node(std::move(n)) { depth = 1 + std::visit(ChildDepth{}, node); }
// Defined in this file, where query.hpp is included, because destroying or moving a node needs the
// complete Query type behind its unique_ptr.
Expr::~Expr() = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;

std::string Ident::to_sql() const { return quote == 0 ? value : quote_text(value, quote); }

std::string Ident::debug() const {
  std::string q = "None";
  if (quote != 0) {
    std::string c;
    c.push_back(static_cast<char>(quote));
    q = "Some('" + c + "')";
  }
  return "Ident { value: " + text::debug_quoted(value) + ", quote_style: " + q + " }";
}

std::string ObjectName::to_sql() const {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ".";
    out += parts[i].to_sql();
  }
  return out;
}

std::string Value::to_sql() const {
  switch (kind) {
    case Kind::kNumber:
    case Kind::kPlaceholder:
      return text;
    case Kind::kSingleQuotedString:
      return quote_text(text, '\'');
    case Kind::kDoubleQuotedString:
      return quote_text(text, '"');
    case Kind::kNationalString:
      return "N" + quote_text(text, '\'');
    case Kind::kEscapedString: {
      std::string escaped;
      // Backslashes are doubled: the content a\b becomes a\\b before it is quoted. Other
      // characters are passed to quote_text unchanged.
      for (char c : text) {
        if (c == '\\') escaped += '\\';
        escaped += c;
      }
      return "E" + quote_text(escaped, '\'');
    }
    case Kind::kHexString:
      return "X" + quote_text(text, '\'');
    case Kind::kByteString:
      return "B" + quote_text(text, '\'');
    case Kind::kRawString:
      return "R" + quote_text(text, '\'');
    case Kind::kDollarQuotedString:
      // Tag "t" with text "x" gives $t$x$t$. The text is copied as it is, without quote_text.
      return "$" + tag + "$" + text + "$" + tag + "$";
    case Kind::kBoolean:
      return boolean ? "true" : "false";
    case Kind::kNull:
      return "NULL";
  }
  // Reached only if kind holds none of the enumerators. The switch has no default, so a compiler
  // can warn when a new kind lacks a case.
  return text;
}

const char* symbol(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::kPlus:
      return "+";
    case BinaryOperator::kMinus:
      return "-";
    case BinaryOperator::kMultiply:
      return "*";
    case BinaryOperator::kDivide:
      return "/";
    case BinaryOperator::kModulo:
      return "%";
    case BinaryOperator::kStringConcat:
      return "||";
    case BinaryOperator::kGt:
      return ">";
    case BinaryOperator::kLt:
      return "<";
    case BinaryOperator::kGtEq:
      return ">=";
    case BinaryOperator::kLtEq:
      return "<=";
    case BinaryOperator::kSpaceship:
      return "<=>";
    case BinaryOperator::kEq:
      return "=";
    case BinaryOperator::kNotEq:
      return "<>";
    case BinaryOperator::kAnd:
      return "AND";
    case BinaryOperator::kOr:
      return "OR";
    case BinaryOperator::kXor:
      return "XOR";
    case BinaryOperator::kBitwiseOr:
      return "|";
    case BinaryOperator::kBitwiseAnd:
      return "&";
    case BinaryOperator::kBitwiseXor:
      return "^";
    case BinaryOperator::kShiftLeft:
      return "<<";
    case BinaryOperator::kShiftRight:
      return ">>";
    case BinaryOperator::kRegexMatch:
      return "~";
    case BinaryOperator::kRegexIMatch:
      return "~*";
    case BinaryOperator::kRegexNotMatch:
      return "!~";
    case BinaryOperator::kRegexNotIMatch:
      return "!~*";
    case BinaryOperator::kIntegerDivide:
      return "DIV";
  }
  return "?";
}

const char* debug_name(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::kPlus:
      return "Plus";
    case UnaryOperator::kMinus:
      return "Minus";
    case UnaryOperator::kNot:
      return "Not";
    case UnaryOperator::kBitwiseNot:
      return "PGBitwiseNot";
  }
  return "?";
}

std::string node::FunctionArg::to_sql() const {
  std::string arg;
  switch (kind) {
    case Kind::kExpr:
      // An argument of this kind must have its expr set.
      arg = expr->to_sql();
      break;
    case Kind::kWildcard:
      arg = "*";
      break;
    case Kind::kQualifiedWildcard:
      arg = qualifier.to_sql() + ".*";
      break;
  }
  // The name goes in front of whichever kind was rendered: "x => 1", but also "x => *".
  return name ? name->to_sql() + " => " + arg : arg;
}

std::string node::FunctionArg::debug() const {
  std::string arg;
  switch (kind) {
    case Kind::kExpr:
      // The expression appears as its SQL text, not as a tree of nodes: "a + 1" gives
      // Unnamed(Expr(a + 1)).
      arg = "Expr(" + expr->to_sql() + ")";
      break;
    case Kind::kWildcard:
      arg = "Wildcard";
      break;
    case Kind::kQualifiedWildcard:
      arg = "QualifiedWildcard(" + qualifier.to_sql() + ")";
      break;
  }
  return name ? "Named { name: " + name->debug() + ", arg: " + arg + " }" : "Unnamed(" + arg + ")";
}

// Null when there is no body or the body has another form, such as VALUES or a set operation. The
// pointer is borrowed and is valid only as long as the query keeps that body.
const Select* Query::select() const { return body ? std::get_if<Select>(&body->body) : nullptr; }

}  // namespace platform::sql
