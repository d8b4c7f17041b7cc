#include "platform/embedding/kernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <cblas.h>

// The element-wise kernels are built twice, for x86-64-v3 (AVX2 and FMA) and the baseline, and
// the loader picks the clone the processor runs; the loops are written so that they vectorise.
// Sanitizer builds keep the baseline only: the loader runs the clone resolvers before the
// sanitizer runtime is ready.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZORV_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZORV_VECTOR_CLONES
#endif

// Helpers are inlined into each clone, so that they are built for the clone's processor too.
#define ZORV_INLINE __attribute__((always_inline))

namespace platform::embedding::internal {

namespace {

constexpr std::size_t kLanes = 8;

// e^x for x in [-87, 88], relative error below 2e-7: x = n ln 2 + r, e^r by a polynomial,
// 2^n put straight into the exponent bits. Written without branches so that loops vectorise.
ZORV_INLINE inline float fast_exp(float x) {
  x = std::min(88.0f, std::max(-87.0f, x));
  constexpr float kLog2e = 1.44269504088896341f;
  constexpr float kLn2Hi = 0.693359375f;
  constexpr float kLn2Lo = -2.12194440e-4f;
  constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
  const float n = (x * kLog2e + kRound) - kRound;
  const float r = (x - n * kLn2Hi) - n * kLn2Lo;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(n) + 127) << 23;
  return p * std::bit_cast<float>(bits);
}

// erf(x) with absolute error below 2e-7 (Abramowitz and Stegun 7.1.26 on |x|).
ZORV_INLINE inline float fast_erf(float x) {
  const float a = std::fabs(x);
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  float p = 1.061405429f;
  p = p * t - 1.453152027f;
  p = p * t + 1.421413741f;
  p = p * t - 0.284496736f;
  p = p * t + 0.254829592f;
  const float y = 1.0f - p * t * fast_exp(-a * a);
  return std::copysign(y, x);
}

// Sums in kLanes interleaved partial sums, so that the loop vectorises without reordering
// rules being relaxed.
ZORV_INLINE inline float lane_sum(const float* v, std::size_t n) {
  float acc[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) acc[l] += v[i + l];
  }
  float sum = 0.0f;
  for (; i < n; ++i) sum += v[i];
  for (float a : acc) sum += a;
  return sum;
}

ZORV_INLINE inline float lane_max(const float* v, std::size_t n) {
  float acc[kLanes];
  std::fill(acc, acc + kLanes, v[0]);
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) acc[l] = acc[l] > v[i + l] ? acc[l] : v[i + l];
  }
  float top = v[0];
  for (; i < n; ++i) top = std::max(top, v[i]);
  for (float a : acc) top = std::max(top, a);
  return top;
}

}  // namespace

void linear(const float* x, std::size_t rows, std::size_t in, const float* w, std::size_t out,
            float* y) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(rows),
              static_cast<blasint>(out), static_cast<blasint>(in), 1.0f, x,
              static_cast<blasint>(in), w, static_cast<blasint>(in), 0.0f, y,
              static_cast<blasint>(out));
}

ZORV_VECTOR_CLONES
void layer_norm(float* row, const float* gamma, const float* beta, std::size_t n, float eps) {
  const float mean = lane_sum(row, n) / static_cast<float>(n);
  float acc[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const float d = row[i + l] - mean;
      acc[l] += d * d;
    }
  }
  float var = 0.0f;
  for (; i < n; ++i) var += (row[i] - mean) * (row[i] - mean);
  for (float a : acc) var += a;
  const float inv = 1.0f / std::sqrt(var / static_cast<float>(n) + eps);
  for (std::size_t j = 0; j < n; ++j) row[j] = (row[j] - mean) * inv * gamma[j] + beta[j];
}

ZORV_VECTOR_CLONES
void add_layer_norm(float* x, const float* y, const float* bias, const float* gamma,
                    const float* beta, std::size_t n, float eps) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i] + bias[i];
  layer_norm(x, gamma, beta, n, eps);
}

ZORV_VECTOR_CLONES
void bias_gelu(float* row, const float* bias, std::size_t n) {
  constexpr float kInvSqrt2 = 0.70710678118654752440f;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = row[i] + bias[i];
    row[i] = 0.5f * v * (1.0f + fast_erf(v * kInvSqrt2));
  }
}

