#pragma once
// The per-row kernels of the batch forms and their row loops, compiled once per instruction set
// by isa/kernels.cpp inside the namespace VRELL_ISA_NAMESPACE (never include it anywhere else).
// 32-bit rows of exactly 8 or 16 values use the one-vector kernels; every other row the element
// type's pair kernel (cosine: the query-normed form for 32-bit rows, one division by the product
// of both norms for 16- and 64-bit rows). The row loops of the kernels whose lanes are added one
// after another (L2 of every type, dot of 16- and 64-bit rows) give the pair kernel's bits but
// add the lanes of several rows side by side (add_lanes_of_rows).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

// ---- rows reduced together ------------------------------------------------------------------

// Rows whose lane sums run side by side: as many as one register holds lanes of T.
template <typename T>
constexpr std::size_t kReducedRows = kRegisterBytes / sizeof(T);

template <typename T>
using RegisterOf = typename simd::VectorOf<T, kReducedRows<T>>::type;

// (a_0 b_0 a_1 b_1 ...) of the low halves of a and b, and the same of their high halves.
template <typename Raw, std::size_t... I>
VRELL_KERNEL_INLINE Raw interleave_low(Raw a, Raw b, std::index_sequence<I...>) {
  constexpr std::size_t L = sizeof...(I);
  return __builtin_shufflevector(a, b, ((I % 2) * L + I / 2)...);
}
template <typename Raw, std::size_t... I>
VRELL_KERNEL_INLINE Raw interleave_high(Raw a, Raw b, std::index_sequence<I...>) {
  constexpr std::size_t L = sizeof...(I);
  return __builtin_shufflevector(a, b, ((I % 2) * L + L / 2 + I / 2)...);
}

// v[j][r] becomes v[r][j]: log2(L) rounds of interleaving the first half with the second.
template <typename T>
VRELL_KERNEL_INLINE void transpose(RegisterOf<T>* v) {
  constexpr std::size_t L = kReducedRows<T>;
  using Lane = std::make_index_sequence<L>;
#pragma GCC unroll 4
  for (std::size_t width = 1; width < L; width *= 2) {
    RegisterOf<T> next[L];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < L / 2; ++i) {
      next[2 * i] = interleave_low(v[i], v[i + L / 2], Lane{});
      next[2 * i + 1] = interleave_high(v[i], v[i + L / 2], Lane{});
    }
#pragma GCC unroll 16
    for (std::size_t i = 0; i < L; ++i) v[i] = next[i];
  }
}

// out[r] = s[r] + (a_r0 + a_r1 + ... + a_r(W-1)) for the L rows whose W lanes lie row after row
// in `lanes`, rounded to float: each row's additions in each row's order (striped()'s), with one
// vector add carrying lane j of all L rows, so that the rows' chains of additions overlap.
template <typename T, std::size_t W>
VRELL_KERNEL_INLINE void add_lanes_of_rows(const T* lanes, const T* s, float* out) {
  constexpr std::size_t L = kReducedRows<T>;
  static_assert(W % L == 0);
  using Raw = RegisterOf<T>;
  Raw sum{};
  for (std::size_t b = 0; b < W / L; ++b) {
    Raw v[L];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < L; ++r) std::memcpy(&v[r], lanes + r * W + b * L, sizeof(Raw));
    transpose<T>(v);
#pragma GCC unroll 16
    for (std::size_t j = 0; j < L; ++j) sum = (b == 0 && j == 0) ? v[0] : sum + v[j];
  }
  Raw tails;
  std::memcpy(&tails, s, sizeof(Raw));
  const Raw total = tails + sum;
#pragma GCC unroll 16
  for (std::size_t r = 0; r < L; ++r) out[r] = static_cast<float>(total[r]);
}

