#pragma once
// The per-row kernels of the batch forms and their row loops, compiled once per instruction set
// by isa/kernels.cpp inside the namespace VRELL_ISA_NAMESPACE (never include it anywhere else).
// 32-bit rows of exactly 8 or 16 values use the one-vector kernels; every other row the element
// type's pair kernel (cosine: the query-normed form for 32-bit rows, one division by the product
// of both norms for 16- and 64-bit rows).

#include <cstddef>
#include <cstdint>

#include "vrell_linalg/isa/kernels_internal.hpp"
#include "vrell_linalg/isa/pair_kernels_internal.hpp"

namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE {
namespace {

template <typename E>
float row_l2(const E* x, const E* y, std::size_t n, float) {
  return Pair<E>::l2(x, y, n);
}
template <typename E>
float row_dot(const E* x, const E* y, std::size_t n, float) {
  return -Pair<E>::dot(x, y, n);
}
// 16- and 64-bit cosine: one division by the product of both norms, in 32-bit.
template <typename E>
float row_cosine(const E* x, const E* y, std::size_t n, float x_norm) {
  return 1.0f - (Pair<E>::dot(x, y, n) / (x_norm * __builtin_sqrtf(Pair<E>::dot(y, y, n))));
}
template <>
float row_cosine<float>(const float* x, const float* y, std::size_t n, float x_norm) {
  return cosine_f32(x, x_norm, y, n);
}

template <typename E>
typename Kernels<E>::Row row_kernel(Metric metric, std::size_t dim) {
  if constexpr (sizeof(E) == 4) {
    if (metric == Metric::L2 && dim == 8) return &l2_straight<8>;
    if (metric == Metric::L2 && dim == 16) return &l2_straight<16>;
    if (metric == Metric::Cosine && dim == 8) return &cosine_straight<8>;
    if (metric == Metric::Cosine && dim == 16) return &cosine_straight<16>;
  }
  switch (metric) {
    case Metric::L2:
      return &row_l2<E>;
    case Metric::Cosine:
      return &row_cosine<E>;
    case Metric::Dot:
      break;
  }
  return &row_dot<E>;
}

// The row loop with the kernel inlined.
template <typename E, float (*K)(const E*, const E*, std::size_t, float)>
void rows_with(const E* x, float x_norm, const E* data, std::size_t dim, std::size_t rows,
               float* out) {
  for (std::size_t r = 0; r < rows; ++r) out[r] = K(x, data + r * dim, dim, x_norm);
}

// l2_f32 of R rows against one query with the computations interleaved, so that the sequential
// lane sums of the rows overlap; each result is l2_f32's.
template <std::size_t R>
VRELL_KERNEL_INLINE void l2_f32_interleaved(const float* x, const float* const* ys, std::size_t n,
                                            float* out) {
  const std::size_t m = n / 32;
  float s[R];
#pragma GCC unroll 4
  for (std::size_t r = 0; r < R; ++r) s[r] = 0.0f;
  for (std::size_t i = m * 32; i < n; ++i) {
#pragma GCC unroll 4
    for (std::size_t r = 0; r < R; ++r) {
      const float d = x[i] - ys[r][i];
      s[r] = s[r] + d * d;
    }
  }
  if (m == 0) {
    for (std::size_t r = 0; r < R; ++r) out[r] = s[r] + 0.0f;
    return;
  }
  f32x16 lo[R], hi[R];
  for (std::size_t c = 0; c < m; ++c) {
    const f32x16 x0 = f32x16::load(x + c * 32);
    const f32x16 x1 = f32x16::load(x + c * 32 + 16);
#pragma GCC unroll 4
    for (std::size_t r = 0; r < R; ++r) {
      const f32x16 d0 = x0 - f32x16::load(ys[r] + c * 32);
      const f32x16 d1 = x1 - f32x16::load(ys[r] + c * 32 + 16);
      lo[r] = lo[r] + d0 * d0;
      hi[r] = hi[r] + d1 * d1;
    }
  }
  float lanes[R];
#pragma GCC unroll 4
  for (std::size_t r = 0; r < R; ++r) lanes[r] = lo[r][0];
  for (std::size_t j = 1; j < 16; ++j) {
#pragma GCC unroll 4
    for (std::size_t r = 0; r < R; ++r) lanes[r] = lanes[r] + lo[r][j];
  }
  for (std::size_t j = 0; j < 16; ++j) {
#pragma GCC unroll 4
    for (std::size_t r = 0; r < R; ++r) lanes[r] = lanes[r] + hi[r][j];
  }
#pragma GCC unroll 4
  for (std::size_t r = 0; r < R; ++r) out[r] = s[r] + lanes[r];
}

// Rows interleaved as many at a time as the registers hold both their accumulators.
constexpr std::size_t kInterleavedRows = kRegisterBytes >= 64 ? 4 : 2;

VRELL_KERNEL_INLINE void l2_f32_rows(const float* x, const float* data, std::size_t dim,
                                     std::size_t rows, float* out) {
  constexpr std::size_t R = kInterleavedRows;
  std::size_t r = 0;
  for (; r + R <= rows; r += R) {
    const float* ys[R];
    for (std::size_t i = 0; i < R; ++i) ys[i] = data + (r + i) * dim;
    l2_f32_interleaved<R>(x, ys, dim, out + r);
  }
  for (; r < rows; ++r) out[r] = l2_f32(x, data + r * dim, dim);
}

template <typename E>
void rows(Metric metric, const E* x, float x_norm, const E* data, std::size_t dim, std::size_t rows,
          float* out) {
  if constexpr (sizeof(E) == 4) {
    if (metric == Metric::L2 && dim == 8)
      return rows_with<E, &l2_straight<8>>(x, x_norm, data, dim, rows, out);
    if (metric == Metric::L2 && dim == 16)
      return rows_with<E, &l2_straight<16>>(x, x_norm, data, dim, rows, out);
    if (metric == Metric::Cosine && dim == 8)
      return rows_with<E, &cosine_straight<8>>(x, x_norm, data, dim, rows, out);
    if (metric == Metric::Cosine && dim == 16)
      return rows_with<E, &cosine_straight<16>>(x, x_norm, data, dim, rows, out);
  }
  switch (metric) {
    case Metric::L2:
      // Two rows at a time pay off where the registers hold both rows' accumulators.
      if constexpr (sizeof(E) == 4 && kRegisterBytes >= 32) {
        return l2_f32_rows(x, data, dim, rows, out);
      } else {
        return rows_with<E, &row_l2<E>>(x, x_norm, data, dim, rows, out);
      }
    case Metric::Cosine:
      return rows_with<E, &row_cosine<E>>(x, x_norm, data, dim, rows, out);
    case Metric::Dot:
      break;
  }
  rows_with<E, &row_dot<E>>(x, x_norm, data, dim, rows, out);
}

}  // namespace
}  // namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE
