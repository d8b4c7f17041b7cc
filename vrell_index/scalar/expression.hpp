#pragma once
// `vrell_index::scalar::expression`: the part of a filter that scalar indexes answer.
// apply_scalar_indices splits a logical filter into an index expression (a tree of ScalarQuery
// leaves on indexed columns under NOT, AND and OR) and a refine expression (the rest, which the
// scan still evaluates on the rows it reads). A row passes the filter when the index part selects
// it and it satisfies the refine part.
//
// Splitting (never fails; whatever an index cannot answer stays in the refine part unchanged):
// - `col = v`, `<`, `<=`, `>`, `>=` with a literal that converts exactly to the column's index
//   type (safe_coerce_scalar); a literal on the left reads the operator mirrored; `!=` is the
//   negation of `=`;
// - BETWEEN (NOT BETWEEN negated), IN lists of such literals (NOT IN negated), IS NULL, IS NOT
//   NULL, and IS TRUE / IS FALSE on Boolean columns;
// - AND keeps what each side can answer and refines the rest; OR only when both sides are wholly
//   answered; NOT only when the inner part is wholly answered or wholly refined.
//
// Evaluation follows SQL's three-valued logic, so that an index never changes a result: each
// node is evaluated to the rows where it is true and, under a NOT, the rows where it is unknown
// (a leaf's unknown rows are its column's nulls, or every unmatched row when its query holds a
// null; IS NULL, IS TRUE and IS FALSE leaves are never unknown). NOT selects the rows that are
// neither true nor unknown. The mask of the whole expression holds the rows where it is true.
//
// Thread-safety: expressions are immutable values. evaluate borrows the loader for the call and
// may call it from several threads at once (the two sides of AND and OR run concurrently).

#include <arrow/type.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/query/expr.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/mask.hpp"
#include "vrell_index/scalar.hpp"
#include "vrell_index/scalar/query.hpp"

namespace vrell_index::scalar::expression {

/// The index type of a column: what a filter's literals must convert to.
class IndexInformationProvider {
 public:
  virtual ~IndexInformationProvider() = default;
  /// The data type of `column` when a scalar index covers it, else none. Never fails.
  virtual std::optional<std::shared_ptr<arrow::DataType>> get_index(
      const std::string& column) const = 0;
};

/// Opens the scalar index of a column. Implementations must be callable from several threads.
class ScalarIndexLoader {
 public:
  virtual ~ScalarIndexLoader() = default;
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<ScalarIndex>> load_index(
      const std::string& column) const = 0;
};

class ScalarIndexExpr {
 public:
  struct Not;
  struct And;
  struct Or;
  /// The rows of `column`'s index that match `query`. `never_unknown` marks the leaves of IS TRUE
  /// and IS FALSE, which are false (never unknown) on null rows; it shows in no text.
  struct Query {
    std::string column;
    ScalarQuery query;
    bool never_unknown = false;
  };
  using Node = std::variant<std::unique_ptr<Not>, std::unique_ptr<And>, std::unique_ptr<Or>, Query>;

  static ScalarIndexExpr not_(ScalarIndexExpr child);
  static ScalarIndexExpr and_(ScalarIndexExpr left, ScalarIndexExpr right);
  static ScalarIndexExpr or_(ScalarIndexExpr left, ScalarIndexExpr right);
  static ScalarIndexExpr query(std::string column, ScalarQuery query, bool never_unknown = false);

  /// Deep copies.
  ScalarIndexExpr(const ScalarIndexExpr& other);
  ScalarIndexExpr& operator=(const ScalarIndexExpr& other);
  ScalarIndexExpr(ScalarIndexExpr&&) noexcept = default;
  ScalarIndexExpr& operator=(ScalarIndexExpr&&) noexcept = default;
  ~ScalarIndexExpr();

  const Node& node() const { return node_; }
  const Not* as_not() const;
  const And* as_and() const;
  const Or* as_or() const;
  const Query* as_query() const;

  /// The row-id mask of the rows where the expression is true. Errors: the loader's and the
  /// indexes' searches, unchanged; for AND and OR both sides run to completion and the left
  /// side's error comes first.
  [[nodiscard]] vrell_core::Result<vrell_core::utils::mask::RowIdMask> evaluate(
      const ScalarIndexLoader& loader) const;

  /// The same condition as a logical filter over the named columns.
  platform::query::Expr to_expr() const;
  /// "NOT(x)", "AND(x,y)", "OR(x,y)" around the queries' fmt_with_col texts.
  std::string to_string() const;
  /// "Not(...)", "And(..., ...)", "Or(...)", "Query(x, Equals(Int32(5)))".
  std::string debug() const;

  bool operator==(const ScalarIndexExpr& other) const;

 private:
  explicit ScalarIndexExpr(Node node) : node_(std::move(node)) {}
  Node node_;
};

struct ScalarIndexExpr::Not {
  ScalarIndexExpr child;
};
struct ScalarIndexExpr::And {
  ScalarIndexExpr left;
  ScalarIndexExpr right;
};
struct ScalarIndexExpr::Or {
  ScalarIndexExpr left;
  ScalarIndexExpr right;
};

/// A filter split into its index part and its refine part; at least one is present.
struct IndexedExpression {
  std::optional<ScalarIndexExpr> scalar_query;
  std::optional<platform::query::Expr> refine_expr;

  static IndexedExpression index_query(ScalarIndexExpr e) { return {std::move(e), std::nullopt}; }
  static IndexedExpression refine_only(platform::query::Expr e) {
    return {std::nullopt, std::move(e)};
  }

  /// The negation, when it can be split: NOT of the index part alone or of the refine part
  /// alone; none when both are present.
  static std::optional<IndexedExpression> maybe_not(IndexedExpression e);

  bool operator==(const IndexedExpression&) const = default;
};

/// The split of `expression`; with nothing for an index, the whole expression as refine part.
IndexedExpression apply_scalar_indices(platform::query::Expr expression,
                                       const IndexInformationProvider& provider);

// The visitors behind apply_scalar_indices; none means no index can help with that part.
std::optional<IndexedExpression> visit_node(const platform::query::Expr& expr,
                                            const IndexInformationProvider& provider);
std::optional<IndexedExpression> visit_comparison(const platform::query::expr_node::Binary& expr,
                                                  const IndexInformationProvider& provider);
std::optional<IndexedExpression> visit_between(const platform::query::expr_node::Between& expr,
                                               const IndexInformationProvider& provider);
std::optional<IndexedExpression> visit_and(const platform::query::expr_node::Binary& expr,
                                           const IndexInformationProvider& provider);
std::optional<IndexedExpression> visit_or(const platform::query::expr_node::Binary& expr,
                                          const IndexInformationProvider& provider);

}  // namespace vrell_index::scalar::expression
