#pragma once
// `vrell_index::scalar::ScalarQuery`: the one query every scalar index answers, on a column the
// caller names: a range (`Range`), membership in a list (`IsIn`), equality (`Equals`) or the
// null test (`IsNull`). Values are Arrow scalars; a scalar that is not valid is a typed null, and
// arrow::NullScalar is the untyped null.
//
// Negation is not part of a query: the expressions that combine queries (expression.hpp) negate
// the rows a query selects.
//
// Texts: `to_expr` gives the query as a logical filter over one column, `fmt_with_col` as the
// text shown in plans, whose values print as platform::query::display_value shows them
// ("x >= 1 && x < 9", "id IN [1,2,3]", "x IS NULL"; a range without bounds is "true").
//
// Thread-safety: a query is an immutable value; its scalars are immutable and shared by copies.

#include <arrow/scalar.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/query/expr.hpp"

namespace vrell_index::scalar {

using ScalarPtr = std::shared_ptr<arrow::Scalar>;

/// One end of a range.
struct Bound {
  enum class Kind { kIncluded, kExcluded, kUnbounded };

  Kind kind = Kind::kUnbounded;
  ScalarPtr value;  ///< null for kUnbounded

  static Bound included(ScalarPtr v) { return {Kind::kIncluded, std::move(v)}; }
  static Bound excluded(ScalarPtr v) { return {Kind::kExcluded, std::move(v)}; }
  static Bound unbounded() { return {}; }

  bool is_unbounded() const { return kind == Kind::kUnbounded; }
  /// "Included(Int32(5))", "Excluded(...)", "Unbounded".
  std::string debug() const;
  bool operator==(const Bound& other) const;
};

class ScalarQuery {
 public:
  /// Rows whose value lies within both bounds. Built by the expression visitors with at least
  /// one bound; search refuses a range with none.
  struct Range {
    Bound lower;
    Bound upper;
  };
  /// Rows whose value equals one of `values`, kept in the given order (may be empty, may repeat).
  struct IsIn {
    std::vector<ScalarPtr> values;
  };
  /// Rows whose value equals `value`; a null value matches no row.
  struct Equals {
    ScalarPtr value;
  };
  /// Rows whose value is null.
  struct IsNull {};

  using Variant = std::variant<Range, IsIn, Equals, IsNull>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> ScalarQuery(T&& v)  // NOLINT: a variant is a query
      : v_(std::forward<T>(v)) {}

  static ScalarQuery range(Bound lower, Bound upper) {
    return Range{std::move(lower), std::move(upper)};
  }
  static ScalarQuery is_in(std::vector<ScalarPtr> values) { return IsIn{std::move(values)}; }
  static ScalarQuery equals(ScalarPtr value) { return Equals{std::move(value)}; }
  static ScalarQuery is_null() { return IsNull{}; }

  const Variant& variant() const { return v_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }

  /// Every value the query holds, bounds first, in order.
  std::vector<ScalarPtr> values() const;
  /// Whether one of the values is null (typed or untyped): a comparison with it is unknown for
  /// every row that does not match otherwise.
  bool holds_null() const;

  /// The query as a filter over the column `column`, taken whole as one unqualified name (a dot
  /// is part of the name).
  platform::query::Expr to_expr(std::string column) const;
  /// The plan text of the query on `column`.
  std::string fmt_with_col(std::string_view column) const;
  /// "Range(Included(Int32(1)), Unbounded)", "IsIn([Int32(1), Int32(2)])", "Equals(Int32(5))",
  /// "IsNull".
  std::string debug() const;

  /// Same variant and values (each compared by type and value).
  bool operator==(const ScalarQuery& other) const;

 private:
  Variant v_;
};

}  // namespace vrell_index::scalar
