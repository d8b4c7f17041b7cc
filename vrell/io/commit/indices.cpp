// The index list a commit carries forward, and the bitmaps it cannot trust.

#include <fmt/format.h>

#include "vrell/io/commit.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::io::commit {

using vrell_core::Error;

Result<std::vector<Index>> load_indices(const Dataset& dataset) {
  const Manifest& manifest = *dataset.manifest;
  if (!manifest.index_section) return std::vector<Index>{};
  // Index management will serve this from the session's index-metadata cache.
  VRELL_ASSIGN_OR_RETURN(const auto path,
                         dataset.commit_handler->resolve_version(dataset.base, manifest.version,
                                                                 dataset.object_store->inner));
  return vrell_table::io::manifest::read_manifest_indexes(*dataset.object_store, path, manifest);
}

Result<void> migrate_indices(const Dataset& dataset, std::vector<Index>& indices) {
  const Manifest& manifest = *dataset.manifest;
  for (const Index& index : indices) {
    if (!must_recalculate_fragment_bitmap(index, manifest.writer_version)) continue;
    const std::string uuid = index.uuid.to_string();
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
    return std::unexpected(Error::not_supported(fmt::format(
        "Recomputing the fragment bitmap of index {} on column {} needs index loading, which "
        "this build does not have yet",
        uuid, field->name)));
  }
  return {};
}

}  // namespace vrell::io::commit
