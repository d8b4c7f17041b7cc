// The dataset's index remapper: which index entries a compaction's rewritten fragments touch, and
// their rewrite one after another.

#include "vrell/dataset/index/remapper.hpp"

#include <algorithm>
#include <cstdint>

#include "vrell/index/remap_index.hpp"

namespace vrell::dataset::index {

Result<std::vector<transaction::RewrittenIndex>> DatasetIndexRemapper::remap_indices(
    optimize::RowIdMap row_id_map, const std::vector<std::uint64_t>& affected_fragments) {
  VRELL_ASSIGN_OR_RETURN(const auto indices, dataset_->load_indices());
  std::vector<transaction::RewrittenIndex> out;
  out.reserve(indices->size());
  for (const auto& entry : *indices) {
    // The bitmap holds 32-bit ids; a wider id is in no bitmap.
    const bool needed =
        !entry.fragment_bitmap || std::ranges::any_of(affected_fragments, [&](std::uint64_t id) {
          return id <= UINT32_MAX &&
                 entry.fragment_bitmap->contains(static_cast<std::uint32_t>(id));
        });
    if (!needed) continue;
    auto new_id = vrell::index::remap_index(*dataset_, entry.uuid, row_id_map);
    if (!new_id) {
      // The indexes rewritten before this one will not be committed either.
      for (const auto& done : out) vrell::index::remove_index_files(*dataset_, done.new_id);
      return std::unexpected(std::move(new_id).error());
    }
    out.push_back({entry.uuid, *new_id});
  }
  return out;
}

Result<std::unique_ptr<optimize::IndexRemapper>> DatasetIndexRemapperOptions::create_remapper(
    const Dataset& dataset) const {
  return std::make_unique<DatasetIndexRemapper>(std::make_shared<const Dataset>(dataset));
}

}  // namespace vrell::dataset::index
