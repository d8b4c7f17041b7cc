// The index list a commit carries forward, and the bitmaps it cannot trust.

#include <fmt/format.h>

#include "vrell/io/commit.hpp"

namespace vrell::io::commit {

using vrell_core::Error;

Result<std::vector<Index>> load_indices(const Dataset& dataset) {
  VRELL_ASSIGN_OR_RETURN(auto indices, dataset.load_indices());
  // The list is returned by value, so the caller can change its entries without touching the list
  // the dataset handed out.
  return *indices;
}

// Entries are changed in place, one after another: if the third index fails, the first two keep
// their new bitmaps.
Result<void> migrate_indices(const Dataset& dataset, std::vector<Index>& indices) {
  const Manifest& manifest = *dataset.manifest;
  for (Index& index : indices) {
    if (!must_recalculate_fragment_bitmap(index, manifest.writer_version)) continue;
    const std::string uuid = index.uuid.to_string();
    // front() below needs at least one field id.
    if (index.fields.empty()) {
      return std::unexpected(Error::internal(fmt::format(
          "Index with uuid {} lists no fields, so its fragment bitmap cannot be recomputed",
          uuid)));
    }
    const auto* field = manifest.schema.field_by_id(index.fields.front());
    if (field == nullptr) {
      return std::unexpected(Error::internal(
          fmt::format("Index with uuid {} referred to field with id {} which did not exist in "
                      "dataset",
                      uuid, index.fields.front())));
    }
    // The index is opened through its first field alone; the bitmap is then what the opened index
    // reports as its covered fragments.
    VRELL_ASSIGN_OR_RETURN(auto opened, dataset.open_generic_index(field->name, uuid));
    VRELL_ASSIGN_OR_RETURN(auto covered, opened->calculate_included_frags());
    index.fragment_bitmap = std::move(covered);
  }
  return {};
}

}  // namespace vrell::io::commit
