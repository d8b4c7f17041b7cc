// Remapping one index: finding its entry and column, drawing the new id, and rewriting the index
// by its kind.

#include "vrell/index/remap_index.hpp"

#include <fmt/format.h>

#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/vrell_format.hpp"

namespace vrell::index {

using vrell_core::Error;
using vrell_table::format::index::Index;

namespace {

/// The entry with that id and the name of its one column.
Result<std::pair<Index, std::string>> entry_and_column(const dataset::Dataset& dataset,
                                                       const Uuid& index_id) {
  VRELL_ASSIGN_OR_RETURN(const auto indices, dataset.load_indices());
  const auto found =
      std::ranges::find_if(*indices, [&](const Index& i) { return i.uuid == index_id; });
  if (found == indices->end()) {
    return std::unexpected(
        Error::index(fmt::format("Index with id {} does not exist", index_id.to_string())));
  }
  if (found->fields.size() > 1) {
    return std::unexpected(Error::index("Remapping indices with multiple fields is not supported"));
  }
  if (found->fields.empty()) {
    return std::unexpected(
        Error::index(fmt::format("An index existed with no fields: {}", index_id.to_string())));
  }
  const auto* field = dataset.manifest->schema.field_by_id(found->fields.front());
  if (!field) {
    return std::unexpected(Error::index(
        fmt::format("Index {} refers to field id {}, which the dataset's schema no longer has",
                    index_id.to_string(), found->fields.front())));
  }
  return std::pair{*found, field->name};
}

vrell_io::client::Path index_dir(const dataset::Dataset& dataset, const Uuid& id) {
  return dataset.base.known_child("_indices").known_child(id.to_string());
}

Result<void> remap_scalar(const dataset::Dataset& dataset, const Uuid& old_id, const Uuid& new_id,
                          const RowIdMap& row_id_map) {
  namespace vf = vrell_index::scalar::vrell_format;
  auto source =
      std::make_shared<vf::VrellIndexStore>(*dataset.object_store, index_dir(dataset, old_id));
  VRELL_ASSIGN_OR_RETURN(const auto index, vrell_index::scalar::btree::BTreeIndex::load(source));
  const vf::VrellIndexStore destination(*dataset.object_store, index_dir(dataset, new_id));
  return index->remap(row_id_map, destination);
}

}  // namespace

Result<Uuid> remap_index(const dataset::Dataset& dataset, const Uuid& index_id,
                         const RowIdMap& row_id_map) {
  VRELL_ASSIGN_OR_RETURN(const auto found, entry_and_column(dataset, index_id));
  const auto& [entry, column] = found;
  VRELL_ASSIGN_OR_RETURN(const Uuid new_id, Uuid::new_v4());
  VRELL_ASSIGN_OR_RETURN(
      const bool is_vector,
      dataset.object_store->exists(index_dir(dataset, index_id).known_child("index.idx")));
  if (is_vector) {
    return std::unexpected(Error::not_supported(
        fmt::format("Index {} on column {} is a vector index, which this build cannot remap yet",
                    index_id.to_string(), column)));
  }
  VRELL_TRY(remap_scalar(dataset, index_id, new_id, row_id_map));
  return new_id;
}

}  // namespace vrell::index
