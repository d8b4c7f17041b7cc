#pragma once
// One partition of an IVF_HNSW build: its vectors fetched from the dataset by row id, an HNSW
// graph built over them in memory, and the partition's temporary files: the graph's level
// batches ("vrell:hnsw" metadata, one file batch per level) and, when asked, its PQ storage
// rows in batches of at most 10,240. Node i of the graph is the i-th row id of the partition's
// row-id arrays taken in order, and row i of its PQ storage.
//
// Thread-safety: one call per partition; calls for different partitions run concurrently (the
// dataset, parameters and quantiser are only read).

#include <arrow/array.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell_core/result.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_index/vector/hnsw/build_params.hpp"
#include "vrell_index/vector/hnsw/hnsw.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_index/vector/pq/storage.hpp"

namespace vrell::index::vector::ivf::io {

using RowIdArrays = std::vector<std::shared_ptr<arrow::UInt64Array>>;
using CodeArrays = std::vector<std::shared_ptr<arrow::FixedSizeListArray>>;
using vrell_index::vector::hnsw::builder::HnswBuildParams;
using vrell_linalg::distance::DistanceType;

/// A partition's graph and, when asked for, its PQ storage.
struct BuiltHnswIndex {
  vrell_index::vector::hnsw::HNSW graph;
  std::shared_ptr<vrell_index::vector::pq::storage::ProductQuantizationStorage> storage;
};

/// Builds the graph over the concatenated `vectors` (32-bit float lists) and, with
/// `with_storage`, the PQ storage of the concatenated row ids and codes. CPU-bound, on the
/// calling thread. Errors: Arrow (among others for no arrays at all); the matrix view's; the
/// builder's; the PQ storage's.
[[nodiscard]] vrell_core::Result<BuiltHnswIndex> build_hnsw_index(
    DistanceType distance_type, const HnswBuildParams& params, const RowIdArrays& row_ids,
    const CodeArrays& codes, const std::vector<std::shared_ptr<arrow::Array>>& vectors,
    bool with_storage, const vrell_index::vector::pq::ProductQuantizerPtr& pq);

/// Fetches the partition's vectors, builds it (on the CPU pool), writes and finishes both
/// temporary writers, and answers the partition's number of level rows. A partition without
/// rows is an empty graph: it answers 0 and leaves both writers unfinished (a data file needs a
/// page), which the merge then does not read. Errors: the projection's and take_rows';
/// build_hnsw_index's; the writers'.
[[nodiscard]] vrell_core::Result<std::size_t> build_hnsw_partition(
    const vrell::dataset::Dataset& dataset, const std::string& column, DistanceType distance_type,
    const HnswBuildParams& params, vrell_file::writer::FileWriter level_writer,
    std::optional<vrell_file::writer::FileWriter> storage_writer,
    const vrell_index::vector::pq::ProductQuantizerPtr& pq, const RowIdArrays& row_ids,
    const CodeArrays& codes);

}  // namespace vrell::index::vector::ivf::io
