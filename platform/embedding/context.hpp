#pragma once
// A decoding context on a model: room for n_ctx tokens, its own worker threads and scratch
// space, and the pooled embedding of each sequence of the last decoded batch. Contexts are
// cheap enough to make one per call; several contexts may decode on one model at once.
//
// Thread-safety: a Context is used by one thread at a time. The model it holds is shared
// read-only. The matrix products run on the BLAS library's own threads, whose count is
// process-wide: each decode sets it to the context's thread count.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/embedding/batch.hpp"
#include "platform/embedding/error.hpp"
#include "platform/embedding/model.hpp"

namespace platform::embedding {

struct ContextParams {
  std::uint32_t n_ctx = 512;    ///< most tokens one decode takes
  std::uint32_t n_threads = 4;  ///< worker threads of a decode
  bool embeddings = false;      ///< this runtime computes embeddings only: must be turned on
};

/// The defaults: 512 tokens, 4 threads, embeddings off (callers turn them on).
ContextParams default_context_params();

/// The number of processors this process may run on (its affinity mask).
/// Errors: kIo when the system does not tell.
[[nodiscard]] Result<std::uint32_t> available_cores();

/// The thread count to decode with when the caller has no reason to choose another.
std::uint32_t default_thread_count();

/// Counters of a context since it was made (or since reset_timings()).
struct Timings {
  double load_ms = 0;    ///< the model's load time
  double decode_ms = 0;  ///< time inside decode()
  std::int64_t decoded_tokens = 0;
  std::int64_t decodes = 0;
};

class Context {
 public:
  /// A context on `model`.
  /// Errors: kInvalidArgument for n_ctx or n_threads of 0, or embeddings off.
  [[nodiscard]] static Result<Context> create(std::shared_ptr<const Model> model,
                                              const ContextParams& params);

  ~Context();
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::uint32_t n_ctx() const;
  std::uint32_t n_threads() const;
  const Model& model() const;

  /// Runs the encoder over `batch` and pools one embedding per sequence as the model says
  /// (mean or classifier token). Attention stays within each sequence. The embeddings of the
  /// previous decode are dropped first, so after a failure there are none.
  /// Errors: kDecode for an empty batch, a batch larger than n_ctx, a token outside the
  /// vocabulary, or a position at or beyond the model's training context.
  [[nodiscard]] Result<void> decode(const Batch& batch);

  /// The pooled embedding (n_embd values) of sequence `seq` of the last decode; valid until the
  /// next decode(), clear() or the end of the context.
  /// Errors: kInvalidArgument when the last decode had no such sequence.
  [[nodiscard]] Result<std::span<const float>> embeddings_seq(SeqId seq) const;

  /// Drops the results of the last decode. Every decode starts from a clean state anyway; this
  /// only frees callers from holding stale embeddings.
  void clear();

  Timings timings() const;
  void reset_timings();
  /// The timings as a few lines of text (load, decode time, tokens, tokens per second).
  std::string timings_report() const;

 private:
  struct Impl;
  explicit Context(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::embedding
