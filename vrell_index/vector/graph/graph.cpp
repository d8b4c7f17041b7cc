// The stored level's neighbour-list field.
#include "vrell_index/vector/graph/graph.hpp"

namespace vrell_index::vector::graph {

const std::shared_ptr<arrow::Field>& NEIGHBORS_FIELD() {
  static const auto field =
      arrow::field("__neighbors", arrow::list(arrow::field("item", arrow::uint32(), true)), true);
  return field;
}

}  // namespace vrell_index::vector::graph
