/*
 * Runs an embedding batch end to end: it is checked against the model and the context's limits,
 * encoded into the workspace's hidden states, and pooled to one vector per sequence, which callers
 * look up by sequence id. The model, workers, workspace and results sit in one heap object, so
 * moving a Context leaves them where they are. A lookup reads what the latest decode stored, so
 * decode must come before embeddings_seq. A batch refused by the check adds nothing to the
 * timings.
 */
#include "platform/embedding/context.hpp"

#include <cblas.h>
#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/embedding/encoder.hpp"
#include "platform/embedding/parallel.hpp"

namespace platform::embedding {

ContextParams default_context_params() { return ContextParams{}; }

Result<std::uint32_t> available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks about the calling thread, so a thread pinned to fewer cores gets that smaller
  // count.
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return std::unexpected(
        Error::io(fmt::format("cannot read the processor affinity: {}", std::strerror(errno))));
  }
  const int count = CPU_COUNT(&set);
  if (count <= 0) return std::unexpected(Error::io("the processor affinity lists no processor"));
  return static_cast<std::uint32_t>(count);
}

// If the mask cannot be read, 8 cores are assumed, which gives 4 threads. On a single core the
// division yields 0 and the max lifts it to 1, because create refuses a count of 0.
std::uint32_t default_thread_count() {
  // The element-wise phases run on the context's workers and the matrix products on as many BLAS
  // threads, which spin between calls: with one of each per core they take turns on every core.
  // Half the cores was the fastest count in paired runs (bench/embedding).
  return std::max<std::uint32_t>(1, available_cores().value_or(8) / 2);
}

struct Context::Impl {
  Impl(std::shared_ptr<const Model> m, const ContextParams& p)
      : model(std::move(m)),
        params(p),
        parallel(p.n_threads),
        workspace(p.n_ctx, model->hparams()) {}

  Result<void> check(const Batch& batch) const;
  void pool(const Batch& batch);

  // Members are initialised in declaration order, so model must stay above workspace, whose
  // buffers are sized from the hyperparameters read through it.
  std::shared_ptr<const Model> model;
  ContextParams params;
  internal::Parallel parallel;
  internal::Workspace workspace;
  std::vector<SeqId> pooled_ids;  // sequence of each pooled row
  std::vector<float> pooled;      // [sequences][E]
  Timings timings;
};

// Guards the encoder, which indexes the embedding tables by token and position without bounds
// checks. Stops at the first offending cell.
Result<void> Context::Impl::check(const Batch& batch) const {
  if (batch.empty()) return std::unexpected(Error::decode("cannot decode an empty batch"));
  if (batch.size() > params.n_ctx) {
    return std::unexpected(Error::decode(fmt::format(
        "batch of {} tokens exceeds the context of {} tokens", batch.size(), params.n_ctx)));
  }
  const Hyperparameters& h = model->hparams();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Token token = batch.tokens()[i];
    if (token < 0 || static_cast<std::uint32_t>(token) >= h.n_vocab) {
      return std::unexpected(Error::decode(fmt::format(
          "token {} at cell {} is outside the vocabulary of {} tokens", token, i, h.n_vocab)));
    }
    // The cast wraps a negative position such as -1 to a value near 2^32, so this one comparison
    // refuses it too.
    if (static_cast<std::uint32_t>(batch.positions()[i]) >= h.n_ctx_train) {
      return std::unexpected(Error::decode(fmt::format(
          "position {} of sequence {} is beyond the model's training context of {} tokens",
          batch.positions()[i], batch.seq_ids()[i], h.n_ctx_train)));
    }
  }
  return {};
}

// Row r of pooled belongs to pooled_ids[r]; embeddings_seq depends on the two being filled in
// step.
void Context::Impl::pool(const Batch& batch) {
  const std::size_t e = model->n_embd();
  const float* hidden = workspace.hidden.data();
  pooled.assign(batch.sequence_count() * e, 0.0f);
  pooled_ids.clear();
  std::size_t row = 0;
  for (const Batch::Sequence& s : batch.sequences()) {
    float* out = pooled.data() + row * e;
    if (model->pooling_type() == PoolingType::kCls) {
      std::copy_n(hidden + s.first * e, e, out);
    } else {  // mean
      // Sums into the row zeroed by assign above, then scales by the length: hidden rows [1, 4]
      // and [3, 0] add up to [4, 4] and become [2, 2].
      for (std::size_t t = 0; t < s.length; ++t) {
        const float* h = hidden + (s.first + t) * e;
        for (std::size_t i = 0; i < e; ++i) out[i] += h[i];
      }
      const float inv = 1.0f / static_cast<float>(s.length);
      for (std::size_t i = 0; i < e; ++i) out[i] *= inv;
    }
    pooled_ids.push_back(s.id);
    ++row;
  }
}

