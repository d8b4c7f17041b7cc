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
/// Errors: the store's (a missing file included); the footer's and descriptor's errors above;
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

/// The index of a version-2 (self-describing) "index.idx" read through `reader`. Errors:
/// NotSupported until graph indexes are opened.
[[nodiscard]] vrell_core::Result<traits::VectorIndexPtr> open_vector_index_v2(
    std::shared_ptr<const dataset::Dataset> dataset, std::string_view column, std::string_view uuid,
    traits::ReaderPtr reader);

}  // namespace vrell::index::vector
