#pragma once
// Euclidean norms, `vrell_linalg::distance::norm_l2`: the square root of the sum of squares.
//
// Summation orders: 16-bit vectors the striped sum with 32 lanes of 32-bit sums (widened),
// square root in 32-bit; 64-bit vectors 8 lanes of 64-bit sums, root in 64-bit, then rounded;
// 32-bit vectors by length: a multiple of 16 (0 included) one 16-lane accumulator and its
// reduce_sum, else a multiple of 8 one 8-lane accumulator, else the striped sum with 16 lanes.
//
// Thread-safety: pure functions.

#include <span>

#include "vrell_linalg/element.hpp"

namespace vrell_linalg::distance::norm_l2 {

template <FloatArrowType T>
struct Normalize {
  static float norm_l2(std::span<const Native<T>> x);
};

extern template struct Normalize<arrow::HalfFloatType>;
extern template struct Normalize<arrow::FloatType>;
extern template struct Normalize<arrow::DoubleType>;

}  // namespace vrell_linalg::distance::norm_l2
