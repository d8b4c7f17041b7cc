#pragma once
// `write_ivf_hnsw_file`: the two files of an IVF_HNSW index under "_indices/<uuid>/", both
// self-described data files:
//   - "index.idx": columns "__vector_id", "__neighbors"; one file batch per partition holding
//     its graph's levels one after another (none for an empty partition); then the framed pb::Ivf (centroids, one length per
//     partition: its level rows); metadata "vrell:index" {"type":"IVF_HNSW",...},
//     "vrell:ivf:partition" (one HnswMetadata per partition), "vrell:ivf";
//   - "auxiliary.idx": columns "_rowid", "__pq_code"; the framed codebook tensor before any
//     batch; one file batch per partition (its PQ storage, row i = node i); then the framed
//     pb::Ivf of the partitions' row counts; metadata "vrell:index" {"type":"PQ",...}, "vrell:pq",
//     "vrell:ivf".
// "index.idx" is finished before "auxiliary.idx"; on an error neither is finished and nothing
// is removed (no index refers to them).
//
// Thread-safety: one call per index id.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/ivf/hnsw_partitions.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/hnsw/build_params.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_io/stream.hpp"

namespace vrell::index::vector::ivf {

/// The two writers of an IVF_HNSW index, in the order they are finished.
struct IvfHnswWriters {
  vrell_file::writer::FileWriter index;
  vrell_file::writer::FileWriter aux;
  std::shared_ptr<arrow::Schema> aux_schema;
};

/// Creates both files of the index `uuid` and writes what comes before the partitions: the
/// "vrell:index" entries, the codebook and "vrell:pq". Errors: the paths' and the store's; the
/// schema conversions'; the codebook's write.
[[nodiscard]] vrell_core::Result<IvfHnswWriters> open_ivf_hnsw_writers(
    const vrell::dataset::Dataset& dataset, std::string_view uuid,
    const vrell_index::vector::pq::ProductQuantizer& pq, DistanceType distance_type);

/// Writes what follows the partitions (written one file batch each, or none for an empty one):
/// "vrell:ivf:partition", the layouts of both files (`ivf`'s centroids and lengths; the
/// partitions' auxiliary layout), and finishes "index.idx", then "auxiliary.idx". A file no
/// partition wrote a row to gets one batch of no rows, as a data file needs a page.
/// Errors: IvfData::write's; the writers'.
[[nodiscard]] vrell_core::Result<void> finish_ivf_hnsw_files(IvfHnswWriters& writers,
                                                             const Ivf& ivf,
                                                             const io::HnswPartitions& partitions);

/// Writes both files of the index `uuid` over the rows of `stream` (`column` and "_rowid").
/// `ivf` arrives with centroids and no partitions; `name` is not used. Progress at info, target
/// "vrell::index::vector::ivf": "Built IVF partitions: <s>s". Errors: the paths' and the store's;
/// the writers'; builder::build_hnsw_partitions'; IvfData::write's.
[[nodiscard]] vrell_core::Result<void> write_ivf_hnsw_file(
    const vrell::dataset::Dataset& dataset, std::string_view column, std::string_view name,
    std::string_view uuid, Ivf ivf, vrell_index::vector::pq::ProductQuantizerPtr pq,
    DistanceType distance_type, const vrell_index::vector::hnsw::builder::HnswBuildParams& params,
    vrell_io::stream::RecordBatchStream& stream,
    std::shared_ptr<const vrell_index::vector::ivf::shuffler::PartitionMap> precomputed_partitions,
    std::uint64_t shuffle_partition_batches, std::uint64_t shuffle_partition_concurrency,
    std::optional<vrell_index::vector::ivf::shuffler::ShuffleBuffers> precomputed_shuffle_buffers);

}  // namespace vrell::index::vector::ivf