// The accumulation half of striped(): s = the tail's sum, lanes[0 .. W) = the W accumulator
// lanes. Only for n >= W (at least one whole chunk).
template <typename T, std::size_t N, std::size_t G, typename VecTerm, typename Tail>
VRELL_KERNEL_INLINE void striped_lanes(std::size_t n, VecTerm term, Tail tail, T& s, T* lanes) {
  constexpr std::size_t W = N * G;
  const std::size_t m = n / W;
  s = 0;
  for (std::size_t i = m * W; i < n; ++i) s = s + tail(i);
  Vec<T, N> a[G];
  for (std::size_t c = 0; c < m; ++c) {
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) a[g] = a[g] + term(c * W + g * N);
  }
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) a[g].store(lanes + g * N);
}

// The row loop of a striped kernel of W = N·G lanes: rows taken kReducedRows at a time get their
// lanes summed together; one_row(r) computes the rest (and rows shorter than W) one by one.
// lanes_of(r, s, lanes) is striped_lanes() for row r.
template <typename T, std::size_t W, typename LanesOf, typename OneRow>
VRELL_KERNEL_INLINE void striped_rows(std::size_t dim, std::size_t rows, LanesOf lanes_of,
                                      OneRow one_row, float* out) {
  constexpr std::size_t L = kReducedRows<T>;
  std::size_t r = 0;
  if (dim >= W) {
    alignas(64) T lanes[L * W];
    alignas(64) T s[L];
    for (; r + L <= rows; r += L) {
      for (std::size_t i = 0; i < L; ++i) lanes_of(r + i, s[i], lanes + i * W);
      add_lanes_of_rows<T, W>(lanes, s, out + r);
    }
  }
  for (; r < rows; ++r) out[r] = one_row(r);
}

