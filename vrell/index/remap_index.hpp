#pragma once
// `vrell::index::remap_index`: rewrites one index of a dataset for a compaction's row-id map,
// under a freshly drawn id, into `_indices/<new id>/`. Scalar indexes remap through their own
// remap (ids absent from the map kept, ids mapped to none dropped); vector indexes through the
// vector index remapping. The old index files and the manifest are left alone: the new id
// becomes visible only through the compaction's Rewrite commit.
//
// Thread-safety: reads the dataset only; one call writes one new directory.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell::index {

using vrell_core::Result;
using vrell_table::format::uuid::Uuid;

/// Old row id → new row id; none for a deleted row.
using RowIdMap = std::unordered_map<std::uint64_t, std::optional<std::uint64_t>>;

/// Deletes base/_indices/<id> of `dataset`, the files of a remap that no version will name (best
/// effort: a failure is logged and the files are left to the cleanup of old versions).
void remove_index_files(const dataset::Dataset& dataset, const Uuid& id);

/// Rewrites index `index_id` of `dataset` and answers the new id; a failed rewrite deletes what
/// it wrote under the new id. Errors: Index "Index with id
/// <id> does not exist"; Index "Remapping indices with multiple fields is not supported"; Index
/// "An index existed with no fields" (the id after it); Index for a field id the schema no longer
/// has; the openers' errors (open_generic_index, open_scalar_index); the scalar remap's and
/// remap_vector_index's (NotSupported for vector indexes other than IVF), unchanged.
[[nodiscard]] Result<Uuid> remap_index(const dataset::Dataset& dataset, const Uuid& index_id,
                                       const RowIdMap& row_id_map);

}  // namespace vrell::index
