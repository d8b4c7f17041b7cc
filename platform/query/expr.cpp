/*
 * Builds, prints, compares and rewrites expression trees. An Expr holds a shared pointer to a
 * constant node, a variant with one struct for each form of expression, so a rewrite makes new
 * nodes and leaves the old tree as it was. Each operation on the variant is a visitor struct with
 * one overload per node form, and a new form needs an overload in all four. Children and Rebuild
 * form a pair: both must use the same order of operands.
 */
#include "platform/query/expr.hpp"

#include <arrow/scalar.h>

#include "platform/query/function.hpp"
#include "platform/text/utf8.hpp"

namespace platform::query {

using namespace expr_node;

const char* symbol(Operator op) {
  switch (op) {
    case Operator::kEq:
      return "=";
    case Operator::kNotEq:
      return "!=";
    case Operator::kLt:
      return "<";
    case Operator::kLtEq:
      return "<=";
    case Operator::kGt:
      return ">";
    case Operator::kGtEq:
      return ">=";
    case Operator::kPlus:
      return "+";
    case Operator::kMinus:
      return "-";
    case Operator::kMultiply:
      return "*";
    case Operator::kDivide:
      return "/";
    case Operator::kModulo:
      return "%";
    case Operator::kAnd:
      return "AND";
    case Operator::kOr:
      return "OR";
    case Operator::kStringConcat:
      return "||";
  }
  return "?";
}

bool is_comparison(Operator op) {
  return op == Operator::kEq || op == Operator::kNotEq || op == Operator::kLt ||
         op == Operator::kLtEq || op == Operator::kGt || op == Operator::kGtEq;
}

Expr::Expr(Node node) : node_(std::make_shared<const Node>(std::move(node))) {}
Expr::~Expr() = default;
const Expr::Node& Expr::node() const { return *node_; }

// Null when this is not a literal. The pointer leads into the shared node, so it is valid only
// while some Expr still holds that node; column() works the same way.
const ScalarPtr* Expr::literal() const {
  const auto* l = as<Literal>();
  return l ? &l->value : nullptr;
}

const std::string* Expr::column() const {
  const auto* c = as<Column>();
  return c ? &c->name : nullptr;
}

Expr col(std::string name) { return Column{std::move(name)}; }
Expr lit(ScalarPtr value) { return Literal{std::move(value)}; }
// The C++ argument type picks the Arrow type of the scalar: boolean here, then int64, double and
// string in the overloads below.
Expr lit(bool value) { return lit(std::make_shared<arrow::BooleanScalar>(value)); }
Expr lit(std::int64_t value) { return lit(std::make_shared<arrow::Int64Scalar>(value)); }
Expr lit(double value) { return lit(std::make_shared<arrow::DoubleScalar>(value)); }
Expr lit(std::string value) { return lit(std::make_shared<arrow::StringScalar>(std::move(value))); }
Expr binary(Expr l, Operator op, Expr r) { return Binary{std::move(l), op, std::move(r)}; }
// The trailing underscore is needed because and, or and not are reserved tokens in C++.
Expr and_(Expr l, Expr r) { return binary(std::move(l), Operator::kAnd, std::move(r)); }
Expr or_(Expr l, Expr r) { return binary(std::move(l), Operator::kOr, std::move(r)); }
Expr not_(Expr e) { return Not{std::move(e)}; }
Expr negative(Expr e) { return Negative{std::move(e)}; }
Expr test(TestKind kind, Expr e) { return Test{kind, std::move(e)}; }
Expr between(Expr e, bool negated, Expr low, Expr high) {
  return Between{std::move(e), negated, std::move(low), std::move(high)};
}
Expr in_list(Expr e, std::vector<Expr> list, bool negated) {
  return InList{std::move(e), std::move(list), negated};
}
Expr like(bool negated, Expr e, Expr pattern, std::optional<char32_t> escape,
          bool case_insensitive) {
  return Like{negated, std::move(e), std::move(pattern), escape, case_insensitive};
}
Expr cast(Expr e, DataTypePtr type) { return Cast{std::move(e), std::move(type)}; }
Expr get_field(Expr e, std::string name) { return GetField{std::move(e), std::move(name)}; }
Expr call(std::shared_ptr<const ScalarFunction> f, std::vector<Expr> args) {
  return Call{std::move(f), std::move(args)};
}

namespace {

// Binding strength for printing: a higher number binds tighter, and only the order of the numbers
// matters. The default covers the six comparisons, which sit between AND and the additive
// operators, so a = b AND c prints without parentheses.
int precedence(Operator op) {
  switch (op) {
    case Operator::kOr:
      return 5;
    case Operator::kAnd:
      return 10;
    case Operator::kPlus:
    case Operator::kMinus:
    case Operator::kStringConcat:
      return 30;
    case Operator::kMultiply:
    case Operator::kDivide:
    case Operator::kModulo:
      return 40;
    default:
      return 20;
  }
}

// Prints one side of a binary node, adding parentheses only where precedence or grouping calls for
// them. Operands that are not binary print as they are.
std::string operand(const Expr& e, int parent, bool right, Operator parent_op) {
  const auto* b = e.as<Binary>();
  if (!b) return e.to_string();
  const int p = precedence(b->op);
  // For these operators, regrouping equal precedence on the right changes the meaning.
  const bool non_associative = parent_op == Operator::kMinus || parent_op == Operator::kDivide ||
                               parent_op == Operator::kModulo || is_comparison(parent_op);
  // With a, b and c as columns, a sum (30) under a product (40) gives (a + b) * c. At equal
  // precedence the side decides: a - (b - c) keeps its parentheses, while (a - b) - c prints as a
  // - b - c.
  if (p < parent || (right && p == parent && non_associative)) return "(" + e.to_string() + ")";
  return e.to_string();
}

// Used where the surrounding syntax has no entry in precedence(): every binary operand gets
// parentheses, as in NOT (a AND b) or (a + b) IS NULL.
std::string wrapped(const Expr& e) {
  return e.as<Binary>() ? "(" + e.to_string() + ")" : e.to_string();
}

// Each text starts with a space because it is appended directly to the operand.
const char* test_text(TestKind kind) {
  switch (kind) {
    case TestKind::kIsNull:
      return " IS NULL";
    case TestKind::kIsNotNull:
      return " IS NOT NULL";
    case TestKind::kIsTrue:
      return " IS TRUE";
    case TestKind::kIsFalse:
      return " IS FALSE";
    case TestKind::kIsNotTrue:
      return " IS NOT TRUE";
    case TestKind::kIsNotFalse:
      return " IS NOT FALSE";
    case TestKind::kIsUnknown:
      return " IS UNKNOWN";
    case TestKind::kIsNotUnknown:
      return " IS NOT UNKNOWN";
  }
  return "";
}

std::string join(const std::vector<Expr>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i].to_string();
  }
  return out;
}

