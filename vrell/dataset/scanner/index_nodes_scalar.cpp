// Scalar index search for the planners. Not built yet: the nodes refuse, and filters are never
// split (index_split is empty), so scalar indexes never take part.

#include "vrell/dataset/scanner/index_nodes_internal.hpp"

namespace vrell::dataset::scanner::internal {

using vrell_core::Error;
using vrell_core::Result;
namespace pq = platform::query;

Result<pq::PlanPtr> scalar_index(std::shared_ptr<const Dataset>, IndexExprPtr) {
  return std::unexpected(Error::io("Scalar index search is not available in this build"));
}

Result<pq::PlanPtr> materialize_index(std::shared_ptr<const Dataset>, IndexExprPtr,
                                      std::shared_ptr<const std::vector<Fragment>>) {
  return std::unexpected(Error::io("Scalar index search is not available in this build"));
}

vrell::io::exec::planner::IndexSplit index_split(
    const std::vector<std::pair<std::string, Index>>&) {
  return {};
}

// Never reached: without index_split no filter plan holds an index expression.
IndexExprView view(const IndexExprPtr&) { return {}; }

pq::Expr to_expr(const IndexExprPtr&) { return pq::lit(true); }

}  // namespace vrell::dataset::scanner::internal
