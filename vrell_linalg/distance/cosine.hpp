#pragma once
// Cosine distance, `vrell_linalg::distance::cosine`: 1 - cos θ, with no guard against zero norms
// (an all-zero or empty vector gives NaN) and no clamping (identical vectors may give a value
// slightly away from 0).
//
// 32-bit vectors (x with norm ‖x‖, y, n values): fused 16-lane accumulators xy and yy over the
// chunks of 16, then fused 8-lane ones over a remaining chunk of 8; the last n mod 8 values of y
// contribute the square of their norm (norm_l2) to yy and their products, added in order from
// +0, to xy; result 1 - ((xy / ‖x‖) / √yy). Rows of exactly 8 or 16 values in the batch form use
// one vector: 1 - ((reduce_sum(x·y) / ‖x‖) / √reduce_sum(y·y)), unfused.
// 16- and 64-bit vectors: 1 - (Dot(x, y) / (‖x‖ · √Dot(y, y))), every step in 32-bit.
// ‖x‖ is the element type's norm_l2, computed once per batch.
//
// Thread-safety: pure functions; the borrowed slices are only read.

#include <arrow/array.h>

#include <cstddef>
#include <memory>
#include <span>

#include "vrell_linalg/distance/row_distances.hpp"
#include "vrell_linalg/element.hpp"
#include "vrell_linalg/error.hpp"

namespace vrell_linalg::distance::cosine {

template <FloatArrowType T>
struct Cosine {
  using N = Native<T>;
  /// The distance of x to each complete row of `matrix`, x's norm computed once here.
  /// Requires: dimension >= 1 and x.size() == dimension.
  static RowDistances<T> cosine_batch(std::span<const N> x, std::span<const N> matrix,
                                      std::size_t dimension);
};

extern template struct Cosine<arrow::HalfFloatType>;
extern template struct Cosine<arrow::FloatType>;
extern template struct Cosine<arrow::DoubleType>;

/// The cosine distance of two 32-bit vectors: cosine_distance_with_norm(x, norm_l2(x), y).
float cosine_distance(std::span<const float> x, std::span<const float> y);

/// The 32-bit cosine distance given x's norm. Requires: x.size() == y.size().
float cosine_distance_with_norm(std::span<const float> x, float x_norm, std::span<const float> y);

/// Cosine<T>::cosine_batch of `query` against every row of `vectors`, with the validity of
/// `vectors`. Errors (in this order): InvalidArgument "Unsupported data type <query type>";
/// InvalidArgument "Unsupported data type <value type>" when the vectors hold another type;
/// InvalidArgument for a list size of 0, a query whose length differs from the list size, or a
/// child array shorter than the rows need.
ArrowResult<std::shared_ptr<arrow::FloatArray>> cosine_distance_arrow_batch(
    const arrow::Array& query, const arrow::FixedSizeListArray& vectors);

}  // namespace vrell_linalg::distance::cosine
