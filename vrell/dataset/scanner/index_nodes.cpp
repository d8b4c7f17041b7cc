// The index nodes of a build without vector or scalar index search: each refuses with the
// capability it lacks.

#include "vrell/dataset/scanner/index_nodes.hpp"

namespace vrell::dataset::scanner {

namespace {

using vrell_core::Error;
using vrell_core::Result;
namespace pq = platform::query;

class MissingIndexNodes final : public IndexNodes {
 public:
  Result<pq::PlanPtr> knn_index(std::shared_ptr<const Dataset>, std::vector<Index> entries,
                                vrell_index::vector::Query, PreFilterSource) const override {
    return std::unexpected(Error::io("Vector index search is not available in this build (index " +
                                     (entries.empty() ? std::string("?") : entries.front().name) +
                                     "); search without the index (use_index = false)"));
  }
  Result<vrell_linalg::distance::DistanceType> vector_index_metric(
      const Dataset&, const std::string& column, const std::string&) const override {
    return std::unexpected(
        Error::io("Opening vector indexes is not available in this build "
                  "(column " +
                  column + ")"));
  }
  Result<pq::PlanPtr> scalar_index(std::shared_ptr<const Dataset>, IndexExprPtr) const override {
    return std::unexpected(Error::io("Scalar index search is not available in this build"));
  }
  Result<pq::PlanPtr> materialize_index(
      std::shared_ptr<const Dataset>, IndexExprPtr,
      std::shared_ptr<const std::vector<Fragment>>) const override {
    return std::unexpected(Error::io("Scalar index search is not available in this build"));
  }
  vrell::io::exec::planner::IndexSplit index_split(
      const std::vector<std::pair<std::string, Index>>&) const override {
    return {};
  }
  // Never reached: without index_split no filter plan holds an index expression.
  IndexExprView view(const IndexExprPtr&) const override { return {}; }
  pq::Expr to_expr(const IndexExprPtr&) const override { return pq::lit(true); }
};

}  // namespace

std::shared_ptr<const IndexNodes> default_index_nodes() {
  static const auto nodes = std::make_shared<const MissingIndexNodes>();
  return nodes;
}

}  // namespace vrell::dataset::scanner
