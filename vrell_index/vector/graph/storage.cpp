// The default batch-into-buffer form of a distance calculator.
#include "vrell_index/vector/graph/storage.hpp"

#include <algorithm>

namespace vrell_index::vector::graph::storage {

vrell_core::Result<void> DistCalculator::distance_into(std::span<const std::uint32_t> ids,
                                                       std::span<float> out) const {
  VRELL_ASSIGN_OR_RETURN(const auto values, distance(ids));
  std::copy_n(values.begin(), std::min(values.size(), out.size()), out.begin());
  return {};
}

}  // namespace vrell_index::vector::graph::storage
