#pragma once
// Logical expressions: a small immutable tree that keeps every SQL form as its own node (columns,
// literals, binary operators, NOT, negation, the IS tests, BETWEEN, IN lists, LIKE, CAST,
// struct-field access and function calls), so that planners can simplify, coerce and split
// filters on it. It is lowered to arrow::compute::Expression for evaluation (lower.hpp).
//
// `Expr` is a cheap handle on a shared node: copies share the tree; building a changed tree
// makes new nodes for the changed path only.
//
// Display (to_string): columns by name, literals as display_scalar() shows them, binary
// operators between their operands ("age > Int32(30) AND name = Utf8(\"x\")", parentheses where
// an operand binds looser), "NOT x", "(- x)", "x IS NOT NULL", "x BETWEEN a AND b",
// "x IN ([a, b])", "x LIKE p", "CAST(x AS Int32)", "x.field", "f(a, b)".
//
// Thread-safety: immutable; safe to share between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/query/scalar.hpp"
#include "platform/query/stream.hpp"

namespace platform::query {

class ScalarFunction;

enum class Operator : std::uint8_t {
  kEq,
  kNotEq,
  kLt,
  kLtEq,
  kGt,
  kGtEq,
  kPlus,
  kMinus,
  kMultiply,
  kDivide,
  kModulo,
  kAnd,
  kOr,
  kStringConcat,
};

/// "=", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%", "AND", "OR", "||".
const char* symbol(Operator op);
bool is_comparison(Operator op);

enum class TestKind : std::uint8_t {
  kIsNull,
  kIsNotNull,
  kIsTrue,
  kIsFalse,
  kIsNotTrue,
  kIsNotFalse,
  kIsUnknown,
  kIsNotUnknown,
};

class Expr;

namespace expr_node {

struct Column {
  std::string name;
};
struct Literal {
  ScalarPtr value;
};
struct Binary;
struct Not;
struct Negative;
struct Test;
struct Between;
struct InList;
struct Like;
struct Cast;
struct GetField;
struct Call;

}  // namespace expr_node

template <typename T>
inline constexpr bool is_node_kind =
    std::is_same_v<T, expr_node::Column> || std::is_same_v<T, expr_node::Literal> ||
    std::is_same_v<T, expr_node::Binary> || std::is_same_v<T, expr_node::Not> ||
    std::is_same_v<T, expr_node::Negative> || std::is_same_v<T, expr_node::Test> ||
    std::is_same_v<T, expr_node::Between> || std::is_same_v<T, expr_node::InList> ||
    std::is_same_v<T, expr_node::Like> || std::is_same_v<T, expr_node::Cast> ||
    std::is_same_v<T, expr_node::GetField> || std::is_same_v<T, expr_node::Call>;

class Expr {
 public:
  using Node =
      std::variant<expr_node::Column, expr_node::Literal, expr_node::Binary, expr_node::Not,
                   expr_node::Negative, expr_node::Test, expr_node::Between, expr_node::InList,
                   expr_node::Like, expr_node::Cast, expr_node::GetField, expr_node::Call>;

  Expr(Node node);  // NOLINT: every node kind is an expression
  template <typename T>
  requires is_node_kind<std::remove_cvref_t<T>> Expr(
      T&& node)  // NOLINT: every node kind is an expression
      : Expr(Node(std::forward<T>(node))) {}
  Expr(const Expr&) = default;
  Expr(Expr&&) noexcept = default;
  Expr& operator=(const Expr&) = default;
  Expr& operator=(Expr&&) noexcept = default;
  ~Expr();

  const Node& node() const;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(node_.get());
  }

  /// The literal's value when this is a literal, else null.
  const ScalarPtr* literal() const;
  /// The column's name when this is a column reference, else null.
  const std::string* column() const;

  std::string to_string() const;
  /// Structural equality (literals compared by value and type).
  bool operator==(const Expr& other) const;

 private:
  std::shared_ptr<const Node> node_;
};

namespace expr_node {

struct Binary {
  Expr left;
  Operator op;
  Expr right;
};
struct Not {
  Expr expr;
};
struct Negative {
  Expr expr;
};
struct Test {
  TestKind kind;
  Expr expr;
};
struct Between {
  Expr expr;
  bool negated;
  Expr low;
  Expr high;
};
struct InList {
  Expr expr;
  std::vector<Expr> list;
  bool negated;
};
struct Like {
  bool negated;
  Expr expr;
  Expr pattern;
  std::optional<char32_t> escape;
  bool case_insensitive;
};
struct Cast {
  Expr expr;
  DataTypePtr type;
};
/// Access to the child `name` of a struct value.
struct GetField {
  Expr expr;
  std::string name;
};
struct Call {
  std::shared_ptr<const ScalarFunction> function;
  std::vector<Expr> args;
};

}  // namespace expr_node

// Builders.
Expr col(std::string name);
Expr lit(ScalarPtr value);
Expr lit(bool value);
Expr lit(std::int64_t value);
Expr lit(double value);
Expr lit(std::string value);
Expr binary(Expr left, Operator op, Expr right);
Expr and_(Expr left, Expr right);
Expr or_(Expr left, Expr right);
Expr not_(Expr e);
Expr negative(Expr e);
Expr test(TestKind kind, Expr e);
Expr between(Expr e, bool negated, Expr low, Expr high);
Expr in_list(Expr e, std::vector<Expr> list, bool negated);
Expr like(bool negated, Expr e, Expr pattern, std::optional<char32_t> escape,
          bool case_insensitive);
Expr cast(Expr e, DataTypePtr type);
Expr get_field(Expr e, std::string name);
Expr call(std::shared_ptr<const ScalarFunction> function, std::vector<Expr> args);

/// The direct children of `e`, left to right.
std::vector<Expr> children(const Expr& e);

/// `e` with its direct children replaced by `new_children` (as many as children(e) gave).
Expr with_children(const Expr& e, std::vector<Expr> new_children);

/// Whether `e` or any expression below it is a column reference.
bool has_columns(const Expr& e);

}  // namespace platform::query
