// Vector index search for the planners. Not built yet: each refuses with the capability it lacks.

#include "vrell/dataset/scanner/index_nodes_internal.hpp"

namespace vrell::dataset::scanner::internal {

using vrell_core::Error;
using vrell_core::Result;
namespace pq = platform::query;

Result<pq::PlanPtr> knn_index(std::shared_ptr<const Dataset>, std::vector<Index> entries,
                              vrell_index::vector::Query, PreFilterSource) {
  return std::unexpected(Error::io("Vector index search is not available in this build (index " +
                                   (entries.empty() ? std::string("?") : entries.front().name) +
                                   "); search without the index (use_index = false)"));
}

Result<vrell_linalg::distance::DistanceType> vector_index_metric(const Dataset&,
                                                                 const std::string& column,
                                                                 const std::string&) {
  return std::unexpected(
      Error::io("Opening vector indexes is not available in this build (column " + column + ")"));
}

}  // namespace vrell::dataset::scanner::internal
