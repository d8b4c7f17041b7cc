#pragma once
// `vrell_index::vector::ivf::builder`: helpers of an IVF index build around the shuffler.
//
// Thread-safety: pure functions; the stream is pulled by the calling thread only.

#include <cstddef>

#include "vrell_core/result.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"

namespace vrell_index::vector::ivf::builder {

/// Folds a stored table of ("row_id" UInt64, "partition" UInt32) pairs into a partition map; a
/// later pair for a row id replaces an earlier one. Errors: the stream's; Index "malformed
/// partition file: missing row_id column" / "... missing partition column"; Index "malformed
/// partition file: row_id is not UInt64" / "partition is not UInt32".
[[nodiscard]] vrell_core::Result<shuffler::PartitionMap> load_precomputed_partitions(
    shuffler::BatchResultStream& stream, std::size_t capacity);

}  // namespace vrell_index::vector::ivf::builder
