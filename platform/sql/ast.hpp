#pragma once
// The parsed form of SQL expressions: `Expr`, one struct per syntactic form, so that a consumer
// can accept a subset and name every other form. Queries (subqueries included) are in query.hpp,
// which every file that builds or destroys a subquery node includes.
// Every node renders back to SQL text with to_sql(); the text is normalised (keywords upper case,
// one blank around binary operators) but parses to the same tree.
//
// Ownership: a node owns its children. Depth: every Expr records the length of its longest path to
// a leaf (1 for a leaf); the parser never builds a tree deeper than kMaxExprDepth, so walkers may
// recurse.
//
// Thread-safety: plain values; const access from several threads is safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/sql/data_type.hpp"

namespace platform::sql {

struct Expr;
struct Query;
using ExprPtr = std::unique_ptr<Expr>;

/// A name; `quote` is the quote character of a quoted name, 0 for a plain one.
struct Ident {
  std::string value;
  char32_t quote = 0;

  std::string to_sql() const;
  /// `Ident { value: "a", quote_style: None }`.
  std::string debug() const;
};

/// A possibly qualified name: parts joined by ".".
struct ObjectName {
  std::vector<Ident> parts;
  std::string to_sql() const;
};

struct Value {
  enum class Kind : std::uint8_t {
    kNumber,
    kSingleQuotedString,
    kDoubleQuotedString,
    kNationalString,
    kEscapedString,
    kHexString,
    kByteString,
    kRawString,
    kDollarQuotedString,
    kBoolean,
    kNull,
    kPlaceholder,
  };
  Kind kind = Kind::kNull;
  std::string text;  ///< the number's digits, the string's content or the placeholder
  bool boolean = false;
  std::string tag;  ///< the tag of a dollar-quoted string

  std::string to_sql() const;
};

enum class BinaryOperator : std::uint8_t {
  kPlus,
  kMinus,
  kMultiply,
  kDivide,
  kModulo,
  kStringConcat,
  kGt,
  kLt,
  kGtEq,
  kLtEq,
  kSpaceship,
  kEq,
  kNotEq,
  kAnd,
  kOr,
  kXor,
  kBitwiseOr,
  kBitwiseAnd,
  kBitwiseXor,
  kShiftLeft,
  kShiftRight,
  kRegexMatch,
  kRegexIMatch,
  kRegexNotMatch,
  kRegexNotIMatch,
  kIntegerDivide,
};
/// The operator as written: "+", "<=>", "XOR", "DIV", "~*", ...
const char* symbol(BinaryOperator op);

enum class UnaryOperator : std::uint8_t { kPlus, kMinus, kNot, kBitwiseNot };
/// "Plus", "Minus", "Not", "PGBitwiseNot".
const char* debug_name(UnaryOperator op);

namespace node {

struct Identifier {
  Ident ident;
};
struct CompoundIdentifier {
  std::vector<Ident> parts;
};
struct Literal {
  Value value;
};
struct TypedString {
  DataType type;
  std::string value;
};
struct BinaryOp {
  ExprPtr left;
  BinaryOperator op;
  ExprPtr right;
};
struct UnaryOp {
  UnaryOperator op;
  ExprPtr expr;
};
struct Nested {
  ExprPtr expr;
};
enum class IsKind : std::uint8_t {
  kTrue,
  kNotTrue,
  kFalse,
  kNotFalse,
  kNull,
  kNotNull,
  kUnknown,
  kNotUnknown
};
struct Is {
  IsKind kind;
  ExprPtr expr;
};
struct IsDistinctFrom {
  ExprPtr left;
  ExprPtr right;
  bool negated = false;
};
struct InList {
  ExprPtr expr;
  std::vector<ExprPtr> list;
  bool negated = false;
};
struct InSubquery {
  ExprPtr expr;
  std::unique_ptr<Query> subquery;
  bool negated = false;
};
struct Between {
  ExprPtr expr;
  bool negated = false;
  ExprPtr low;
  ExprPtr high;
};
enum class LikeKind : std::uint8_t { kLike, kILike, kSimilarTo };
struct Like {
  LikeKind kind = LikeKind::kLike;
  bool negated = false;
  ExprPtr expr;
  ExprPtr pattern;
  std::optional<std::string> escape;  ///< the ESCAPE character's text
};
struct RLike {
  bool negated = false;
  ExprPtr expr;
  ExprPtr pattern;
  bool regexp = false;
};
struct AnyAll {
  bool all = false;
  ExprPtr left;
  BinaryOperator op;
  ExprPtr right;
};
enum class CastKind : std::uint8_t { kCast, kTryCast, kSafeCast, kDoubleColon };
struct Cast {
  CastKind kind = CastKind::kCast;
  ExprPtr expr;
  DataType type;
};
struct AtTimeZone {
  ExprPtr timestamp;
  ExprPtr time_zone;
};
struct Extract {
  std::string field;
  ExprPtr expr;
};
struct CeilFloor {
  bool ceil = true;
  ExprPtr expr;
  std::optional<std::string> field;
};
struct Position {
  ExprPtr expr;
  ExprPtr in;
};
struct Substring {
  ExprPtr expr;
  ExprPtr from;
  ExprPtr for_;
  bool comma_form = false;
};
struct Trim {
  std::optional<std::string> where;
  ExprPtr what;
  ExprPtr expr;
};
struct Overlay {
  ExprPtr expr;
  ExprPtr what;
  ExprPtr from;
  ExprPtr for_;
};
struct Collate {
  ExprPtr expr;
  ObjectName collation;
};
/// One argument of a call: `expr`, `name => expr`, `*` or `t.*`.
struct FunctionArg {
  enum class Kind : std::uint8_t { kExpr, kWildcard, kQualifiedWildcard };
  Kind kind = Kind::kExpr;
  std::optional<Ident> name;
  ExprPtr expr;
  ObjectName qualifier;

