#pragma once
// `vrell::index::vector::ivf::builder::build_partitions`: the shuffle-and-write step of an
// IVF_PQ build. Every row of the scanned stream is assigned its partition (or takes it from a
// precomputed map), coded by the quantiser (residuals when the quantiser uses them), regrouped
// by partition through temporary files, and written into the partition region of the new index
// file; the model's offsets and lengths are filled on the way.
//
// Thread-safety: one call per writer and model; the shuffle fans out on the engine's pools.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vrell/index/vector/ivf/model.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_index/vector/ivf/transform.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_io/stream.hpp"
#include "vrell_io/traits.hpp"

namespace vrell::index::vector::ivf::builder {

using vrell_index::vector::ivf::shuffler::PartitionMap;
using vrell_index::vector::ivf::shuffler::ShuffleBuffers;
using vrell_index::vector::ivf::transform::PartitionRange;

/// Writes the partitions of the rows of `stream` (with `column` and "_rowid") at the writer's
/// position. `ivf` enters without partitions and leaves with one (offset, length) each.
/// Errors: Schema "column <c> does not exist in data stream"; Schema "ROW ID is not set when
/// building index partitions"; new_ivf_with_pq's; the shuffler's; write_pq_partitions'.
[[nodiscard]] vrell_core::Result<void> build_partitions(
    vrell_io::traits::Writer& writer, vrell_io::stream::RecordBatchStream& stream,
    const std::string& column, Ivf& ivf, vrell_index::vector::pq::ProductQuantizerPtr pq,
    DistanceType metric_type, PartitionRange part_range,
    std::shared_ptr<const PartitionMap> precomputed_partitions,
    std::uint64_t shuffle_partition_batches, std::uint64_t shuffle_partition_concurrency,
    std::optional<ShuffleBuffers> precomputed_shuffle_buffers);

}  // namespace vrell::index::vector::ivf::builder
