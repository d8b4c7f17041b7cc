#pragma once
// Opening a dataset's vector index by its id: the file "index.idx" under base/_indices/<uuid>,
// told apart by its footer's versions (vrell_index/index_file.hpp):
//   0.0, 0.1   an IVF_PQ file: the descriptor's stages become an IVFIndex over a PQIndex
//              template (vrell_index/stage_walk.hpp for the order rules), or a bare PQIndex
//              template for a file with a Pq stage only;
//   0.2        a self-describing data file (open_vector_index_v2);
//   other      Index "unsupported index version (maybe need to upgrade your vrell version)".
//
// Files are untrusted: before any partition is read the descriptor is checked against the file
// and against itself (one offset per partition, every partition inside the partition region,
// centroid rows = partitions, centroid width = the descriptor's dimension = the quantiser's
// dimension, a codebook of 256 centroids per sub-vector).
//
// The manifest entry of the id (when the dataset's index list has one) must list only fragments
// the dataset has had (at most its largest fragment id): the fragments an entry does not list
// are searched by brute force beside it, so an entry that names other fragments than its rows'
// would have them found twice. This is checked on every open, the cached ones too.
//
// Opened indexes go into the session's index cache under the id text; an id found there is
// answered without touching the file (logged at debug level "Found vector index in cache uuid:
// <id>"). A failed open caches nothing.
//
// Thread-safety: any number of opens may run at once; two that miss one id both read the file
// and the later insert stays.

#include <cstdint>
#include <memory>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/traits.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/index_file.hpp"
#include "vrell_index/pb/index.hpp"

namespace vrell::index {

/// The opened index `uuid` of `dataset` (column `column`, carried for the log span only).
/// Errors: load_indices'; Index "Index <uuid> lists fragment <id>, which this dataset has never
/// had"; the store's (a missing file included); the footer's and descriptor's errors above;
/// Internal "Index proto was missing implementation field"; the stage walk's and the checks'.
[[nodiscard]] vrell_core::Result<vector::traits::VectorIndexPtr> open_vector_index(
    const dataset::Dataset& dataset, std::string_view column, std::string_view uuid);

/// The descriptor of a version-1 file. Errors: those of vrell_index::index_file.
[[nodiscard]] vrell_core::Result<vrell_index::index_file::IndexProto> open_index_proto(
    const vrell_io::traits::Reader& reader);

}  // namespace vrell::index

namespace vrell::index::vector {

/// The index of a version-1 descriptor `proto` read from `reader`, cached under `uuid`.
[[nodiscard]] vrell_core::Result<traits::VectorIndexPtr> open_vector_index(
    std::shared_ptr<const dataset::Dataset> dataset, std::string_view column, std::string_view uuid,
    const vrell_index::index_file::IndexProto& proto, traits::ReaderPtr reader);

/// The IVF_HNSW index of a version-2 (self-describing) "index.idx" read through `reader`, with
/// its sibling "auxiliary.idx". Errors: Index "Index Metadata not found"; Arrow for unreadable
/// JSON or distance names; the store's for a missing "auxiliary.idx"; Index "Unsupported index
/// type: <type>"; IvfData::load's; the PQ storage's opening errors; IVFIndex::try_new's.
[[nodiscard]] vrell_core::Result<traits::VectorIndexPtr> open_vector_index_v2(
    std::shared_ptr<const dataset::Dataset> dataset, std::string_view column, std::string_view uuid,
    traits::ReaderPtr reader);

}  // namespace vrell::index::vector
