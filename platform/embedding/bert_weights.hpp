#pragma once
// The encoder's weights in the form the forward pass uses: binary32, row-major, one row per
// output feature ([out][in], as the file stores them), the three attention projections fused
// into one matrix so that a single matrix product yields queries, keys and values.

#include <vector>

namespace platform::embedding::internal {

struct LayerWeights {
  std::vector<float> qkv_w;   // [3E][E]: query rows, then key rows, then value rows
  std::vector<float> qkv_b;   // [3E]
  std::vector<float> out_w;   // [E][E]
  std::vector<float> out_b;   // [E]
  std::vector<float> norm1_w, norm1_b;  // after attention, [E]
  std::vector<float> up_w;    // [F][E]
  std::vector<float> up_b;    // [F]
  std::vector<float> down_w;  // [E][F]
  std::vector<float> down_b;  // [E]
  std::vector<float> norm2_w, norm2_b;  // after the feed-forward block, [E]
};

struct BertWeights {
  std::vector<float> token_embd;     // [V][E]
  std::vector<float> position_embd;  // [C][E]
  std::vector<float> token_types;    // [T][E]; every token is of type 0
  std::vector<float> embd_norm_w, embd_norm_b;  // [E]
  std::vector<LayerWeights> layers;
};

}  // namespace platform::embedding::internal
