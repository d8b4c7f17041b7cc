#pragma once
// Random-weight BERT encoders in the GGUF layout that sentence-embedding model files use:
// architecture "bert", hyperparameters under "bert.*", a WordPiece vocabulary under
// "tokenizer.ggml.*", and the tensors token_embd, position_embd, token_types, token_embd_norm and
// blk.N.{attn_q,attn_k,attn_v,attn_output,attn_output_norm,ffn_up,ffn_down,layer_output_norm}.
//
// A generated model is plain data: tests read its weights directly (to compute reference
// outputs) and may edit its metadata or tensors before writing, to make broken files.
//
// Weights are deterministic for a given config and seed. In f16 models every matrix is stored as
// binary16 and `values` holds exactly the binary16 values, rounded by this tool's own converter.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gguf_model/gguf_writer.hpp"

namespace gguf_model {

/// Pooling types as model files number them.
inline constexpr std::uint32_t kPoolingMean = 1;
inline constexpr std::uint32_t kPoolingCls = 2;

struct BertConfig {
  std::uint32_t width = 32;          ///< bert.embedding_length
  std::uint32_t layers = 2;          ///< bert.block_count
  std::uint32_t heads = 4;           ///< bert.attention.head_count
  std::uint32_t feed_forward = 64;   ///< bert.feed_forward_length
  std::uint32_t context = 512;       ///< bert.context_length (rows of position_embd)
  std::uint32_t token_types = 2;     ///< rows of token_types.weight
  std::uint32_t pooling = kPoolingCls;
  float epsilon = 1e-12f;            ///< bert.attention.layer_norm_epsilon
  bool f16 = false;                  ///< store the matrices as binary16
  std::uint64_t seed = 1;
  /// WordPiece vocabulary, continuation pieces written "##piece" (as in a vocab.txt); empty for
  /// the built-in one (specials, ASCII letters, digits, punctuation, some words and CJK).
  std::vector<std::string> vocabulary;
  /// Filler tokens are appended up to this many tokens (0: the vocabulary as it is).
  std::uint32_t vocab_size = 0;
  std::string name = "generated-bert";
};

struct GeneratedTensor {
  std::string name;
  std::vector<std::uint64_t> dims;  ///< innermost first, as in the file
  bool f16 = false;
  std::vector<float> values;        ///< row-major; the exact values stored
  std::vector<std::uint16_t> half;  ///< binary16 bits when f16
};

struct GeneratedBert {
  BertConfig config;
  std::vector<std::string> vocabulary;  ///< WordPiece form, one per token id
  std::vector<MetaEntry> metadata;      ///< in file order
  std::vector<GeneratedTensor> tensors; ///< in file order

  /// The tensor named `name`; aborts when there is none (a fault in the caller).
  const GeneratedTensor& tensor(std::string_view name) const;
  GeneratedTensor* find_tensor(std::string_view name);
  /// The metadata entry for `key`, or null.
  MetaEntry* find_meta(std::string_view key);
  /// Removes a metadata entry or tensor by name; true when one was removed.
  bool remove_meta(std::string_view key);
  bool remove_tensor(std::string_view name);
  /// The id of a vocabulary entry (WordPiece form), or -1.
  std::int32_t token_id(std::string_view piece) const;

  std::vector<std::byte> gguf_bytes(std::uint32_t alignment = 32) const;
  std::expected<void, std::string> write(const std::filesystem::path& path,
                                         std::uint32_t alignment = 32) const;
};

/// Makes a model after `config`. Requires: width % heads == 0, every size > 0.
GeneratedBert generate_bert(const BertConfig& config);

/// The built-in vocabulary (WordPiece form).
std::vector<std::string> default_vocabulary();

/// The vocabulary as model files store it: a continuation "##x" becomes "x", a bracketed special
/// "[X]" stays, any other piece gains the word-start mark U+2581 ("\xe2\x96\x81").
std::string file_form(std::string_view piece);

/// Rounds to the nearest binary16 (ties to even); returns the value and its bits.
/// Requires: |value| < 65504.
std::pair<float, std::uint16_t> round_to_half(float value);

}  // namespace gguf_model
