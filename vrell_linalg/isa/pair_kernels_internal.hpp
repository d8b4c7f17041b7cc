#pragma once
// The pair distance kernels (two vectors, or one vector's norm), compiled once per instruction set
// by isa/kernels.cpp inside the namespace VRELL_ISA_NAMESPACE (never include it anywhere else).
//
// Summation orders (n values, r = n mod W, m = n div W, "striped sum" of W lanes):
//   tail first: s = +0, s += t(i) for i = n - r .. n - 1 in order; then W accumulators a_j += t(c·W
//   + j) chunk after chunk; then L = a_0 + a_1 + ... + a_{W-1} from lane 0 up (+0 when m = 0);
//   result s + L. Each term is rounded before it is added; nothing is fused except in the cosine
//   accumulators.
//   L2: 32 lanes for f32, 16 for f16 (widened), 8 for f64 (64-bit sums, rounded at the end).
//   dot: f16 16 lanes (widened); f64 8 lanes; f32 the three-part split of dot_f32 below.
//   norm: f16 32 lanes; f64 8 lanes (root in 64-bit, then rounded); f32 by n (see norm_f32).

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__F16C__) || defined(__FMA__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "vrell_linalg/isa/kernels_internal.hpp"
#include "vrell_linalg/simd.hpp"

#ifndef VRELL_ISA_NAMESPACE
#error "compile through isa/kernels.cpp"
#endif

namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE {
namespace {

#define VRELL_KERNEL_INLINE [[gnu::always_inline]] inline

// Bytes per register of this build: its vectors are kept in parts of this width.
#if defined(__AVX512F__)
constexpr std::size_t kRegisterBytes = 64;
#elif defined(__AVX2__)
constexpr std::size_t kRegisterBytes = 32;
#else
constexpr std::size_t kRegisterBytes = 16;
#endif

template <typename T, std::size_t N>
using Vec = simd::Lanes<T, N, (N * sizeof(T) < kRegisterBytes ? N : kRegisterBytes / sizeof(T))>;
using f32x8 = Vec<float, 8>;
using f32x16 = Vec<float, 16>;
using f64x8 = Vec<double, 8>;

// acc = acc + a * b with one rounding per lane, in this build's widest fused instruction.
template <std::size_t N>
VRELL_KERNEL_INLINE void fused_add(Vec<float, N>& acc, const Vec<float, N>& a,
                                   const Vec<float, N>& b) {
  using V = Vec<float, N>;
  for (std::size_t p = 0; p < V::kParts; ++p) {
    [[maybe_unused]] constexpr std::size_t kPartBytes = sizeof(typename V::Raw);
#if defined(__AVX512F__)
    if constexpr (kPartBytes == 64) {
      acc.set_part(p, (typename V::Raw)_mm512_fmadd_ps((__m512)a.part(p), (__m512)b.part(p),
                                                       (__m512)acc.part(p)));
      continue;
    }
#endif
#if defined(__FMA__)
    if constexpr (kPartBytes == 32) {
      acc.set_part(p, (typename V::Raw)_mm256_fmadd_ps((__m256)a.part(p), (__m256)b.part(p),
                                                       (__m256)acc.part(p)));
      continue;
    }
#endif
    typename V::Raw r = acc.part(p);
    for (std::size_t i = 0; i < sizeof(r) / sizeof(float); ++i) {
      r[i] = __builtin_fmaf(a.part(p)[i], b.part(p)[i], r[i]);
    }
    acc.set_part(p, r);
  }
}

// binary16 -> binary32, exact. A signalling NaN comes back quiet, as the F16C conversion does.
VRELL_KERNEL_INLINE float widen(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1Fu;
  const std::uint32_t man = h & 0x3FFu;
  std::uint32_t bits;
  if (exp == 0) {
    const float magnitude = static_cast<float>(man) * 0x1p-24f;  // exact: man < 2^10
    std::memcpy(&bits, &magnitude, 4);
    bits |= sign;
  } else if (exp == 0x1F) {
    bits = sign | 0x7F80'0000u | (man << 13) | (man != 0 ? 0x0040'0000u : 0u);
  } else {
    bits = sign | ((exp + 112) << 23) | (man << 13);
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

// N binary16 values widened to binary32 lanes.
template <std::size_t N>
VRELL_KERNEL_INLINE Vec<float, N> load_widened(const std::uint16_t* src) {
#if defined(__F16C__)
  float wide[N];
  for (std::size_t h = 0; h < N; h += 8) {
    _mm256_storeu_ps(wide + h,
                     _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + h))));
  }
  return Vec<float, N>::load(wide);
#else
  float wide[N];
  for (std::size_t i = 0; i < N; ++i) wide[i] = widen(src[i]);
  return Vec<float, N>::load(wide);
#endif
}

// The lanes of a from lane 0 up: a_0 + a_1 + ... (no leading +0).
template <typename T, std::size_t N>
VRELL_KERNEL_INLINE T lanes_in_order(const Vec<T, N>& a) {
  T sum = a[0];
  for (std::size_t j = 1; j < N; ++j) sum = sum + a[j];
  return sum;
}

// The striped sum over n values: G accumulator vectors of N lanes side by side make the W = G·N
// lanes; term(vector index i) gives the N terms of values i .. i + N - 1 and tail(i) one term.
template <typename T, std::size_t N, std::size_t G, typename VecTerm, typename Tail>
VRELL_KERNEL_INLINE T striped(std::size_t n, VecTerm term, Tail tail) {
  constexpr std::size_t W = N * G;
  const std::size_t m = n / W;
  T s = 0;
  for (std::size_t i = m * W; i < n; ++i) s = s + tail(i);
  if (m == 0) return s + T(0);
  Vec<T, N> a[G];
  for (std::size_t c = 0; c < m; ++c) {
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) a[g] = a[g] + term(c * W + g * N);
  }
  T lanes = lanes_in_order(a[0]);
#pragma GCC unroll 4
  for (std::size_t g = 1; g < G; ++g) lanes = a[g].add_lanes_to(lanes);
  return s + lanes;
}