namespace {

// Eight floats; GCC lowers the operations to AVX on the x86-64-v3 clone and to SSE pairs on
// the baseline one.
using V8 = float __attribute__((vector_size(32)));

ZORV_INLINE inline V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

ZORV_INLINE inline void store8(float* p, V8 v) { std::memcpy(p, &v, sizeof v); }

ZORV_INLINE inline std::size_t round_up(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

// s[rows][n_pad] = q[rows][d] · kt[d][n_pad], four rows by sixteen columns at a time.
// Requires: rows % 4 == 0, n_pad % 16 == 0.
ZORV_INLINE inline void score_tiles(const float* q, const float* kt, float* s, std::size_t rows,
                        std::size_t d, std::size_t n_pad) {
  for (std::size_t i = 0; i < rows; i += 4) {
    for (std::size_t j = 0; j < n_pad; j += 16) {
      V8 acc[4][2] = {};
      for (std::size_t k = 0; k < d; ++k) {
        const V8 k0 = load8(kt + k * n_pad + j);
        const V8 k1 = load8(kt + k * n_pad + j + 8);
        for (std::size_t r = 0; r < 4; ++r) {
          const float qv = q[(i + r) * d + k];
          acc[r][0] += qv * k0;
          acc[r][1] += qv * k1;
        }
      }
      for (std::size_t r = 0; r < 4; ++r) {
        store8(s + (i + r) * n_pad + j, acc[r][0]);
        store8(s + (i + r) * n_pad + j + 8, acc[r][1]);
      }
    }
  }
}

// o[rows][d] = p[rows][0..n) · v[n][d], four rows by `kCols` columns at a time.
// Requires: rows % 4 == 0, d % kCols == 0.
template <std::size_t kCols>
ZORV_INLINE inline void weigh_tiles(const float* p, std::size_t p_stride, const float* v, float* o,
                        std::size_t rows, std::size_t n, std::size_t d) {
  constexpr std::size_t kVectors = kCols / 8;
  for (std::size_t i = 0; i < rows; i += 4) {
    for (std::size_t c = 0; c < d; c += kCols) {
      V8 acc[4][kVectors] = {};
      for (std::size_t j = 0; j < n; ++j) {
        V8 vj[kVectors];
        for (std::size_t x = 0; x < kVectors; ++x) vj[x] = load8(v + j * d + c + 8 * x);
        for (std::size_t r = 0; r < 4; ++r) {
          const float pv = p[(i + r) * p_stride + j];
          for (std::size_t x = 0; x < kVectors; ++x) acc[r][x] += pv * vj[x];
        }
      }
      for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t x = 0; x < kVectors; ++x) store8(o + (i + r) * d + c + 8 * x, acc[r][x]);
      }
    }
  }
}

// The same product for head widths that are not a multiple of 8.
ZORV_INLINE inline void weigh_plain(const float* p, std::size_t p_stride, const float* v, float* o,
                        std::size_t rows, std::size_t n, std::size_t d) {
  std::fill(o, o + rows * d, 0.0f);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const float pv = p[i * p_stride + j];
      for (std::size_t c = 0; c < d; ++c) o[i * d + c] += pv * v[j * d + c];
    }
  }
}

}  // namespace

ZORV_VECTOR_CLONES
void attention_head(const float* qkv, const float* qkv_bias, std::size_t width,
                    std::size_t head_dim, std::size_t head, std::size_t n, std::size_t q_begin,
                    std::size_t q_end, float* out, AttentionScratch& scratch) {
  const std::size_t d = head_dim;
  const std::size_t stride = 3 * width;
  const std::size_t q_off = head * d, k_off = width + head * d, v_off = 2 * width + head * d;
  const std::size_t rows = round_up(q_end - q_begin, 4);
  const std::size_t n_pad = round_up(n, 16);
  scratch.queries.assign(rows * d, 0.0f);
  scratch.keys_t.assign(d * n_pad, 0.0f);
  scratch.values.resize(n * d);
  scratch.scores.resize(rows * n_pad);
  scratch.weighted.resize(rows * d);
  float* qs = scratch.queries.data();
  float* kt = scratch.keys_t.data();
  float* v = scratch.values.data();
  float* s = scratch.scores.data();
  float* o = scratch.weighted.data();

  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const float* q_bias = qkv_bias + q_off;
  const float* k_bias = qkv_bias + k_off;
  const float* v_bias = qkv_bias + v_off;
  for (std::size_t i = q_begin; i < q_end; ++i) {
    const float* q = qkv + i * stride + q_off;
    for (std::size_t k = 0; k < d; ++k) qs[(i - q_begin) * d + k] = (q[k] + q_bias[k]) * scale;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const float* row = qkv + j * stride;
    for (std::size_t k = 0; k < d; ++k) kt[k * n_pad + j] = row[k_off + k] + k_bias[k];
    for (std::size_t k = 0; k < d; ++k) v[j * d + k] = row[v_off + k] + v_bias[k];
  }
  score_tiles(qs, kt, s, rows, d, n_pad);
  std::vector<float>& sums = scratch.sums;
  sums.resize(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    float* sr = s + r * n_pad;
    const float top = lane_max(sr, n);
    for (std::size_t j = 0; j < n; ++j) sr[j] = fast_exp(sr[j] - top);
    sums[r] = lane_sum(sr, n);
  }
  if (d % 16 == 0) {
    weigh_tiles<16>(s, n_pad, v, o, rows, n, d);
  } else if (d % 8 == 0) {
    weigh_tiles<8>(s, n_pad, v, o, rows, n, d);
  } else {
    weigh_plain(s, n_pad, v, o, rows, n, d);
  }
  for (std::size_t i = q_begin; i < q_end; ++i) {
    const float inv = 1.0f / sums[i - q_begin];
    float* dst = out + i * width + q_off;
    const float* src = o + (i - q_begin) * d;
    for (std::size_t k = 0; k < d; ++k) dst[k] = src[k] * inv;
  }
}

}  // namespace platform::embedding::internal
