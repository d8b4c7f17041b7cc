#include "platform/embedding/kernels.hpp"

#include <algorithm>
#include <cmath>

#include <cblas.h>

namespace platform::embedding::internal {

void linear(const float* x, std::size_t rows, std::size_t in, const float* w, std::size_t out,
            float* y) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(rows),
              static_cast<blasint>(out), static_cast<blasint>(in), 1.0f, x,
              static_cast<blasint>(in), w, static_cast<blasint>(in), 0.0f, y,
              static_cast<blasint>(out));
}

void layer_norm(float* row, const float* gamma, const float* beta, std::size_t n, float eps) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += row[i];
  const float mean = sum / static_cast<float>(n);
  float var = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = row[i] - mean;
    var += d * d;
  }
  const float inv = 1.0f / std::sqrt(var / static_cast<float>(n) + eps);
  for (std::size_t i = 0; i < n; ++i) row[i] = (row[i] - mean) * inv * gamma[i] + beta[i];
}

void add_layer_norm(float* x, const float* y, const float* bias, const float* gamma,
                    const float* beta, std::size_t n, float eps) {
  for (std::size_t i = 0; i < n; ++i) x[i] += y[i] + bias[i];
  layer_norm(x, gamma, beta, n, eps);
}

void add_bias(float* row, const float* bias, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) row[i] += bias[i];
}

void bias_gelu(float* row, const float* bias, std::size_t n) {
  constexpr float kInvSqrt2 = 0.70710678118654752440f;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = row[i] + bias[i];
    row[i] = 0.5f * v * (1.0f + std::erf(v * kInvSqrt2));
  }
}

void attention_head(const float* qkv, std::size_t width, std::size_t head_dim, std::size_t head,
                    std::size_t n, std::size_t q_begin, std::size_t q_end, float* out,
                    AttentionScratch& scratch) {
  const std::size_t d = head_dim;
  const std::size_t stride = 3 * width;
  const std::size_t q_off = head * d, k_off = width + head * d, v_off = 2 * width + head * d;
  scratch.keys_t.resize(d * n);
  scratch.values.resize(n * d);
  scratch.scores.resize(n);
  scratch.acc.resize(d);
  float* kt = scratch.keys_t.data();
  float* v = scratch.values.data();
  float* s = scratch.scores.data();
  float* acc = scratch.acc.data();
  for (std::size_t j = 0; j < n; ++j) {
    const float* row = qkv + j * stride;
    for (std::size_t k = 0; k < d; ++k) {
      kt[k * n + j] = row[k_off + k];
      v[j * d + k] = row[v_off + k];
    }
  }
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  for (std::size_t i = q_begin; i < q_end; ++i) {
    const float* q = qkv + i * stride + q_off;
    std::fill(s, s + n, 0.0f);
    for (std::size_t k = 0; k < d; ++k) {
      const float qk = q[k] * scale;
      const float* kr = kt + k * n;
      for (std::size_t j = 0; j < n; ++j) s[j] += qk * kr[j];
    }
    const float top = *std::max_element(s, s + n);
    float sum = 0.0f;
    for (std::size_t j = 0; j < n; ++j) {
      s[j] = std::exp(s[j] - top);
      sum += s[j];
    }
    std::fill(acc, acc + d, 0.0f);
    for (std::size_t j = 0; j < n; ++j) {
      const float p = s[j];
      const float* vr = v + j * d;
      for (std::size_t k = 0; k < d; ++k) acc[k] += p * vr[k];
    }
    const float inv = 1.0f / sum;
    float* o = out + i * width + q_off;
    for (std::size_t k = 0; k < d; ++k) o[k] = acc[k] * inv;
  }
}

}  // namespace platform::embedding::internal
