#pragma once
// The two halves of the index nodes: vector index search (index_nodes_vector.cpp) and scalar
// index search (index_nodes_scalar.cpp). default_index_nodes() joins them into one IndexNodes.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vrell/dataset/scanner/index_nodes.hpp"

namespace vrell::dataset::scanner::internal {

[[nodiscard]] vrell_core::Result<platform::query::PlanPtr> knn_index(
    std::shared_ptr<const Dataset> dataset, std::vector<Index> entries,
    vrell_index::vector::Query query, PreFilterSource prefilter);
[[nodiscard]] vrell_core::Result<vrell_linalg::distance::DistanceType> vector_index_metric(
    const Dataset& dataset, const std::string& column, const std::string& uuid);

[[nodiscard]] vrell_core::Result<platform::query::PlanPtr> scalar_index(
    std::shared_ptr<const Dataset> dataset, IndexExprPtr expr);
[[nodiscard]] vrell_core::Result<platform::query::PlanPtr> materialize_index(
    std::shared_ptr<const Dataset> dataset, IndexExprPtr expr,
    std::shared_ptr<const std::vector<Fragment>> fragments);
vrell::io::exec::planner::IndexSplit index_split(const vrell::index::ScalarIndexInfo& indexed);
IndexExprView view(const IndexExprPtr& expr);
platform::query::Expr to_expr(const IndexExprPtr& expr);

}  // namespace vrell::dataset::scanner::internal
