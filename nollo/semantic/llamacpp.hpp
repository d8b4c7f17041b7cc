#pragma once
// The on-device embedding model: the process's embedding backend and the sentence-embedding
// model file under the resource directory, turning texts into vectors of the model's width
// (384 for the application's model).
//
// Two entry points that differ in use: embed() takes one question and returns unit-length
// vectors; batch_embed() takes stored chunk texts, packs them into decodes of at most the
// context size and returns the raw pooled vectors. Both print progress lines (standard output
// and standard error) as noted at each.
//
// Ownership: a LocalAI owns the backend (one per process) and the model; it is shared
// read-only (std::shared_ptr<const LocalAI>). Dropping the last reference frees both, after
// which a new LocalAI may be created.
// Thread-safety: embed() and batch_embed() may run at once on any threads; each call makes and
// releases its own context and batch and shares only the model, which it reads.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "platform/embedding/backend.hpp"
#include "platform/embedding/batch.hpp"
#include "platform/embedding/context.hpp"
#include "platform/embedding/model.hpp"

namespace nollo::semantic::llamacpp {

/// The model file, relative to the resource directory.
inline constexpr std::string_view kModelFolder = "resources/shared/llama/ggml";
inline constexpr std::string_view kModelFile = "bge-small-en-v1.5-f16.gguf";

using Embedding = std::vector<float>;

class LocalAI {
 public:
  /// Initialises the backend and loads `resource_dir`/resources/shared/llama/ggml/
  /// bge-small-en-v1.5-f16.gguf. Logs "Creating LLM" and "Created LlamaBackend" (info).
  /// Errors: the backend's own while another LocalAI lives; "Failed to load model {path}:
  /// {cause}" (also logged, without the cause), the backend released again.
  [[nodiscard]] static Result<std::shared_ptr<const LocalAI>> create(
      const std::filesystem::path& resource_dir);

  LocalAI(const LocalAI&) = delete;
  LocalAI& operator=(const LocalAI&) = delete;
  ~LocalAI();

  /// One vector of unit length for `text` (the zero vector stays zero; the caller takes the
  /// first element). Writes each
  /// token as " {id} --> {piece}" and then an empty line to standard error.
  /// Errors: "failed to tokenizeas " (with the cause); "One of the provided prompts exceeds
  /// the size of the context window" for more tokens than the context holds; the decode's.
  [[nodiscard]] Result<std::vector<Embedding>> embed(std::string_view text) const;

  /// One raw pooled vector per text, in input order; all or nothing. Writes "threads: {n}",
  /// "Done tokenize", "n_ctx = .., n_ctx_train = ..", "Starting it" and the context's timing
  /// report to standard output, and the token rate to standard error. A text of more tokens
  /// than the model's context (n_ctx, and the positions the model was trained for) is embedded
  /// from its first tokens, as BERT pipelines truncate (WordPieceTokenizer::truncate), with a
  /// debug log line naming it.
  /// Errors: "Failed to tokenize line {i}: '{text}'"; the context's, the batch's, the decode's.
  [[nodiscard]] Result<std::vector<Embedding>> batch_embed(std::vector<std::string> texts) const;

  /// The model's embedding width.
  std::uint32_t n_embd() const { return model_->n_embd(); }

 private:
  LocalAI(platform::embedding::Backend backend,
          std::shared_ptr<const platform::embedding::Model> model);

  [[nodiscard]] Result<platform::embedding::Context> new_context() const;
  [[nodiscard]] Result<void> pack(platform::embedding::Context& context,
                                  const std::vector<std::vector<platform::embedding::Token>>& lists,
                                  std::vector<Embedding>& output, bool normalise) const;

  // Declared first so that it is released last, after the model.
  platform::embedding::Backend backend_;
  std::shared_ptr<const platform::embedding::Model> model_;
};

/// Divides `vector` by its L2 norm; a zero vector (or one whose norm is not finite) is left as
/// it is.
void normalise_in_place(Embedding& vector);

/// Decodes `batch` in `context`, appends the pooled vector of each sequence 0 ..
/// sequence_count - 1 to `output` (normalise_in_place when `normalise`), and empties the
/// batch. Errors: "llama_decode() failed", "Failed to get embeddings" (each with its cause);
/// `output` then holds what it held before.
[[nodiscard]] Result<void> batch_decode(platform::embedding::Context& context,
                                        platform::embedding::Batch& batch,
                                        std::size_t sequence_count, std::vector<Embedding>& output,
                                        bool normalise);

}  // namespace nollo::semantic::llamacpp
