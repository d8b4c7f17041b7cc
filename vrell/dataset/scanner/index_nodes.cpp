// The index nodes the planners use: vector search and scalar search joined into one interface.

#include "vrell/dataset/scanner/index_nodes.hpp"

#include "vrell/dataset/scanner/index_nodes_internal.hpp"

namespace vrell::dataset::scanner {

namespace {

using vrell_core::Result;
namespace pq = platform::query;

// Holds no state: each override hands its arguments to the free function of the same name in
// `internal`, so one instance can serve several plans at once. The `internal::` prefix has to
// stay, because inside a member an unqualified call finds the member itself and would recurse
// without end.
class EngineIndexNodes final : public IndexNodes {
 public:
  Result<pq::PlanPtr> knn_index(std::shared_ptr<const Dataset> dataset, std::vector<Index> entries,
                                vrell_index::vector::Query query,
                                PreFilterSource prefilter) const override {
    // The by-value arguments are moved on, which spares a copy of the entry list; none of them may
    // be read after this call.
    return internal::knn_index(std::move(dataset), std::move(entries), std::move(query),
                               std::move(prefilter));
  }
  Result<vrell_linalg::distance::DistanceType> vector_index_metric(
      const Dataset& dataset, const std::string& column, const std::string& uuid) const override {
    return internal::vector_index_metric(dataset, column, uuid);
  }
  Result<pq::PlanPtr> scalar_index(std::shared_ptr<const Dataset> dataset,
                                   IndexExprPtr expr) const override {
    return internal::scalar_index(std::move(dataset), std::move(expr));
  }
  Result<pq::PlanPtr> materialize_index(
      std::shared_ptr<const Dataset> dataset, IndexExprPtr expr,
      std::shared_ptr<const std::vector<Fragment>> fragments) const override {
    return internal::materialize_index(std::move(dataset), std::move(expr), std::move(fragments));
  }
  // The result can be an empty function, so a caller must test it before calling it.
  vrell::io::exec::planner::IndexSplit index_split(
      const vrell::index::ScalarIndexInfo& indexed) const override {
    return internal::index_split(indexed);
  }
  IndexExprView view(const IndexExprPtr& expr) const override { return internal::view(expr); }
  pq::Expr to_expr(const IndexExprPtr& expr) const override { return internal::to_expr(expr); }
};

}  // namespace

// Each call makes a new object, but as the class has no state, any two results behave alike.
std::shared_ptr<const IndexNodes> default_index_nodes() {
  return std::make_shared<const EngineIndexNodes>();
}

}  // namespace vrell::dataset::scanner
