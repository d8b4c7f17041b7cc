/*
 * Computes L2, dot, norm and cosine in a fixed order of additions, since float addition is not
 * associative and another grouping can change the last bits. Most kernels go through striped,
 * which fixes the lane count and folds the lanes in sequence; the float dot, norm and cosine write
 * out their own blocks and fold them as trees with reduce8 and reduce16. The row_ functions pick
 * the kernel for one row of a batch and add short paths for 8 and 16 floats. Lane counts, grouping
 * and the place of each rounding are part of the result.
 */
#pragma once
// Plain scalar kernels written straight from the fixed summation orders, one accumulator per
// lane in an array, every step rounded as written (the tests build with -ffp-contract=off). The
// library's kernels must equal these bit for bit on every instruction-set build.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vrell_arrow/floats.hpp"

namespace vrell_linalg::reference {

inline float widen(std::uint16_t h) { return vrell_arrow::floats::f16_to_f32(h); }

// Tail first, then W lane accumulators chunk by chunk, then the lanes from lane 0 up.
template <typename P, typename Term>
P striped(std::size_t n, std::size_t w, Term term) {
  // With n = 35 and w = 16, m is 2: indices 32 to 34 are summed first into s, then indices 0 to 31
  // fill the lanes in two chunks.
  const std::size_t m = n / w;
  P s = 0;
  for (std::size_t i = m * w; i < n; ++i) s = s + term(i);
  std::vector<P> a(w, P(0));
  for (std::size_t c = 0; c < m; ++c) {
    for (std::size_t j = 0; j < w; ++j) a[j] = a[j] + term(c * w + j);
  }
  P lanes = 0;
  if (m > 0) {
    lanes = a[0];
    for (std::size_t j = 1; j < w; ++j) lanes = lanes + a[j];
  }
  return s + lanes;
}

// Adds lane i to lane i + 4, then folds the four sums as a balanced tree. The left-to-right fold
// in striped can round differently, so the two are not interchangeable.
inline float reduce8(const float* l) {
  float a[4];
  for (int i = 0; i < 4; ++i) a[i] = l[i] + l[i + 4];
  return (a[0] + a[1]) + (a[2] + a[3]);
}

inline float reduce16(const float* l) {
  float c[4];
  // Lanes 0 and 4 are paired, and 8 and 12, before the two pairs meet; the other three groups
  // follow the same pattern.
  for (int i = 0; i < 4; ++i) c[i] = (l[i] + l[i + 4]) + (l[i + 8] + l[i + 12]);
  return (c[0] + c[1]) + (c[2] + c[3]);
}

// ---- element-typed pair kernels --------------------------------------------------------------

inline float l2(const float* x, const float* y, std::size_t n) {
  return striped<float>(n, 32, [&](std::size_t i) {
    const float d = x[i] - y[i];
    return d * d;
  });
}
// Half floats are widened before subtracting, and use 16 lanes where the float version uses 32.
inline float l2(const std::uint16_t* x, const std::uint16_t* y, std::size_t n) {
  return striped<float>(n, 16, [&](std::size_t i) {
    const float d = widen(x[i]) - widen(y[i]);
    return d * d;
  });
}
// Accumulates in double and narrows to float once, at the end.
inline float l2(const double* x, const double* y, std::size_t n) {
  return static_cast<float>(striped<double>(n, 8, [&](std::size_t i) {
    const double d = x[i] - y[i];
    return d * d;
  }));
}

// The float dot product in the plain striped order. It can differ in the last bits from dot for
// floats below, which works in blocks of 64.
inline float dot_scalar(const float* x, const float* y, std::size_t n) {
  return striped<float>(n, 16, [&](std::size_t i) { return x[i] * y[i]; });
}
inline float dot(const std::uint16_t* x, const std::uint16_t* y, std::size_t n) {
  return striped<float>(n, 16, [&](std::size_t i) { return widen(x[i]) * widen(y[i]); });
}
inline float dot(const double* x, const double* y, std::size_t n) {
  return static_cast<float>(striped<double>(n, 8, [&](std::size_t i) { return x[i] * y[i]; }));
}
inline float dot(const float* x, const float* y, std::size_t n) {
  // For n = 100, b_end is 64 and e is 96: one block of 64, four groups of 8, then 4 single values.
  const std::size_t b_end = 64 * (n / 64);
  const std::size_t e = n - n % 8;
  float s = 0;
  for (std::size_t i = e; i < n; ++i) s = s + x[i] * y[i];
  float u[8] = {};
  for (std::size_t k = b_end; k < e; k += 8) {
    for (int j = 0; j < 8; ++j) u[j] = u[j] + x[k + j] * y[k + j];
  }
  float v[16] = {};
  for (std::size_t b = 0; b < b_end; b += 64) {
    for (int j = 0; j < 16; ++j) {
      const float p0 = x[b + j] * y[b + j];
      const float p1 = x[b + 16 + j] * y[b + 16 + j];
      const float p2 = x[b + 32 + j] * y[b + 32 + j];
      const float p3 = x[b + 48 + j] * y[b + 48 + j];
      // The four products that share a lane are summed among themselves before they reach the
      // accumulator. Adding them one by one would round differently.
      v[j] = v[j] + ((p0 + p1) + (p2 + p3));
    }
  }
  return s + (reduce16(v) + reduce8(u));
}

// Uses 32 lanes while the half-float dot uses 16, so this is not the same as the square root of
// dot(x, x, n).
inline float norm(const std::uint16_t* x, std::size_t n) {
  return std::sqrt(striped<float>(n, 32, [&](std::size_t i) { return widen(x[i]) * widen(x[i]); }));
}
inline float norm(const double* x, std::size_t n) {
  return static_cast<float>(
      std::sqrt(striped<double>(n, 8, [&](std::size_t i) { return x[i] * x[i]; })));
}
inline float norm(const float* x, std::size_t n) {
  // The length selects the order: 32 takes 16 lanes, 24 takes 8 lanes, and 20 falls through to
  // striped with its tail first. A length of 0 takes this branch and gives 0.
  if (n % 16 == 0) {
    float acc[16] = {};
    for (std::size_t c = 0; c < n; c += 16) {
      for (int j = 0; j < 16; ++j) acc[j] = acc[j] + x[c + j] * x[c + j];
    }
    return std::sqrt(reduce16(acc));
  }
  if (n % 8 == 0) {
    float acc[8] = {};
    for (std::size_t c = 0; c < n; c += 8) {
      for (int j = 0; j < 8; ++j) acc[j] = acc[j] + x[c + j] * x[c + j];
    }
    return std::sqrt(reduce8(acc));
  }
  return std::sqrt(striped<float>(n, 16, [&](std::size_t i) { return x[i] * x[i]; }));
}

// x_norm is supplied by the caller so that one query can be compared with many rows. For n = 29, u
// is 16 and a is 24, leaving 5 tail values.
inline float cosine(const float* x, float x_norm, const float* y, std::size_t n) {
  const std::size_t u = 16 * (n / 16);
  const std::size_t a = 8 * (n / 8);
  float xy16[16] = {}, yy16[16] = {}, xy8[8] = {}, yy8[8] = {};
  for (std::size_t k = 0; k < u; k += 16) {
    for (int j = 0; j < 16; ++j) {
      // std::fma rounds once per step, unlike the separate multiply and add used in the other
      // kernels.
      xy16[j] = std::fma(x[k + j], y[k + j], xy16[j]);
      yy16[j] = std::fma(y[k + j], y[k + j], yy16[j]);
    }
  }
  // The gap between u and a is either 0 or 8, so one pass is enough.
  if (a > u) {
    for (int j = 0; j < 8; ++j) {
      xy8[j] = std::fma(x[u + j], y[u + j], xy8[j]);
      yy8[j] = std::fma(y[u + j], y[u + j], yy8[j]);
    }
  }
  const float t = norm(y + a, n - a);
  // The tail's norm is squared again, which keeps the rounding of the square root. Summing the
  // tail squares directly could give other bits.
  const float yy = t * t + (reduce16(yy16) + reduce8(yy8));
  float d = 0;
  for (std::size_t i = a; i < n; ++i) d = d + x[i] * y[i];
  const float xy = (reduce16(xy16) + reduce8(xy8)) + d;
  // An all-zero y makes this 0/0, so the result is NaN.
  return 1.0f - ((xy / x_norm) / std::sqrt(yy));
}

// ---- per-row kernels of the batch forms ------------------------------------------------------

template <typename E>
float row_l2(const E* x, const E* y, std::size_t n) {
  if constexpr (sizeof(E) == 4) {
    // A row of 8 or 16 floats is reduced as a tree. The general l2 would treat either length as
    // pure tail, below its 32 lanes, and add the terms in sequence.
    if (n == 8 || n == 16) {
      float p[16];
      for (std::size_t j = 0; j < n; ++j) {
        const float d = x[j] - y[j];
        p[j] = d * d;
      }
      return n == 8 ? reduce8(p) : reduce16(p);
    }
  }
  return l2(x, y, n);
}

template <typename E>
float row_cosine(const E* x, float x_norm, const E* y, std::size_t n) {
  if constexpr (sizeof(E) == 4) {
    if (n == 8 || n == 16) {
      float p[16], q[16];
      for (std::size_t j = 0; j < n; ++j) {
        p[j] = x[j] * y[j];
        q[j] = y[j] * y[j];
      }
      const float xy = n == 8 ? reduce8(p) : reduce16(p);
      const float yy = n == 8 ? reduce8(q) : reduce16(q);
      return 1.0f - ((xy / x_norm) / std::sqrt(yy));
    }
    return cosine(x, x_norm, y, n);
  } else {
    // Here the norms are multiplied first and divided by once, while the float path divides twice.
    // The two forms round differently.
    return 1.0f - (dot(x, y, n) / (x_norm * std::sqrt(dot(y, y, n))));
  }
}

// Negated so that a larger dot product gives a smaller value, the same direction as the distances
// above.
template <typename E>
float row_dot(const E* x, const E* y, std::size_t n) {
  return -dot(x, y, n);
}

}  // namespace vrell_linalg::reference
