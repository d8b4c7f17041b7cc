// Remapping one index: finding its entry and column, drawing the new id, and rewriting the index
// by its kind.

#include "vrell/index/remap_index.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "vrell/index/open.hpp"
#include "vrell/index/vector/remap.hpp"
#include "vrell_index/index.hpp"
#include "vrell_index/scalar.hpp"

namespace vrell::index {

using vrell_core::Error;
using vrell_table::format::index::Index;

namespace {

/// The entry with that id and the name of its one column.
Result<std::pair<Index, std::string>> entry_and_column(const dataset::Dataset& dataset,
                                                       const Uuid& index_id) {
  // `found` is an iterator into the list that `indices` holds, so that list has to stay alive
  // until the entry has been copied out at the end.
  VRELL_ASSIGN_OR_RETURN(const auto indices, dataset.load_indices());
  const auto found =
      std::ranges::find_if(*indices, [&](const Index& i) { return i.uuid == index_id; });
  if (found == indices->end()) {
    return std::unexpected(
        Error::index(fmt::format("Index with id {} does not exist", index_id.to_string())));
  }
  // The two size checks leave exactly one field, and only then is `front()` below both valid and
  // unambiguous.
  if (found->fields.size() > 1) {
    return std::unexpected(Error::index("Remapping indices with multiple fields is not supported"));
  }
  if (found->fields.empty()) {
    return std::unexpected(
        Error::index(fmt::format("An index existed with no fields: {}", index_id.to_string())));
  }
  // An index entry stores the field's id, while the openers take a column name, so the id is
  // resolved against the schema of this dataset's manifest.
  const auto* field = dataset.manifest->schema.field_by_id(found->fields.front());
  if (!field) {
    return std::unexpected(Error::index(
        fmt::format("Index {} refers to field id {}, which the dataset's schema no longer has",
                    index_id.to_string(), found->fields.front())));
  }
  // Copies the entry and the name, since both would otherwise point into data owned elsewhere.
  return std::pair{*found, field->name};
}

/// The scalar index's own remap, into a store over the new id's directory.
Result<void> remap_scalar(const dataset::Dataset& dataset, const std::string& column,
                          const Uuid& old_id, const Uuid& new_id, const RowIdMap& row_id_map) {
  // Source and destination differ only by id: the index is opened under the old one and written
  // through a store under the new one.
  VRELL_ASSIGN_OR_RETURN(const auto index, dataset.open_scalar_index(column, old_id.to_string()));
  VRELL_ASSIGN_OR_RETURN(const auto destination, index_store(dataset, new_id.to_string()));
  return index->remap(row_id_map, *destination);
}

}  // namespace

Result<Uuid> remap_index(const dataset::Dataset& dataset, const Uuid& index_id,
                         const RowIdMap& row_id_map) {
  // Failures from here until the rewrite starts return directly, because nothing has been written
  // under the new id yet.
  VRELL_ASSIGN_OR_RETURN(const auto found, entry_and_column(dataset, index_id));
  const auto& [entry, column] = found;
  VRELL_ASSIGN_OR_RETURN(const Uuid new_id, Uuid::new_v4());
  VRELL_ASSIGN_OR_RETURN(const auto generic,
                         dataset.open_generic_index(column, index_id.to_string()));
  // The opened index, not its entry, decides the path: any type other than `Scalar` goes to the
  // vector remapping.
  auto remapped = generic->index_type() == vrell_index::IndexType::Scalar
                            ? remap_scalar(dataset, column, index_id, new_id, row_id_map)
                            : vector::remap_vector_index(
                                  std::make_shared<const dataset::Dataset>(dataset), column,
                                  index_id, new_id, entry, row_id_map);
  // The result is tested by hand because an early-return macro would skip the deletion.
  // `remove_index_files` returns nothing, so a failed deletion cannot replace the error that the
  // caller sees.
  if (!remapped) {
    remove_index_files(dataset, new_id);
    return std::unexpected(std::move(remapped).error());
  }
  return new_id;
}

void remove_index_files(const dataset::Dataset& dataset, const Uuid& id) {
  const auto dir = dataset.base.known_child(kIndicesDir).known_child(id.to_string());
  auto removed = dataset.object_store->remove_dir_all(dir);
  // A missing directory counts as success: a remap can fail before it writes its first file.
  if (!removed && removed.error().kind() != vrell_core::error::ErrorKind::NotFound) {
    ZORV_WARN("vrell::index", "could not remove {}, which no version names: {}", dir.to_string(),
              removed.error().to_string());
  }
}

}  // namespace vrell::index
