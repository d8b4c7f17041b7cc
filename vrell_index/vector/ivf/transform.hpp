#pragma once
// `vrell_index::vector::ivf::transform`: the IVF transforms of index building.
//
// - `IvfTransformer<T>` assigns every vector of a column to its nearest centroid (L2 or Dot; the
//   first of equal minima, so ties go to the lower id) and appends the partition ids as
//   "__ivf_part_id" (UInt32, nullable). Its `compute_partitions` is the assignment routine of the
//   IVF model: the rows are cut into min(CPUs, rows) chunks of ceil(rows / chunks) rows, empty
//   chunks skipped; the chunks run at once through the engine's fan-out, each computing its
//   memberships in pieces of 1024 rows on the blocking pool (vrell_linalg::kmeans), and the ids
//   are put back together in input order. A vector no centroid is nearer to than +inf (NaN or
//   infinite values) gets a null id, its stored value 0. Logged at info, target
//   "vrell_index::vector::ivf::transform": "computing partition on <chunks> chunks, out of <k>
//   centroids, and <rows> vectors" (chunks = min(CPUs, rows), even when fewer are used), inside
//   the debug span "compute_partitions" with the field "self".
//   `transform` gives a null vector a null id too (whatever its slot holds: it is never indexed)
//   and leaves out the rows that got a null id (warn, same target: "Filter out rows without valid
//   partition IDs: null_count=<n>"), so the later steps of a chain only see rows with a
//   partition; a batch that already has "__ivf_part_id" comes back unchanged.
// - `PartitionFilter` keeps the rows whose id lies in a half-open range, read from the id
//   column's value buffer (a null id counts as the value stored under it).
//
// Ownership: the transformer shares the centroid array with the IVF model that made it.
// Thread-safety: immutable; any number of threads may transform at once.

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vrell_index/vector/transform.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/matrix.hpp"

namespace vrell_index::vector::ivf::transform {

using vector::transform::BatchPtr;
using vrell_linalg::distance::DistanceType;

/// The partition id column of index building.
inline constexpr const char* kPartitionIdColumn = "__ivf_part_id";

/// Partition ids from `start` (included) to `end` (excluded).
struct PartitionRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const PartitionRange&) const = default;
};

/// How compute_partitions cuts `rows` rows for `cpus` processors: the chunk count it reports,
/// min(cpus, rows), and the [begin, end) row ranges it runs, chunks that would start at or past
/// the end left out. Requires: cpus >= 1.
struct ChunkPlan {
  std::size_t reported = 0;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};
ChunkPlan plan_chunks(std::size_t rows, std::size_t cpus);

template <vrell_linalg::FloatArrowType T>
class IvfTransformer final : public vector::transform::Transformer {
 public:
  /// Assignment over `centroids` (one row per centroid) under `metric_type`, reading the vectors
  /// of `input_column`. `cpu_count` 0 means the machine's logical processors (tests set others).
  IvfTransformer(vrell_linalg::matrix::MatrixView<T> centroids, DistanceType metric_type,
                 std::string input_column, std::size_t cpu_count = 0);

  /// One id per row of `data`, in row order, null where no centroid could be chosen; no rows
  /// give an empty array. Errors: Index "IvfTransformer: vectors have dimension <d>, but the
  /// centroids have <c>"; Index "KMeans: should not use cosine distance to train kmeans, use L2
  /// instead." for a Cosine transformer; Arrow for the membership pass.
  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::UInt32Array>> compute_partitions(
      const vrell_linalg::matrix::MatrixView<T>& data) const;

  /// Errors: Index "IvfTransformer: column <c> not found in the RecordBatch"; Index
  /// "IvfTransformer: column <c> is not a FixedSizeListArray: <type>"; Arrow when the column's
  /// values are not of type T; compute_partitions' errors; Arrow for the append or the take.
  [[nodiscard]] vrell_core::Result<BatchPtr> transform(
      const arrow::RecordBatch& batch) const override;

  /// `IvfTransformer { centroids: MatrixView { ... }, metric_type: L2, input_column: "v",
  /// output_column: "__ivf_part_id" }`.
  std::string debug() const override;

  const vrell_linalg::matrix::MatrixView<T>& centroids() const { return centroids_; }
  DistanceType metric_type() const { return metric_type_; }
  const std::string& input_column() const { return input_column_; }
  const std::string& output_column() const { return output_column_; }

 private:
  vrell_linalg::matrix::MatrixView<T> centroids_;
  DistanceType metric_type_;
  std::string input_column_;
  std::string output_column_ = kPartitionIdColumn;
  std::size_t cpu_count_;
};

extern template class IvfTransformer<arrow::HalfFloatType>;
extern template class IvfTransformer<arrow::FloatType>;
extern template class IvfTransformer<arrow::DoubleType>;

class PartitionFilter final : public vector::transform::Transformer {
 public:
  PartitionFilter(std::string column, PartitionRange partition_range);

  /// The rows whose id is in the range, in input order (always a take, even of every row).
  /// Errors: Index "PartitionFilter: column <c> not found in the RecordBatch"; Index
  /// "PartitionFilter: column <c> is not UInt32: <type>"; Arrow for the take.
  [[nodiscard]] vrell_core::Result<BatchPtr> transform(
      const arrow::RecordBatch& batch) const override;

  /// `PartitionFilter { column: "__ivf_part_id", partition_range: 2..5 }`.
  std::string debug() const override;

 private:
  std::string column_;
  PartitionRange partition_range_;
};

}  // namespace vrell_index::vector::ivf::transform