// Visitor behind to_string(). Nested expressions go back through to_string(), so the text is built
// recursively from the leaves up.
struct Display {
  std::string operator()(const Column& n) const { return n.name; }
  std::string operator()(const Literal& n) const { return display_scalar(*n.value); }
  std::string operator()(const Binary& n) const {
    const int p = precedence(n.op);
    return operand(n.left, p, false, n.op) + " " + symbol(n.op) + " " +
           operand(n.right, p, true, n.op);
  }
  std::string operator()(const Not& n) const { return "NOT " + wrapped(n.expr); }
  // The parentheses are part of the form itself, so a negated operand needs none from its parent:
  // a - (- b).
  std::string operator()(const Negative& n) const { return "(- " + n.expr.to_string() + ")"; }
  std::string operator()(const Test& n) const { return wrapped(n.expr) + test_text(n.kind); }
  std::string operator()(const Between& n) const {
    return wrapped(n.expr) + (n.negated ? " NOT BETWEEN " : " BETWEEN ") + n.low.to_string() +
           " AND " + n.high.to_string();
  }
  // The list is printed in square brackets inside the parentheses: a NOT IN ([b, c]).
  std::string operator()(const InList& n) const {
    return wrapped(n.expr) + (n.negated ? " NOT IN ([" : " IN ([") + join(n.list) + "])";
  }
  std::string operator()(const Like& n) const {
    std::string out = wrapped(n.expr) + (n.negated ? " NOT" : "") +
                      (n.case_insensitive ? " ILIKE " : " LIKE ") + n.pattern.to_string();
    // The escape is a code point, so it is encoded as UTF-8 before it joins the text. Without an
    // escape the clause is left out.
    if (n.escape) {
      std::string c;
      text::append_utf8(c, *n.escape);
      out += " ESCAPE '" + c + "'";
    }
    return out;
  }
  std::string operator()(const Cast& n) const {
    return "CAST(" + n.expr.to_string() + " AS " + type_name(*n.type) + ")";
  }
  std::string operator()(const GetField& n) const { return wrapped(n.expr) + "." + n.name; }
  std::string operator()(const Call& n) const {
    return n.function->name() + "(" + join(n.args) + ")";
  }
};

