#pragma once
// The BERT forward pass over a packed batch: embeddings, then per layer fused query/key/value
// projection, per-sequence multi-head attention, output projection with residual and layer
// norm, feed-forward (GELU) with residual and layer norm. Leaves the last hidden states.

#include <cstddef>
#include <vector>

#include "platform/embedding/batch.hpp"
#include "platform/embedding/model.hpp"
#include "platform/embedding/parallel.hpp"

namespace platform::embedding::internal {

/// Scratch space for batches of up to `tokens` tokens.
struct Workspace {
  Workspace(std::size_t tokens, const Hyperparameters& h);
  std::size_t tokens;
  std::vector<float> hidden;     // [tokens][E]: the result
  std::vector<float> qkv;        // [tokens][3E]
  std::vector<float> attention;  // [tokens][E]
  std::vector<float> projected;  // [tokens][E]
  std::vector<float> ff;         // [tokens][F]
};

/// Runs the encoder over `batch` into ws.hidden. Requires: batch checked against the model
/// (token ids, positions) and batch.size() <= ws.tokens.
void encode(const Model& model, const Batch& batch, Workspace& ws, Parallel& parallel);

}  // namespace platform::embedding::internal