// l2_f32's tails and 32 accumulator lanes of R rows against one query, computed interleaved so
// that the rows share the query's loads (n >= 32).
template <std::size_t R>
VRELL_KERNEL_INLINE void l2_f32_lanes(const float* x, const float* const* ys, std::size_t n,
                                      float* s, float* lanes) {
  const std::size_t m = n / 32;
#pragma GCC unroll 4
  for (std::size_t r = 0; r < R; ++r) s[r] = 0.0f;
  for (std::size_t i = m * 32; i < n; ++i) {
#pragma GCC unroll 4
    for (std::size_t r = 0; r < R; ++r) {
      const float d = x[i] - ys[r][i];
      s[r] = s[r] + d * d;
    }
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
#pragma GCC unroll 4
  for (std::size_t r = 0; r < R; ++r) {
    lo[r].store(lanes + r * 32);
    hi[r].store(lanes + r * 32 + 16);
  }
}

// Rows interleaved (sharing the query's loads) only where the registers hold all their
// accumulators: with 16 registers the spills cost more than the shared loads save.
constexpr std::size_t kInterleavedRows = kRegisterBytes >= 64 ? 4 : 1;

// l2_f32 of every row, kReducedRows rows summed together.
VRELL_KERNEL_INLINE void l2_f32_rows(const float* x, const float* data, std::size_t dim,
                                     std::size_t rows, float* out) {
  constexpr std::size_t L = kReducedRows<float>;
  constexpr std::size_t R = kInterleavedRows;
  static_assert(L % R == 0);
  std::size_t r = 0;
  if (dim >= 32) {
    alignas(64) float lanes[L * 32];
    alignas(64) float s[L];
    for (; r + L <= rows; r += L) {
      for (std::size_t i = 0; i < L; i += R) {
        const float* ys[R];
        for (std::size_t j = 0; j < R; ++j) ys[j] = data + (r + i + j) * dim;
        l2_f32_lanes<R>(x, ys, dim, s + i, lanes + i * 32);
      }
      add_lanes_of_rows<float, 32>(lanes, s, out + r);
    }
  }
  for (; r < rows; ++r) out[r] = l2_f32(x, data + r * dim, dim);
}

// The striped L2 and dot kernels of 16- and 64-bit rows, term by term as in their pair kernels.
template <typename E>
struct StripedForm;
template <>
struct StripedForm<std::uint16_t> {
  using T = float;
  static constexpr std::size_t N = 16;
  VRELL_KERNEL_INLINE static f32x16 l2_term(const std::uint16_t* x, const std::uint16_t* y,
                                            std::size_t i) {
    const f32x16 d = load_widened<16>(x + i) - load_widened<16>(y + i);
    return d * d;
  }
  VRELL_KERNEL_INLINE static float l2_tail(const std::uint16_t* x, const std::uint16_t* y,
                                           std::size_t i) {
    const float d = widen(x[i]) - widen(y[i]);
    return d * d;
  }
  VRELL_KERNEL_INLINE static f32x16 dot_term(const std::uint16_t* x, const std::uint16_t* y,
                                             std::size_t i) {
    return load_widened<16>(x + i) * load_widened<16>(y + i);
  }
  VRELL_KERNEL_INLINE static float dot_tail(const std::uint16_t* x, const std::uint16_t* y,
                                            std::size_t i) {
    return widen(x[i]) * widen(y[i]);
  }
};
template <>
struct StripedForm<double> {
  using T = double;
  static constexpr std::size_t N = 8;
  VRELL_KERNEL_INLINE static f64x8 l2_term(const double* x, const double* y, std::size_t i) {
    const f64x8 d = f64x8::load(x + i) - f64x8::load(y + i);
    return d * d;
  }
  VRELL_KERNEL_INLINE static double l2_tail(const double* x, const double* y, std::size_t i) {
    const double d = x[i] - y[i];
    return d * d;
  }
  VRELL_KERNEL_INLINE static f64x8 dot_term(const double* x, const double* y, std::size_t i) {
    return f64x8::load(x + i) * f64x8::load(y + i);
  }
  VRELL_KERNEL_INLINE static double dot_tail(const double* x, const double* y, std::size_t i) {
    return x[i] * y[i];
  }
};

// Pair<E>::l2 (or the dot distance, -Pair<E>::dot) of every row of 16- or 64-bit values, rows
// summed together kReducedRows at a time.
template <typename E, Metric M>
VRELL_KERNEL_INLINE void striped_pair_rows(const E* x, const E* data, std::size_t dim,
                                           std::size_t rows, float* out) {
  using F = StripedForm<E>;
  using T = typename F::T;
  striped_rows<T, F::N>(
      dim, rows,
      [&](std::size_t r, T& s, T* lanes) {
        const E* y = data + r * dim;
        if constexpr (M == Metric::L2) {
          striped_lanes<T, F::N, 1>(
              dim, [&](std::size_t i) { return F::l2_term(x, y, i); },
              [&](std::size_t i) { return F::l2_tail(x, y, i); }, s, lanes);
        } else {
          striped_lanes<T, F::N, 1>(
              dim, [&](std::size_t i) { return F::dot_term(x, y, i); },
              [&](std::size_t i) { return F::dot_tail(x, y, i); }, s, lanes);
        }
      },
      [&](std::size_t r) {
        const E* y = data + r * dim;
        return M == Metric::L2 ? Pair<E>::l2(x, y, dim) : Pair<E>::dot(x, y, dim);
      },
      out);
  if constexpr (M == Metric::Dot) {
    for (std::size_t r = 0; r < rows; ++r) out[r] = -out[r];
  }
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
      if constexpr (sizeof(E) == 4) {
        return l2_f32_rows(x, data, dim, rows, out);
      } else {
        return striped_pair_rows<E, Metric::L2>(x, data, dim, rows, out);
      }
    case Metric::Cosine:
      return rows_with<E, &row_cosine<E>>(x, x_norm, data, dim, rows, out);
    case Metric::Dot:
      break;
  }
  // The 32-bit dot product sums its lanes in a tree already.
  if constexpr (sizeof(E) != 4) return striped_pair_rows<E, Metric::Dot>(x, data, dim, rows, out);
  rows_with<E, &row_dot<E>>(x, x_norm, data, dim, rows, out);
}

}  // namespace
}  // namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE
