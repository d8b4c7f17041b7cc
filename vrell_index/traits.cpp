/*
 * Renders the merge options as text and selects the entries of one index by a linear scan over the
 * list load_indices returns.
 */
#include "vrell_index/traits.hpp"

#include <fmt/format.h>

namespace vrell_index {

std::string optimize::OptimizeOptions::debug() const {
  return fmt::format("OptimizeOptions {{ num_indices_to_merge: {} }}", num_indices_to_merge);
}

namespace traits {

vrell_core::Result<std::vector<IndexEntry>> DatasetIndexExt::load_indices_by_name(
    std::string_view name) const {
  VRELL_ASSIGN_OR_RETURN(const auto all, load_indices());
  std::vector<IndexEntry> named;
  // The list is shared and const, so matches are copied out.
  for (const IndexEntry& entry : *all) {
    if (entry.name == name) named.push_back(entry);
  }
  return named;
}

}  // namespace traits
}  // namespace vrell_index
