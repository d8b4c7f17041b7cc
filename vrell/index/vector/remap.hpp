#pragma once
// `vrell::index::vector::remap_vector_index`: after compaction moved rows, writes a copy of one
// vector index under a new id with its row ids mapped (IVF_PQ: ivf/remap.hpp; IVF_HNSW, whose
// changed partitions get new graphs: ivf/remap_hnsw.hpp), inside the debug span
// "remap_vector_index" (fields old_uuid, new_uuid, num_rows). Committing the new id is the
// caller's business; the old index stays as it is, and stays cached under its old id.
//
// Row-id map: a key with a value moved to that id, a key without one was deleted, an id that is
// not a key did not move.
//
// Thread-safety: one remap per new id.

#include <memory>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/traits.hpp"
#include "vrell_core/result.hpp"
#include "vrell_table/format/index.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell::index::vector {

/// Rewrites the index `old_uuid` (entry `old_metadata`) on `column` as `new_uuid`, keeping the
/// entry's name and dataset_version. Errors: open_vector_index's; check_can_remap's; NotSupported
/// "Only IVF indexes can be remapped currently"; remap_index_file's or remap_hnsw_index_files'.
[[nodiscard]] vrell_core::Result<void> remap_vector_index(
    std::shared_ptr<const dataset::Dataset> dataset, std::string_view column,
    const vrell_table::format::uuid::Uuid& old_uuid,
    const vrell_table::format::uuid::Uuid& new_uuid,
    const vrell_table::format::index::Index& old_metadata, const traits::RowIdMap& mapping);

}  // namespace vrell::index::vector
