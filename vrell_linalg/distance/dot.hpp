#pragma once
// Dot products, `vrell_linalg::distance::dot`. The metric Dot is the negated dot product, so that
// smaller is nearer like every other distance.
//
// Summation orders: 16-bit vectors use dot_scalar's order (16 lanes of 32-bit sums over widened
// values); 64-bit vectors 8 lanes of 64-bit sums, rounded to 32 bits at the end; 32-bit vectors
// the three-part split: the last n mod 8 products added from +0 first, then 8-lane chunks from
// 64·(n div 64), then 16-lane blocks of 64 values in which each lane adds
// ((p(0) + p(16)) + (p(32) + p(48))); result tail + (reduce_sum(blocks) + reduce_sum(chunks)).
//
// Thread-safety: pure functions; the borrowed slices are only read.

#include <arrow/array.h>

#include <cstddef>
#include <memory>
#include <span>

#include "vrell_linalg/distance/row_distances.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"

namespace vrell_linalg::distance::dot {

template <FloatArrowType T>
struct Dot {
  using N = Native<T>;
  /// Requires: x.size() == y.size().
  static float dot(std::span<const N> x, std::span<const N> y);
};

extern template struct Dot<arrow::HalfFloatType>;
extern template struct Dot<arrow::FloatType>;
extern template struct Dot<arrow::DoubleType>;

/// The portable dot product of 32-bit vectors: the striped sum with 16 lanes of 32-bit sums.
float dot_scalar(std::span<const float> x, std::span<const float> y);

/// -Dot<FloatType>::dot (the sign bit flipped: two empty vectors give -0).
float dot_distance(std::span<const float> x, std::span<const float> y);

/// -Dot<T>::dot(x, row) for each complete row of `matrix`. Requires: dimension >= 1 and
/// x.size() == dimension.
template <FloatArrowType T>
RowDistances<T> dot_distance_batch(std::span<const Native<T>> x, std::span<const Native<T>> matrix,
                                   std::size_t dimension) {
  return RowDistances<T>(DistanceType::Dot, x, matrix, dimension, 0.0f);
}

/// dot_distance_batch of `query` against every row of `vectors`, with the validity of `vectors`.
/// Errors (in this order): InvalidArgument "Unsupported data type: <query type>"; InvalidArgument
/// "Invalid type: expect <query type> got <value type>"; InvalidArgument for a list size of 0, a
/// query whose length differs from the list size, or a child array shorter than the rows need.
ArrowResult<std::shared_ptr<arrow::FloatArray>> dot_distance_arrow_batch(
    const arrow::Array& query, const arrow::FixedSizeListArray& vectors);

}  // namespace vrell_linalg::distance::dot