  std::string to_sql() const;
  /// `Unnamed(Expr(a))`, `Named { name: Ident { .. }, arg: Expr(1) }`, `Unnamed(Wildcard)`.
  std::string debug() const;
};
struct Function {
  ObjectName name;
  std::vector<FunctionArg> args;
  bool distinct = false;
  ExprPtr filter;
};
struct Case {
  ExprPtr operand;
  std::vector<ExprPtr> conditions;
  std::vector<ExprPtr> results;
  ExprPtr else_result;
};
struct Exists {
  std::unique_ptr<Query> subquery;
  bool negated = false;
};
struct Subquery {
  std::unique_ptr<Query> query;
};
struct Tuple {
  std::vector<ExprPtr> items;
};
struct Array {
  std::vector<ExprPtr> items;
  bool named = false;
};
struct Subscript {
  ExprPtr expr;
  ExprPtr index;
};
struct JsonAccess {
  ExprPtr left;
  std::string op;
  ExprPtr right;
};
struct Interval {
  ExprPtr value;
  std::optional<std::string> leading_field;
};
struct Wildcard {};
struct QualifiedWildcard {
  ObjectName name;
};

}  // namespace node

struct Expr {
  using Node =
      std::variant<node::Identifier, node::CompoundIdentifier, node::Literal, node::TypedString,
                   node::BinaryOp, node::UnaryOp, node::Nested, node::Is, node::IsDistinctFrom,
                   node::InList, node::InSubquery, node::Between, node::Like, node::RLike,
                   node::AnyAll, node::Cast, node::AtTimeZone, node::Extract, node::CeilFloor,
                   node::Position, node::Substring, node::Trim, node::Overlay, node::Collate,
                   node::Function, node::Case, node::Exists, node::Subquery, node::Tuple,
                   node::Array, node::Subscript, node::JsonAccess, node::Interval, node::Wildcard,
                   node::QualifiedWildcard>;

  explicit Expr(Node n);
  ~Expr();
  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;

  Node node;
  /// 1 + the depth of the deepest child expression (subqueries not counted).
  std::uint32_t depth = 1;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }

  std::string to_sql() const;
};

/// A new heap node; its depth is computed from its children.
template <typename T>
ExprPtr make_expr(T node) {
  return std::make_unique<Expr>(Expr::Node(std::move(node)));
}

}  // namespace platform::sql
