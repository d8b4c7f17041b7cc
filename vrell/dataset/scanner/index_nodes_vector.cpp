// Vector index search for the planners: the index search node and the opened index's distance
// type.

#include "vrell/dataset/scanner/index_nodes_internal.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/io/exec/knn.hpp"

namespace vrell::dataset::scanner::internal {

using vrell_core::Result;
namespace pq = platform::query;

// A failure to build the node returns early through the macro. On success the concrete node
// pointer is converted to the general PlanPtr that the interface promises.
Result<pq::PlanPtr> knn_index(std::shared_ptr<const Dataset> dataset, std::vector<Index> entries,
                              vrell_index::vector::Query query, PreFilterSource prefilter) {
  VRELL_ASSIGN_OR_RETURN(auto node,
                         vrell::io::exec::knn::KNNIndexExec::try_new(
                             std::move(dataset), entries, std::move(query), std::move(prefilter)));
  return pq::PlanPtr(std::move(node));
}

Result<vrell_linalg::distance::DistanceType> vector_index_metric(const Dataset& dataset,
                                                                 const std::string& column,
                                                                 const std::string& uuid) {
  // The index has to be opened to learn its metric. The handle is local and is released on return,
  // so only the distance type reaches the caller, and an open error is passed on unchanged.
  VRELL_ASSIGN_OR_RETURN(auto index, vrell::index::open_vector_index(dataset, column, uuid));
  return index->metric_type();
}

}  // namespace vrell::dataset::scanner::internal
