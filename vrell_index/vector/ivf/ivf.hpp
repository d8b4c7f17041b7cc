#pragma once
// `vrell_index::vector::ivf`: the IVF model. k centroids (trained elsewhere or read from an index
// file) divide the vector space into k partitions, partition i being centroid row i; a vector
// belongs to the partition of its nearest centroid. The model is also a batch transform: its
// chain turns the raw batches of an index build into partition ids and PQ codes.
//
// - `new_ivf`: a bare model (assignment, residuals, probing) over a chain given by the caller.
//   Its assignment uses the distance type as given, so callers pass L2 for cosine indexes.
// - `new_ivf_with_pq`: the model of an IVF_PQ build, whose chain it makes: Cosine: normalise,
//   assign (L2), [filter], residual, encode; L2: assign, [filter], residual, encode; Dot:
//   assign, [filter], encode the raw vectors. The model keeps Cosine as its distance type.
//
// `IvfImpl<T>` holds 16-, 32- or 64-bit float centroids, the type chosen by the centroid array.
//
// Ownership: the centroid array, the assignment transformer and the chain's transforms are shared
// with the model, never copied; the model lives as long as its last handle.
// Thread-safety: immutable; any number of threads may use one model at once.

#include <arrow/array.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "vrell_index/vector/ivf/transform.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_index/vector/transform.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/matrix.hpp"

namespace vrell_index::vector::ivf {

using transform::PartitionRange;
using vector::transform::TransformChain;
using vrell_linalg::distance::DistanceType;

class Ivf : public vector::transform::Transformer {
 public:
  /// The id of the nearest centroid for every row of `data` (a fixed-size list of the model's
  /// float type and dimension), null where none could be chosen. Blocking; fans out over the
  /// pools. Errors: Index "Ivf::compute_partitions: data is not expected type: float32 got
  /// <type>"; the assignment's errors (IvfTransformer::compute_partitions).
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::UInt32Array>> compute_partitions(
      const arrow::FixedSizeListArray& data) const = 0;

  /// Every vector minus the centroid of its partition, same list size and float type. Without
  /// `partitions` they are computed first. Errors: Index "Ivf::compute_residual: original is not
  /// expected type: float32 got <type>"; compute_partitions' errors; the size errors of
  /// residual::compute_residual (context "Ivf::compute_residual").
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>>
  compute_residual(const arrow::FixedSizeListArray& original,
                   const arrow::UInt32Array* partitions = nullptr) const = 0;

  /// The ids of the min(nprobes, k) centroids nearest to `query` (a flat array of the model's
  /// float type, never normalised here; Cosine ranks by L2), nearest first; the order among
  /// equal distances is not fixed. On the calling thread. Errors: Index "Ivf::find_partition:
  /// query is not expected type: float32 got <type>"; Arrow "Invalid argument error:
  /// KMeans::find_partitions: query dimension mismatch: <n> != <dimension>".
  [[nodiscard]] virtual vrell_core::Result<std::shared_ptr<arrow::UInt32Array>> find_partitions(
      const arrow::Array& query, std::size_t nprobes) const = 0;

  /// The index's distance type (Cosine stays Cosine).
  virtual DistanceType metric_type() const = 0;
  virtual std::size_t dimension() const = 0;
  /// k.
  virtual std::size_t num_partitions() const = 0;
};

using IvfPtr = std::shared_ptr<const Ivf>;

template <vrell_linalg::FloatArrowType T>
class IvfImpl final : public Ivf {
 public:
  IvfImpl(vrell_linalg::matrix::MatrixView<T> centroids, TransformChain transforms,
          std::shared_ptr<const transform::IvfTransformer<T>> ivf_transform,
          DistanceType metric_type);

  /// The chain applied to `batch`; an empty chain returns it unchanged.
  [[nodiscard]] vrell_core::Result<vector::transform::BatchPtr> transform(
      const arrow::RecordBatch& batch) const override;
  /// `IvfImpl { centroids: ..., transforms: [...], ivf_transform: ..., metric_type: L2 }`.
  std::string debug() const override;

  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::UInt32Array>> compute_partitions(
      const arrow::FixedSizeListArray& data) const override;
  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> compute_residual(
      const arrow::FixedSizeListArray& original,
      const arrow::UInt32Array* partitions = nullptr) const override;
  [[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::UInt32Array>> find_partitions(
      const arrow::Array& query, std::size_t nprobes) const override;

  DistanceType metric_type() const override { return metric_type_; }
  std::size_t dimension() const override { return centroids_.stored_columns(); }
  std::size_t num_partitions() const override { return centroids_.num_rows(); }

  const vrell_linalg::matrix::MatrixView<T>& centroids() const { return centroids_; }
  const TransformChain& transforms() const { return transforms_; }
  const std::shared_ptr<const transform::IvfTransformer<T>>& ivf_transform() const {
    return ivf_transform_;
  }

 private:
  vrell_linalg::matrix::MatrixView<T> centroids_;
  TransformChain transforms_;
  std::shared_ptr<const transform::IvfTransformer<T>> ivf_transform_;
  DistanceType metric_type_;
};

extern template class IvfImpl<arrow::HalfFloatType>;
extern template class IvfImpl<arrow::FloatType>;
extern template class IvfImpl<arrow::DoubleType>;

/// A model over `centroids` (k × dimension values of Float16, Float32 or Float64, read from the
/// array's offset) that applies `transforms`. Errors: Index "new_ivf: centroids is not expected
/// type: <type>"; Index "new_ivf: dimension must be at least 1".
[[nodiscard]] vrell_core::Result<IvfPtr> new_ivf(const std::shared_ptr<arrow::Array>& centroids,
                                                 std::size_t dimension, DistanceType metric_type,
                                                 TransformChain transforms);

/// The model of an IVF_PQ build over the raw vector column `vector_column`, its chain ending in
/// the code column "__pq_code" (see the file comment). Errors: Index "new_ivf_with_pq: centroids
/// is not expected type: <type>"; Index "new_ivf_with_pq: dimension must be at least 1".
[[nodiscard]] vrell_core::Result<IvfPtr> new_ivf_with_pq(
    const std::shared_ptr<arrow::Array>& centroids, std::size_t dimension, DistanceType metric_type,
    const std::string& vector_column, pq::ProductQuantizerPtr quantizer,
    std::optional<PartitionRange> range = std::nullopt);

}  // namespace vrell_index::vector::ivf