// ---- L2 -------------------------------------------------------------------------------------

float l2_f32(const float* x, const float* y, std::size_t n) {
  return striped<float, 16, 2>(
      n,
      [&](std::size_t i) {
        const f32x16 d = f32x16::load(x + i) - f32x16::load(y + i);
        return d * d;
      },
      [&](std::size_t i) {
        const float d = x[i] - y[i];
        return d * d;
      });
}

float l2_f16(const std::uint16_t* x, const std::uint16_t* y, std::size_t n) {
  return striped<float, 16, 1>(
      n,
      [&](std::size_t i) {
        const f32x16 d = load_widened<16>(x + i) - load_widened<16>(y + i);
        return d * d;
      },
      [&](std::size_t i) {
        const float d = widen(x[i]) - widen(y[i]);
        return d * d;
      });
}

float l2_f64(const double* x, const double* y, std::size_t n) {
  return static_cast<float>(striped<double, 8, 1>(
      n,
      [&](std::size_t i) {
        const f64x8 d = f64x8::load(x + i) - f64x8::load(y + i);
        return d * d;
      },
      [&](std::size_t i) {
        const double d = x[i] - y[i];
        return d * d;
      }));
}

// d = x - y in one vector, then the vector's fixed-order reduction of d * d.
template <std::size_t N>
float l2_straight(const float* x, const float* y, std::size_t, float) {
  const Vec<float, N> d = Vec<float, N>::load(x) - Vec<float, N>::load(y);
  return (d * d).reduce_sum();
}

// ---- dot ------------------------------------------------------------------------------------

float dot_scalar_f32(const float* x, const float* y, std::size_t n) {
  return striped<float, 16, 1>(
      n, [&](std::size_t i) { return f32x16::load(x + i) * f32x16::load(y + i); },
      [&](std::size_t i) { return x[i] * y[i]; });
}

float dot_f16(const std::uint16_t* x, const std::uint16_t* y, std::size_t n) {
  return striped<float, 16, 1>(
      n, [&](std::size_t i) { return load_widened<16>(x + i) * load_widened<16>(y + i); },
      [&](std::size_t i) { return widen(x[i]) * widen(y[i]); });
}

// Tail of n mod 8 values first, then 8-lane chunks from 64·(n div 64), then 16-lane blocks of 64
// in which each lane adds ((p(0) + p(16)) + (p(32) + p(48))).
float dot_f32(const float* x, const float* y, std::size_t n) {
  const std::size_t blocks_end = 64 * (n / 64);
  const std::size_t chunks_end = n - n % 8;
  float s = 0.0f;
  for (std::size_t i = chunks_end; i < n; ++i) s = s + x[i] * y[i];
  f32x8 u;
  for (std::size_t k = blocks_end; k < chunks_end; k += 8) {
    u = u + f32x8::load(x + k) * f32x8::load(y + k);
  }
  f32x16 v;
  for (std::size_t b = 0; b < blocks_end; b += 64) {
    const f32x16 p0 = f32x16::load(x + b) * f32x16::load(y + b);
    const f32x16 p1 = f32x16::load(x + b + 16) * f32x16::load(y + b + 16);
    const f32x16 p2 = f32x16::load(x + b + 32) * f32x16::load(y + b + 32);
    const f32x16 p3 = f32x16::load(x + b + 48) * f32x16::load(y + b + 48);
    v = v + ((p0 + p1) + (p2 + p3));
  }
  return s + (v.reduce_sum() + u.reduce_sum());
}

float dot_f64(const double* x, const double* y, std::size_t n) {
  return static_cast<float>(striped<double, 8, 1>(
      n, [&](std::size_t i) { return f64x8::load(x + i) * f64x8::load(y + i); },
      [&](std::size_t i) { return x[i] * y[i]; }));
}

