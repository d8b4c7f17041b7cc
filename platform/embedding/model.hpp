#pragma once
// A BERT-family sentence-embedding model loaded from a GGUF file of architecture "bert": its
// hyperparameters, its weights (binary32 in memory) and its WordPiece tokeniser.
//
// Weights stored as f16 are converted to f32 once, at load: the forward pass then runs matrix
// products straight on them, and the memory this costs (4 bytes a parameter, 133 MB for a
// 33-million-parameter model) is small beside what converting every block in every decode
// would cost in time. The file itself is mapped only while loading.
//
// Thread-safety: a Model is immutable after load(); share it (std::shared_ptr<const Model>)
// across threads and contexts freely.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/embedding/error.hpp"
#include "platform/embedding/subword_tokenizer.hpp"

namespace platform::embedding {

namespace internal {
struct BertWeights;
}

/// How per-token outputs become one vector per sequence, numbered as model files number them.
enum class PoolingType : std::int32_t {
  kNone = 0,  ///< per-token outputs only (not served: no sequence embedding)
  kMean = 1,  ///< the mean of the sequence's token vectors
  kCls = 2,   ///< the vector of the sequence's first token (the classifier token)
  kLast = 3,
  kRank = 4,
};

struct Hyperparameters {
  std::uint32_t n_vocab = 0;
  std::uint32_t n_embd = 0;         ///< bert.embedding_length
  std::uint32_t n_layer = 0;        ///< bert.block_count
  std::uint32_t n_head = 0;         ///< bert.attention.head_count
  std::uint32_t n_ff = 0;           ///< bert.feed_forward_length
  std::uint32_t n_ctx_train = 0;    ///< bert.context_length
  std::uint32_t n_token_types = 0;  ///< rows of token_types.weight
  float norm_eps = 1e-12f;          ///< bert.attention.layer_norm_epsilon
  PoolingType pooling = PoolingType::kCls;  ///< bert.pooling_type
};

class Model {
 public:
  /// Loads the model at `path` with the default parameters (memory-mapped while loading).
  /// Errors: kIo (cannot open), kMalformed (not a well-formed GGUF file), kUnsupported (another
  /// architecture or tokenizer, a pooling type other than mean or cls, tensor types other than
  /// f32 and f16), kInvalidModel (missing keys or tensors, wrong shapes). Each message names
  /// the file and what is wrong.
  [[nodiscard]] static Result<std::shared_ptr<const Model>> load(const std::filesystem::path& path);

  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  const Hyperparameters& hparams() const { return hparams_; }
  std::uint32_t n_embd() const { return hparams_.n_embd; }
  std::uint32_t n_ctx_train() const { return hparams_.n_ctx_train; }
  std::uint32_t n_vocab() const { return hparams_.n_vocab; }
  PoolingType pooling_type() const { return hparams_.pooling; }
  /// general.name, or empty.
  const std::string& name() const { return name_; }
  /// Microseconds spent in load().
  std::int64_t load_time_us() const { return load_time_us_; }

  /// See WordPieceTokenizer::tokenize.
  [[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view text, bool add_special,
                                                    bool parse_special) const {
    return tokenizer_.tokenize(text, add_special, parse_special);
  }
  /// See WordPieceTokenizer::token_to_piece.
  [[nodiscard]] Result<std::string> token_to_piece(Token token) const {
    return tokenizer_.token_to_piece(token);
  }
  const WordPieceTokenizer& tokenizer() const { return tokenizer_; }

  /// The weights, for the forward pass.
  const internal::BertWeights& weights() const { return *weights_; }

 private:
  Model(Hyperparameters hparams, std::string name, WordPieceTokenizer tokenizer,
        std::unique_ptr<internal::BertWeights> weights);
  static Result<std::shared_ptr<Model>> load_file(const std::filesystem::path& path);

  Hyperparameters hparams_;
  std::string name_;
  WordPieceTokenizer tokenizer_;
  std::unique_ptr<internal::BertWeights> weights_;
  std::int64_t load_time_us_ = 0;
};

}  // namespace platform::embedding