// Order and duplicates count: [a, b] differs from [b, a] and from [a, b, b].
bool same_list(const std::vector<Expr>& a, const std::vector<Expr>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Visitor behind operator==, which has already checked that both nodes hold the same form. Without
// that check, std::get in o() would throw std::bad_variant_access.
struct Equal {
  const Expr::Node& other;
  template <typename T>
  const T& o() const {
    return std::get<T>(other);
  }
  bool operator()(const Column& n) const { return n.name == o<Column>().name; }
  // Compares the scalars by type and value, not by pointer, so an int64 1 and a double 1 are
  // different literals.
  bool operator()(const Literal& n) const { return n.value->Equals(*o<Literal>().value); }
  bool operator()(const Binary& n) const {
    const auto& b = o<Binary>();
    // Purely structural: a = b and b = a are not equal, although they mean the same.
    return n.op == b.op && n.left == b.left && n.right == b.right;
  }
  bool operator()(const Not& n) const { return n.expr == o<Not>().expr; }
  bool operator()(const Negative& n) const { return n.expr == o<Negative>().expr; }
  bool operator()(const Test& n) const {
    return n.kind == o<Test>().kind && n.expr == o<Test>().expr;
  }
  bool operator()(const Between& n) const {
    const auto& b = o<Between>();
    return n.negated == b.negated && n.expr == b.expr && n.low == b.low && n.high == b.high;
  }
  bool operator()(const InList& n) const {
    const auto& b = o<InList>();
    return n.negated == b.negated && n.expr == b.expr && same_list(n.list, b.list);
  }
  bool operator()(const Like& n) const {
    const auto& b = o<Like>();
    return n.negated == b.negated && n.case_insensitive == b.case_insensitive &&
           n.escape == b.escape && n.expr == b.expr && n.pattern == b.pattern;
  }
  bool operator()(const Cast& n) const {
    return n.type->Equals(*o<Cast>().type) && n.expr == o<Cast>().expr;
  }
  bool operator()(const GetField& n) const {
    return n.name == o<GetField>().name && n.expr == o<GetField>().expr;
  }
  bool operator()(const Call& n) const {
    const auto& b = o<Call>();
    // Functions are matched by name, so two separate function objects with one name count as the
    // same function.
    return n.function->name() == b.function->name() && same_list(n.args, b.args);
  }
};

// Lists the direct operands in the order that Rebuild reads them back. The copies are cheap
// handles that share the nodes.
struct Children {
  std::vector<Expr> operator()(const Column&) const { return {}; }
  std::vector<Expr> operator()(const Literal&) const { return {}; }
  std::vector<Expr> operator()(const Binary& n) const { return {n.left, n.right}; }
  std::vector<Expr> operator()(const Not& n) const { return {n.expr}; }
  std::vector<Expr> operator()(const Negative& n) const { return {n.expr}; }
  std::vector<Expr> operator()(const Test& n) const { return {n.expr}; }
  std::vector<Expr> operator()(const Between& n) const { return {n.expr, n.low, n.high}; }
  std::vector<Expr> operator()(const InList& n) const {
    // The tested expression comes first and the list items follow, so a list of two items gives
    // three children.
    std::vector<Expr> out{n.expr};
    out.insert(out.end(), n.list.begin(), n.list.end());
    return out;
  }
  std::vector<Expr> operator()(const Like& n) const { return {n.expr, n.pattern}; }
  std::vector<Expr> operator()(const Cast& n) const { return {n.expr}; }
  std::vector<Expr> operator()(const GetField& n) const { return {n.expr}; }
  std::vector<Expr> operator()(const Call& n) const { return n.args; }
};

// Makes a node of the same form from the operands in c, keeping what is not an operand, such as
// the operator, negation, type or name. The indexes are not checked, so c must have at least as
// many entries as Children returns for the node. Leaves ignore c and return themselves.
struct Rebuild {
  std::vector<Expr>& c;
  Expr operator()(const Column& n) const { return n; }
  Expr operator()(const Literal& n) const { return n; }
  Expr operator()(const Binary& n) const { return Binary{c[0], n.op, c[1]}; }
  Expr operator()(const Not&) const { return Not{c[0]}; }
  Expr operator()(const Negative&) const { return Negative{c[0]}; }
  Expr operator()(const Test& n) const { return Test{n.kind, c[0]}; }
  Expr operator()(const Between& n) const { return Between{c[0], n.negated, c[1], c[2]}; }
  Expr operator()(const InList& n) const {
    // Skips c[0], the tested expression; the rest becomes the list, whose length may differ from
    // the old one.
    return InList{c[0], std::vector<Expr>(c.begin() + 1, c.end()), n.negated};
  }
  Expr operator()(const Like& n) const {
    return Like{n.negated, c[0], c[1], n.escape, n.case_insensitive};
  }
  Expr operator()(const Cast& n) const { return Cast{c[0], n.type}; }
  Expr operator()(const GetField& n) const { return GetField{c[0], n.name}; }
  // The whole vector becomes the arguments, so their number may change too.
  Expr operator()(const Call& n) const { return Call{n.function, c}; }
};

}  // namespace

std::string Expr::to_string() const { return std::visit(Display{}, *node_); }

// Compares trees, not texts: a + (b + c) and (a + b) + c both print as a + b + c but are unequal.
bool Expr::operator==(const Expr& other) const {
  // A shared node settles the answer without walking the subtree, which helps when a rewrite has
  // kept most of a tree.
  if (node_ == other.node_) return true;
  if (node_->index() != other.node_->index()) return false;
  return std::visit(Equal{*other.node_}, *node_);
}

std::vector<Expr> children(const Expr& e) { return std::visit(Children{}, e.node()); }

Expr with_children(const Expr& e, std::vector<Expr> new_children) {
  // Rebuild refers to the local parameter, which outlives the visit.
  return std::visit(Rebuild{new_children}, e.node());
}

// Depth-first search that stops at the first column. It is false for a tree of literals and for a
// call without arguments.
bool has_columns(const Expr& e) {
  if (e.as<Column>()) return true;
  for (const auto& c : children(e)) {
    if (has_columns(c)) return true;
  }
  return false;
}

}  // namespace platform::query