// ---- norm -----------------------------------------------------------------------------------

float norm_f16(const std::uint16_t* x, std::size_t n) {
  return __builtin_sqrtf(striped<float, 16, 2>(
      n,
      [&](std::size_t i) {
        const f32x16 v = load_widened<16>(x + i);
        return v * v;
      },
      [&](std::size_t i) { return widen(x[i]) * widen(x[i]); }));
}

// One N-lane accumulator over the n / N chunks, then its fixed-order reduction.
template <std::size_t N>
VRELL_KERNEL_INLINE float sum_squares_vec(const float* x, std::size_t n) {
  Vec<float, N> acc;
  for (std::size_t c = 0; c < n; c += N) {
    const Vec<float, N> v = Vec<float, N>::load(x + c);
    acc = acc + v * v;
  }
  return acc.reduce_sum();
}

float norm_f32(const float* x, std::size_t n) {
  if (n % 16 == 0) return __builtin_sqrtf(sum_squares_vec<16>(x, n));
  if (n % 8 == 0) return __builtin_sqrtf(sum_squares_vec<8>(x, n));
  return __builtin_sqrtf(striped<float, 16, 1>(
      n,
      [&](std::size_t i) {
        const f32x16 v = f32x16::load(x + i);
        return v * v;
      },
      [&](std::size_t i) { return x[i] * x[i]; }));
}

float norm_f64(const double* x, std::size_t n) {
  return static_cast<float>(__builtin_sqrt(striped<double, 8, 1>(
      n,
      [&](std::size_t i) {
        const f64x8 v = f64x8::load(x + i);
        return v * v;
      },
      [&](std::size_t i) { return x[i] * x[i]; })));
}

// ---- cosine ---------------------------------------------------------------------------------

// Fused 16-lane and 8-lane accumulators over the leading 8·(n div 8) values; the squared norm of
// the remaining values is taken as the square of their norm.
float cosine_f32(const float* x, float x_norm, const float* y, std::size_t n) {
  const std::size_t u_end = 16 * (n / 16);
  const std::size_t a_end = 8 * (n / 8);
  f32x16 xy16, yy16;
  for (std::size_t k = 0; k < u_end; k += 16) {
    const f32x16 xv = f32x16::load(x + k);
    const f32x16 yv = f32x16::load(y + k);
    fused_add(xy16, xv, yv);
    fused_add(yy16, yv, yv);
  }
  f32x8 xy8, yy8;
  if (a_end > u_end) {
    const f32x8 xv = f32x8::load(x + u_end);
    const f32x8 yv = f32x8::load(y + u_end);
    fused_add(xy8, xv, yv);
    fused_add(yy8, yv, yv);
  }
  const float t = norm_f32(y + a_end, n - a_end);
  const float yy = t * t + (yy16.reduce_sum() + yy8.reduce_sum());
  float d = 0.0f;
  for (std::size_t i = a_end; i < n; ++i) d = d + x[i] * y[i];
  const float xy = (xy16.reduce_sum() + xy8.reduce_sum()) + d;
  return 1.0f - ((xy / x_norm) / __builtin_sqrtf(yy));
}

template <std::size_t N>
float cosine_straight(const float* x, const float* y, std::size_t, float x_norm) {
  const Vec<float, N> xv = Vec<float, N>::load(x);
  const Vec<float, N> yv = Vec<float, N>::load(y);
  return 1.0f - (((xv * yv).reduce_sum() / x_norm) / __builtin_sqrtf((yv * yv).reduce_sum()));
}

// The pair kernels by element type.
template <typename E>
struct Pair;

template <>
struct Pair<std::uint16_t> {
  static float l2(const std::uint16_t* x, const std::uint16_t* y, std::size_t n) {
    return l2_f16(x, y, n);
  }
  static float dot(const std::uint16_t* x, const std::uint16_t* y, std::size_t n) {
    return dot_f16(x, y, n);
  }
  static float norm(const std::uint16_t* x, std::size_t n) { return norm_f16(x, n); }
};
template <>
struct Pair<float> {
  static float l2(const float* x, const float* y, std::size_t n) { return l2_f32(x, y, n); }
  static float dot(const float* x, const float* y, std::size_t n) { return dot_f32(x, y, n); }
  static float norm(const float* x, std::size_t n) { return norm_f32(x, n); }
};
template <>
struct Pair<double> {
  static float l2(const double* x, const double* y, std::size_t n) { return l2_f64(x, y, n); }
  static float dot(const double* x, const double* y, std::size_t n) { return dot_f64(x, y, n); }
  static float norm(const double* x, std::size_t n) { return norm_f64(x, n); }
};

}  // namespace
}  // namespace vrell_linalg::isa::VRELL_ISA_NAMESPACE
