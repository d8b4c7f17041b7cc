#pragma once
// Squared Euclidean distance, `vrell_linalg::distance::l2`: no square root is taken.
//
// Summation order (the bits of every result depend on it): the striped sum of
// isa/pair_kernels_internal.hpp with 32 lanes of 32-bit sums for 32-bit elements, 16 lanes of
// 32-bit sums over widened values for 16-bit elements, and 8 lanes of 64-bit sums for 64-bit
// elements, rounded to 32 bits at the end. In the batch forms, 32-bit rows of exactly 8 or 16
// values use one vector: d = x - y, result reduce_sum(d * d).
//
// NaN in either vector gives NaN; an infinity gives +inf unless the other vector holds the same
// infinity there; 64-bit sums beyond the 32-bit range become +inf.
//
// Thread-safety: pure functions; the borrowed slices are only read.

#include <arrow/array.h>

#include <cstddef>
#include <memory>
#include <span>

#include "vrell_linalg/distance/row_distances.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"

namespace vrell_linalg::distance::l2 {

template <FloatArrowType T>
struct L2 {
  using N = Native<T>;
  /// Requires: x.size() == y.size().
  static float l2(std::span<const N> x, std::span<const N> y);
  /// The distance of x to each complete row of `matrix`. Requires: dimension >= 1 and
  /// x.size() == dimension.
  static RowDistances<T> l2_batch(std::span<const N> x, std::span<const N> matrix,
                                  std::size_t dimension);
};

extern template struct L2<arrow::HalfFloatType>;
extern template struct L2<arrow::FloatType>;
extern template struct L2<arrow::DoubleType>;

/// L2<FloatType>::l2.
float l2(std::span<const float> x, std::span<const float> y);

/// L2<T>::l2_batch.
template <FloatArrowType T>
RowDistances<T> l2_distance_batch(std::span<const Native<T>> x, std::span<const Native<T>> matrix,
                                  std::size_t dimension) {
  return L2<T>::l2_batch(x, matrix, dimension);
}

/// The distance of `query` (all its values, validity ignored) to every row of `vectors`, as a
/// Float32 array whose validity is that of `vectors` (a null row still holds the distance of
/// whatever its slot stores).
/// Errors (in this order): Compute "Unsupported data type: <query type>" for a query that is not
/// Float16, Float32 or Float64; Compute "Cannot downcast to the same type: <float16|float32|
/// float64> != <value type>" when the vectors hold another type; InvalidArgument for a list size
/// of 0, a query whose length differs from the list size, or a child array shorter than the
/// rows need.
ArrowResult<std::shared_ptr<arrow::FloatArray>> l2_distance_arrow_batch(
    const arrow::Array& query, const arrow::FixedSizeListArray& vectors);

}  // namespace vrell_linalg::distance::l2
