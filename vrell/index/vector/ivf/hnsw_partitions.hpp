#pragma once
// The partition build of an IVF_HNSW index: every vector of the column is assigned its IVF
// partition and PQ code by the shuffle, then each partition gets an HNSW graph over its
// full-precision vectors and its PQ storage, built as a task that writes two temporary files;
// one merge loop copies them into the two index writers in partition order, one file batch per
// partition in each (none for a partition that received no vector: an empty graph).
//
// Partition builds run on the blocking pool as an ordered read-ahead of at most
// kMaxPartitionBuilds tasks ahead of the merge (the graph itself on the CPU pool). Temporary
// files live in a fresh directory under the system's temporary directory ("hnsw_part_<p>",
// "hnsw_part_aux_<p>"), removed when the call ends, after every task has ended, success or not.
//
// Thread-safety: one call per pair of writers and model; they are the caller's for the call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/ivf/hnsw_partition.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_core/result.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_index/file_metadata.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_index/vector/ivf/storage.hpp"
#include "vrell_index/vector/ivf/transform.hpp"
#include "vrell_io/stream.hpp"

namespace vrell::index::vector::ivf::io {

/// Partition builds in flight at once.
inline constexpr std::size_t kMaxPartitionBuilds = 16;

/// What the partition build answers: one graph metadata record per partition, in partition
/// order, and the auxiliary file's partition layout (one partition per PQ-storage file batch).
struct HnswPartitions {
  std::vector<vrell_index::vector::hnsw::HnswMetadata> metadata;
  vrell_index::vector::ivf::storage::IvfData aux =
      vrell_index::vector::ivf::storage::IvfData::empty();
};

/// Builds and merges partitions 0 .. P-1 (P: the model's centroids) of the shuffled `streams`;
/// appends (offset, level rows) per partition to `ivf`. `aux_writer` null: no PQ storage is
/// built and the answered layout stays empty. Progress at debug, target
/// "vrell::index::vector::ivf::io": "Building HNSW partition <p>", "Finished building HNSW
/// partition <p>". Errors: IO "failed to read batch: <error>" / "... end of stream" for a stream
/// whose first item fails or that is empty; the temporary directory's (IO); merge_streams';
/// build_hnsw_partition's (a partition without vectors is an empty graph, no error); the
/// temporary files' reads;
/// the writers'.
[[nodiscard]] vrell_core::Result<HnswPartitions> write_hnsw_index_partitions(
    const vrell::dataset::Dataset& dataset, const std::string& column,
    vrell_file::writer::FileWriter& index_writer, vrell_file::writer::FileWriter* aux_writer,
    Ivf& ivf, vrell_index::vector::pq::ProductQuantizerPtr pq, DistanceType distance_type,
    const HnswBuildParams& params,
    std::optional<std::vector<vrell_io::stream::BoxedRecordBatchStream>> streams);

}  // namespace vrell::index::vector::ivf::io

namespace vrell::index::vector::ivf::builder {

/// Checks the stream, shuffles it into partitions and runs write_hnsw_index_partitions, inside
/// the debug span "build_hnsw_partitions". Errors: Schema "column <c> does not exist in data
/// stream"; Schema "ROW ID is not set when building index partitions"; new_ivf_with_pq's; the
/// shuffle's; write_hnsw_index_partitions'.
[[nodiscard]] vrell_core::Result<io::HnswPartitions> build_hnsw_partitions(
    const vrell::dataset::Dataset& dataset, vrell_file::writer::FileWriter& index_writer,
    vrell_file::writer::FileWriter* aux_writer, vrell_io::stream::RecordBatchStream& stream,
    const std::string& column, Ivf& ivf, vrell_index::vector::pq::ProductQuantizerPtr pq,
    DistanceType distance_type, const io::HnswBuildParams& params,
    vrell_index::vector::ivf::transform::PartitionRange part_range,
    std::shared_ptr<const vrell_index::vector::ivf::shuffler::PartitionMap> precomputed_partitions,
    std::uint64_t shuffle_partition_batches, std::uint64_t shuffle_partition_concurrency,
    std::optional<vrell_index::vector::ivf::shuffler::ShuffleBuffers> precomputed_shuffle_buffers);

}  // namespace vrell::index::vector::ivf::builder
