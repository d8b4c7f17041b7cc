#pragma once
// The IVF_PQ build of one vector column into "_indices/<index id>/index.idx":
//
//   1. the checks (build_checks.hpp), then the start line "Building vector index: IVF<n>,[O]PQ<m>,
//      metric=<l2|cosine|dot>" (info, target "vrell::index::vector::ivf");
//   2. the IVF model (train.hpp) and the product quantiser (pq/train.hpp), trained on two
//      independent samples;
//   3. a scan of the column with row ids, and the optional precomputed assignment of rows to
//      partitions;
//   4. the shuffle into partitions and the partition region (builder.hpp), then the index
//      message and footer (io/index_file.hpp).
//
// Nothing is committed: the caller records the index afterwards. A failure leaves at most a
// partial "index.idx" that no manifest refers to.
//
// Thread-safety: one build per index id; a build blocks the calling thread and fans out on the
// engine's pools.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vrell/dataset.hpp"
#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/ivf/build_params.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_index/vector/pq/builder.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_io/stream.hpp"

namespace vrell::index::vector::ivf {

using vrell_index::vector::ivf::builder::IvfBuildParams;
using vrell_index::vector::ivf::shuffler::PartitionMap;
using vrell_index::vector::ivf::shuffler::ShuffleBuffers;
using vrell_index::vector::pq::ProductQuantizerPtr;
using vrell_index::vector::pq::builder::PQBuildParams;

/// Builds the index file of `column` under the index id `uuid`.
/// Errors: every step's (see build_ivf_model_and_pq, write_ivf_pq_file).
[[nodiscard]] vrell_core::Result<void> build_ivf_pq_index(
    const vrell::dataset::Dataset& dataset, std::string_view column, std::string_view name,
    std::string_view uuid, DistanceType metric_type, const IvfBuildParams& ivf_params,
    const PQBuildParams& pq_params);

/// The IVF model (without partitions) and the quantiser of a build. Errors: sanity_check_params',
/// check_build_values', sanity_check's, check_dimension's; build_ivf_model's; build_pq_model's.
[[nodiscard]] vrell_core::Result<std::pair<Ivf, ProductQuantizerPtr>> build_ivf_model_and_pq(
    const vrell::dataset::Dataset& dataset, std::string_view column, DistanceType metric_type,
    const IvfBuildParams& ivf_params, const PQBuildParams& pq_params);

/// A scan of `column` and "_rowid" over every live row, reading ahead twice the CPUs of batches.
/// Errors: the projection's; the planning's.
[[nodiscard]] vrell_core::Result<vrell_io::stream::BoxedRecordBatchStream> scan_index_field_stream(
    const vrell::dataset::Dataset& dataset, std::string_view column);

/// The row id → partition map of `precomputed_partitons_file`, none without one. Every partition
/// must be below num_partitions. Errors: opening, counting and scanning that dataset; Index
/// "malformed partition file: missing row_id column" / "... missing partition column" (and the
/// type errors of the loader); InvalidInput "precomputed partition <p> of row <r> is not below
/// num_partitions <n>".
[[nodiscard]] vrell_core::Result<std::shared_ptr<const PartitionMap>>
load_precomputed_partitions_if_available(const IvfBuildParams& params);

/// Creates the index file, writes its partitions (builder::build_partitions) and closes it with
/// the message (dataset_version: the version of `dataset`). Errors: the path's (InvalidInput for
/// a uuid that is not a path segment); the store's; build_partitions'; write_index_file's.
[[nodiscard]] vrell_core::Result<void> write_ivf_pq_file(
    const vrell::dataset::Dataset& dataset, std::string_view column, std::string_view name,
    std::string_view uuid, Ivf ivf, ProductQuantizerPtr pq, DistanceType metric_type,
    vrell_io::stream::RecordBatchStream& stream,
    std::shared_ptr<const PartitionMap> precomputed_partitions,
    std::uint64_t shuffle_partition_batches, std::uint64_t shuffle_partition_concurrency,
    std::optional<ShuffleBuffers> precomputed_shuffle_buffers);

}  // namespace vrell::index::vector::ivf
