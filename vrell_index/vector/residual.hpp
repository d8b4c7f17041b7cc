#pragma once
// `vrell_index::vector::residual`: residual vectors, each vector minus the centroid of its
// partition, which the product quantiser of an L2 index encodes.
//
// `compute_residual` pairs the rows of a vector array (read from its value offset, validity not
// consulted) with partition ids (read from the id array's value buffer, so a null id counts as
// the value stored under it: 0 in arrays made by partition assignment), as many pairs as the
// shorter has, and subtracts element by element in the float type (vector element first; 16-bit
// values are subtracted in 32-bit and rounded back). Sizes are checked before anything is read:
// the vectors must have the centroids' dimension and every id read must name a centroid.
//
// `ResidualTransform<T>` replaces the vector column of a batch by "__residual_vector" (a
// fixed-size list of T, not nullable, appended last).
//
// Ownership: the transform shares the centroid array with the IVF model that made it.
// Thread-safety: immutable; any number of threads may transform at once.

#include <arrow/array.h>

#include <memory>
#include <string>
#include <string_view>

#include "vrell_index/vector/transform.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/matrix.hpp"

namespace vrell_index::vector::residual {

using vector::transform::BatchPtr;

/// The residual column of index building.
inline constexpr const char* kResidualColumn = "__residual_vector";

/// The residuals of `vectors` against the centroid rows named by `ids`, as a fixed-size list of
/// the vectors' list size (item field "item", no nulls). `context` begins the error texts.
/// Requires: the vectors' values are of type T.
/// Errors: Index "<context>: vectors have dimension <d>, but the centroids have <c>"; Index
/// "<context>: partition id <id> of row <r> is not below the number of centroids <k>"; Arrow for
/// a child array shorter than its rows, or building the result.
template <vrell_linalg::FloatArrowType T>
[[nodiscard]] vrell_core::Result<std::shared_ptr<arrow::FixedSizeListArray>> compute_residual(
    const vrell_linalg::matrix::MatrixView<T>& centroids, const arrow::FixedSizeListArray& vectors,
    const arrow::UInt32Array& ids, std::string_view context);

template <vrell_linalg::FloatArrowType T>
class ResidualTransform final : public vector::transform::Transformer {
 public:
  ResidualTransform(vrell_linalg::matrix::MatrixView<T> centroids, std::string partition_column,
                    std::string vector_column);

  /// The batch without the vector column, "__residual_vector" appended.
  /// Errors: Index "Compute residual vector: partition id column not found: <c>"; Index "Compute
  /// residual vector: original vector column not found: <c>"; Index "Compute residual vector:
  /// original vector column <c> is not fixed size list: <type>"; Index "Compute residual vector:
  /// original vector column <c> is not expected type: expect: float32, got <type>"; Index
  /// "Compute residual vector: partition id column <c> is not UInt32: <type>"; compute_residual's
  /// errors (context "Compute residual vector"); Arrow for the drop or the append.
  [[nodiscard]] vrell_core::Result<BatchPtr> transform(
      const arrow::RecordBatch& batch) const override;

  /// "ResidualTransform".
  std::string debug() const override;

 private:
  vrell_linalg::matrix::MatrixView<T> centroids_;
  std::string partition_column_;
  std::string vector_column_;
};

extern template class ResidualTransform<arrow::HalfFloatType>;
extern template class ResidualTransform<arrow::FloatType>;
extern template class ResidualTransform<arrow::DoubleType>;

}  // namespace vrell_index::vector::residual
