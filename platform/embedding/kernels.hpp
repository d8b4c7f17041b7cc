#pragma once
// The encoder's numeric building blocks on binary32 rows. Each works on its own rows or its
// own slice of one head, so callers parallelise over rows and heads without sharing outputs.
//
// Thread-safety: pure functions of their arguments; AttentionScratch is per thread.

#include <cstddef>
#include <vector>

namespace platform::embedding::internal {

/// y[rows][out] = x[rows][in] · w[out][in]ᵀ, through the BLAS (which threads it itself).
void linear(const float* x, std::size_t rows, std::size_t in, const float* w, std::size_t out,
            float* y);

/// row = layer_norm(row) · gamma + beta over n values.
void layer_norm(float* row, const float* gamma, const float* beta, std::size_t n, float eps);

/// x = layer_norm(x + y + bias) · gamma + beta over n values.
void add_layer_norm(float* x, const float* y, const float* bias, const float* gamma,
                    const float* beta, std::size_t n, float eps);

/// row = gelu(row + bias), with the exact (error-function) GELU.
void bias_gelu(float* row, const float* bias, std::size_t n);

struct AttentionScratch {
  std::vector<float> queries;   // [rows][d], scaled
  std::vector<float> keys_t;    // [d][n rounded up]
  std::vector<float> values;    // [n][d]
  std::vector<float> scores;    // [rows][n rounded up]
  std::vector<float> sums;      // [rows]
  std::vector<float> weighted;  // [rows][d]
};

/// Self-attention of one head over one sequence of `n` tokens held in consecutive rows of
/// `qkv` (row stride 3 * width: queries, keys, values, before `qkv_bias` is added), for the
/// queries [q_begin, q_end) of the sequence. Writes the head's slice of each of those rows of
/// `out` (row stride width).
void attention_head(const float* qkv, const float* qkv_bias, std::size_t width,
                    std::size_t head_dim, std::size_t head, std::size_t n, std::size_t q_begin,
                    std::size_t q_end, float* out, AttentionScratch& scratch);

}  // namespace platform::embedding::internal
