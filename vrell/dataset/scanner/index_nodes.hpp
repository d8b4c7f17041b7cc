#pragma once
// What the scanner's planners need of the index layers: the index search node, the scalar-index
// nodes, opening a vector index for its distance type, and a view of scalar-index expressions.
// The planners are written against this interface; the index layers provide the real nodes
// (default_index_nodes joins the vector and the scalar halves).
//
// Thread-safety: implementations are immutable and shared by every scanner that uses them.

#include <memory>
#include <string>
#include <vector>

#include "platform/query/expr.hpp"
#include "platform/query/plan.hpp"
#include "vrell/dataset.hpp"
#include "vrell/index/lookup.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/roaring.hpp"
#include "vrell_index/vector/query.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_table/format/index.hpp"

namespace vrell::dataset::scanner {

using Index = vrell_table::format::index::Index;
using IndexExprPtr = std::shared_ptr<const vrell_index::scalar::expression::ScalarIndexExpr>;

/// What restricts an index search to the rows a filter allows.
struct PreFilterSource {
  enum class Kind { kNone, kFilteredRowIds, kScalarIndexQuery };
  Kind kind = Kind::kNone;
  /// kFilteredRowIds: a plan whose output carries "_rowid" of the allowed rows; kScalarIndexQuery:
  /// the scalar-index node yielding the row-id mask.
  platform::query::PlanPtr plan;
};

/// The shape of one node of a scalar-index expression.
struct IndexExprView {
  enum class Kind { kNot, kAnd, kOr, kQuery };
  Kind kind = Kind::kQuery;
  std::vector<IndexExprPtr> children;  ///< Not: one; And, Or: left then right
  std::string column;                  ///< Query: the indexed column
};

class IndexNodes {
 public:
  virtual ~IndexNodes() = default;

  /// The index search node over the entries of one index (the index and its deltas); output
  /// "_distance" then "_rowid".
  [[nodiscard]] virtual vrell_core::Result<platform::query::PlanPtr> knn_index(
      std::shared_ptr<const Dataset> dataset, std::vector<Index> entries,
      vrell_index::vector::Query query, PreFilterSource prefilter) const = 0;
  /// The distance type of the opened vector index `uuid` on `column`.
  [[nodiscard]] virtual vrell_core::Result<vrell_linalg::distance::DistanceType>
  vector_index_metric(const Dataset& dataset, const std::string& column,
                      const std::string& uuid) const = 0;
  /// The node yielding the row-id mask of the rows the expression selects.
  [[nodiscard]] virtual vrell_core::Result<platform::query::PlanPtr> scalar_index(
      std::shared_ptr<const Dataset> dataset, IndexExprPtr expr) const = 0;
  /// The node yielding "_rowid" of the selected rows of `fragments`.
  [[nodiscard]] virtual vrell_core::Result<platform::query::PlanPtr> materialize_index(
      std::shared_ptr<const Dataset> dataset, IndexExprPtr expr,
      std::shared_ptr<const std::vector<Fragment>> fragments) const = 0;
  /// The split of filters by the dataset's scalar indexes (`indexed`: column -> index type);
  /// an empty function leaves every filter to the scan.
  virtual vrell::io::exec::planner::IndexSplit index_split(
      const vrell::index::ScalarIndexInfo& indexed) const = 0;
  virtual IndexExprView view(const IndexExprPtr& expr) const = 0;
  /// The expression as an ordinary filter over the indexed columns.
  virtual platform::query::Expr to_expr(const IndexExprPtr& expr) const = 0;
};

/// The nodes this build has (vector and scalar search; index_nodes_internal.hpp).
std::shared_ptr<const IndexNodes> default_index_nodes();

}  // namespace vrell::dataset::scanner