Result<Context> Context::create(std::shared_ptr<const Model> model, const ContextParams& params) {
  if (model == nullptr) return std::unexpected(Error::invalid_argument("context needs a model"));
  if (params.n_ctx == 0) return std::unexpected(Error::invalid_argument("n_ctx must be positive"));
  if (params.n_threads == 0) {
    return std::unexpected(Error::invalid_argument("n_threads must be positive"));
  }
  if (!params.embeddings) {
    return std::unexpected(Error::invalid_argument(
        "this runtime only computes embeddings: create the context with embeddings on"));
  }
  // The null check has to come before this, as the constructor dereferences the model to size the
  // workspace.
  auto impl = std::make_unique<Impl>(std::move(model), params);
  impl->timings.load_ms = static_cast<double>(impl->model->load_time_us()) / 1000.0;
  return Context(std::move(impl));
}

Context::Context(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header because unique_ptr needs the complete Impl to destroy it.
Context::~Context() = default;
// The source is left with a null impl_, so it can then only be destroyed or assigned to.
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;

std::uint32_t Context::n_ctx() const { return impl_->params.n_ctx; }
std::uint32_t Context::n_threads() const { return impl_->params.n_threads; }
const Model& Context::model() const { return *impl_->model; }

Result<void> Context::decode(const Batch& batch) {
  clear();
  if (auto checked = impl_->check(batch); !checked) return checked;
  const auto start = std::chrono::steady_clock::now();
  const int threads = static_cast<int>(impl_->params.n_threads);
  // Another context with a different n_threads may have changed the process-wide count since the
  // last decode, so it is compared each time.
  if (openblas_get_num_threads() != threads) openblas_set_num_threads(threads);
  internal::encode(*impl_->model, batch, impl_->workspace, impl_->parallel);
  // Pooling has to copy the results out now, because the next encode overwrites the hidden states.
  impl_->pool(batch);
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  impl_->timings.decode_ms += elapsed.count();
  impl_->timings.decoded_tokens += static_cast<std::int64_t>(batch.size());
  impl_->timings.decodes += 1;
  return {};
}

Result<std::span<const float>> Context::embeddings_seq(SeqId seq) const {
  const auto& ids = impl_->pooled_ids;
  const auto it = std::find(ids.begin(), ids.end(), seq);
  if (it == ids.end()) {
    return std::unexpected(
        Error::invalid_argument(fmt::format("the last decode has no sequence {}", seq)));
  }
  const std::size_t e = impl_->model->n_embd();
  // The id's index is also its row: with an embedding width of 384, the third id maps to floats
  // 768 to 1151.
  return std::span<const float>(impl_->pooled)
      .subspan(static_cast<std::size_t>(it - ids.begin()) * e, e);
}

void Context::clear() {
  impl_->pooled.clear();
  impl_->pooled_ids.clear();
}

Timings Context::timings() const { return impl_->timings; }

void Context::reset_timings() {
  // The load time belongs to the model and not to the decodes being counted, so it survives the
  // reset.
  const double load_ms = impl_->timings.load_ms;
  impl_->timings = Timings{};
  impl_->timings.load_ms = load_ms;
}

std::string Context::timings_report() const {
  const Timings& t = impl_->timings;
  // Both ratios fall back to 0 before the first decode instead of dividing by zero. For 1000
  // tokens in 500 ms they are 0.5 ms per token and 2000 tokens per second.
  const double per_token =
      t.decoded_tokens > 0 ? t.decode_ms / static_cast<double>(t.decoded_tokens) : 0.0;
  const double rate =
      t.decode_ms > 0 ? 1000.0 * static_cast<double>(t.decoded_tokens) / t.decode_ms : 0.0;
  return fmt::format(
      "embedding timings: model load {:.2f} ms\n"
      "embedding timings: decode {:.2f} ms for {} tokens in {} batches ({:.3f} ms per token, "
      "{:.2f} tokens per second), {} threads\n",
      t.load_ms, t.decode_ms, t.decoded_tokens, t.decodes, per_token, rate,
      impl_->params.n_threads);
}

}  // namespace platform::embedding
