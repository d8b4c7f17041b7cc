#pragma once
// Rewriting an IVF_HNSW index under a new id after row ids changed (compaction), in the layout
// of hnsw_writer.hpp. Every partition's PQ rows move with their rows: ids passed through the
// row-id map, rows mapped to nothing dropped, codes copied (the quantiser and centroids stay, no
// row is coded again). A partition none of whose row ids the map names keeps its graph and rows
// exactly as stored; a partition that changed gets a new graph over its surviving vectors, which
// are read from `dataset` by their old row ids, so `dataset` is the version the map was made from
// (the one being compacted). Rows of a changed partition that `dataset` has deleted since the
// build are left out of it as well. A partition left without rows is an empty graph.
//
// The files do not record the graph's build parameters; a rebuilt graph takes them from the old
// one (rebuild_params).
//
// Partitions are prepared on the blocking pool, at most kMaxPartitionBuilds ahead of the writes,
// which are sequential in partition order on the caller's thread.
//
// Thread-safety: one rewrite per new id; the old files and the opened index are only read.

#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/traits.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/hnsw/build_params.hpp"
#include "vrell_index/vector/hnsw/hnsw.hpp"

namespace vrell::index::vector::ivf {

/// The parameters a partition's graph is built again with, read off its old graph: as many
/// levels (at least 1), its longest neighbour list as m_max (at least 2) and half of that as m,
/// ef_construction max(100, 2 · m_max), log_base the ratio of level 0's nodes to level 1's
/// (between 2 and 64; 16 without a second level), the selection heuristic on.
vrell_index::vector::hnsw::builder::HnswBuildParams rebuild_params(
    const vrell_index::vector::hnsw::HNSW& old_graph);

/// Writes base/_indices/<new_uuid>/{index.idx,auxiliary.idx} from `index` (an IVF index over
/// HNSW partition graphs, opened from `dataset`) and `mapping`. Errors: NotSupported "Remapping
/// an IVF index whose sub-index is not an HNSW graph"; the partition loads'; take_rows' and the
/// graph build's; the writers'.
[[nodiscard]] vrell_core::Result<void> remap_hnsw_index_files(const dataset::Dataset& dataset,
                                                              std::string_view column,
                                                              std::string_view new_uuid,
                                                              const IVFIndex& index,
                                                              const traits::RowIdMap& mapping);

}  // namespace vrell::index::vector::ivf
