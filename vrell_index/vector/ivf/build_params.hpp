#pragma once
// `vrell_index::vector::ivf::builder::IvfBuildParams`: the IVF stage of a vector index build:
// how many partitions, how their centroids are trained (or given), and how the rows are
// shuffled into them. The index builder reads it; nothing here checks it.
//
// Thread-safety: a plain value; the centroid array it may share is immutable.

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vrell_core/utils/debug_text.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"

namespace vrell_index::vector::ivf::builder {

struct IvfBuildParams {
  /// Partitions, one k-means centroid each.
  std::uint64_t num_partitions = 0;
  /// K-means iteration limit of the IVF training.
  std::uint64_t max_iters = 50;
  /// Centroids trained elsewhere (num_partitions lists of the column's width); when set nothing
  /// is trained.
  std::shared_ptr<arrow::FixedSizeListArray> centroids;
  /// Training vectors per partition.
  std::uint64_t sample_rate = 256;
  /// Address of a dataset of ("row_id" UInt64, "partition" UInt32) rows assigning the rows.
  std::optional<std::string> precomputed_partitons_file;
  /// Shuffle output made earlier, used instead of shuffling.
  std::optional<shuffler::ShuffleBuffers> precomputed_shuffle_buffers;
  std::uint64_t shuffle_partition_batches = 1024 * 10;
  std::uint64_t shuffle_partition_concurrency = 2;
  /// Carried only: builds take residuals from the distance type.
  bool use_residual = true;

  /// `IvfBuildParams { num_partitions: 256, max_iters: 50, centroids: None, ... }`, an array as
  /// `Some(<its Arrow text>)`.
  vrell_core::utils::debug_text::Node debug_node() const;
  std::string debug() const;
};

}  // namespace vrell_index::vector::ivf::builder
