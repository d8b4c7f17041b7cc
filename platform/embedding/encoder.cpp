/*
 * Turns a checked batch into final hidden states: token, position and type vectors are summed and
 * normalised into ws.hidden, then the layers rewrite those rows in turn, each reading what the one
 * before left. Matrix products take the whole batch in one call, while per-row and per-head work
 * is split over the Parallel workers; a phase must be complete before the next reads its buffer.
 * The attention task list depends on the batch and head count alone, so one list serves every
 * layer.
 */
#include "platform/embedding/encoder.hpp"

#include <algorithm>

#include "platform/embedding/bert_weights.hpp"
#include "platform/embedding/kernels.hpp"

namespace platform::embedding::internal {

namespace {

// Rows of element-wise work handed to one task: enough to amortise scheduling.
constexpr std::size_t kRowGrain = 8;
// Queries of one (sequence, head) pair handed to one task.
constexpr std::size_t kQueryBlock = 32;

// Ids and positions index the tables directly, so both must already be in range. A task writes
// only the rows of its own range, which is why no locking is needed.
void embed_tokens(const Model& model, const Batch& batch, Workspace& ws, Parallel& parallel) {
  const BertWeights& w = model.weights();
  const std::size_t e = model.n_embd();
  const float eps = model.hparams().norm_eps;
  parallel.for_range(batch.size(), kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      float* row = ws.hidden.data() + t * e;
      const float* tok = w.token_embd.data() + static_cast<std::size_t>(batch.tokens()[t]) * e;
      const float* pos = w.position_embd.data() + static_cast<std::size_t>(batch.positions()[t]) * e;
      const float* type = w.token_types.data();  // every token is of type 0
      for (std::size_t i = 0; i < e; ++i) row[i] = tok[i] + pos[i] + type[i];
      layer_norm(row, w.embd_norm_w.data(), w.embd_norm_b.data(), e, eps);
    }
  });
}

// One task per (sequence, head, block of queries).
struct AttentionTask {
  std::size_t first;   // the sequence's first cell
  std::size_t length;  // its tokens
  std::size_t head;
  std::size_t q_begin, q_end;
};

// Splits long sequences so that one of them does not occupy a single worker: 70 tokens give query
// blocks [0, 32), [32, 64) and [64, 70) per head, or 36 tasks with 12 heads. The full length
// travels with each block because its queries attend to the whole sequence.
std::vector<AttentionTask> attention_tasks(const Batch& batch, std::size_t heads) {
  std::vector<AttentionTask> tasks;
  for (const Batch::Sequence& s : batch.sequences()) {
    for (std::size_t h = 0; h < heads; ++h) {
      for (std::size_t q = 0; q < s.length; q += kQueryBlock) {
        tasks.push_back({s.first, s.length, h, q, std::min(s.length, q + kQueryBlock)});
      }
    }
  }
  return tasks;
}

void self_attention(const Model& model, const LayerWeights& w, Workspace& ws,
                    Parallel& parallel, const std::vector<AttentionTask>& tasks) {
  const std::size_t e = model.n_embd();
  // Width of one head: 384 features over 12 heads give 32.
  const std::size_t d = e / model.hparams().n_head;
  parallel.for_range(tasks.size(), 1, [&](std::size_t begin, std::size_t end) {
    // One scratch per worker thread, kept between calls, so tasks running at the same time do not
    // share it.
    thread_local AttentionScratch scratch;
    for (std::size_t i = begin; i < end; ++i) {
      const AttentionTask& t = tasks[i];
      // Both buffers are offset to the sequence's first cell, but by different strides: a qkv row
      // is 3 * e wide, an attention row e. Passing t.length from there keeps a head inside its own
      // sequence.
      attention_head(ws.qkv.data() + t.first * 3 * e, w.qkv_b.data(), e, d, t.head, t.length,
                     t.q_begin, t.q_end, ws.attention.data() + t.first * e, scratch);
    }
  });
}

void run_layer(const Model& model, const LayerWeights& w, const Batch& batch, Workspace& ws,
               Parallel& parallel, const std::vector<AttentionTask>& tasks) {
  const std::size_t n = batch.size();
  const std::size_t e = model.n_embd();
  const std::size_t f = model.hparams().n_ff;
  const float eps = model.hparams().norm_eps;

  // ws.hidden must stay unchanged until add_layer_norm, which uses it as the residual input.
  linear(ws.hidden.data(), n, e, w.qkv_w.data(), 3 * e, ws.qkv.data());
  self_attention(model, w, ws, parallel, tasks);  // adds the projections' biases itself

  // The product leaves out the bias; out_b is handed to add_layer_norm below.
  linear(ws.attention.data(), n, e, w.out_w.data(), e, ws.projected.data());
  parallel.for_range(n, kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      add_layer_norm(ws.hidden.data() + t * e, ws.projected.data() + t * e, w.out_b.data(),
                     w.norm1_w.data(), w.norm1_b.data(), e, eps);
    }
  });

  linear(ws.hidden.data(), n, e, w.up_w.data(), f, ws.ff.data());
  parallel.for_range(n, kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) bias_gelu(ws.ff.data() + t * f, w.up_b.data(), f);
  });
  // ws.projected can be reused here because the attention output in it has already been folded
  // into ws.hidden.
  linear(ws.ff.data(), n, f, w.down_w.data(), e, ws.projected.data());
  parallel.for_range(n, kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      add_layer_norm(ws.hidden.data() + t * e, ws.projected.data() + t * e, w.down_b.data(),
                     w.norm2_w.data(), w.norm2_b.data(), e, eps);
    }
  });
}

}  // namespace

// Allocated once for the largest batch; a smaller one uses the leading rows. With 512 tokens and
// 384 features, qkv holds 512 * 1152 = 589824 floats.
Workspace::Workspace(std::size_t tokens, const Hyperparameters& h)
    : tokens(tokens),
      hidden(tokens * h.n_embd),
      qkv(tokens * 3 * h.n_embd),
      attention(tokens * h.n_embd),
      projected(tokens * h.n_embd),
      ff(tokens * h.n_ff) {}

void encode(const Model& model, const Batch& batch, Workspace& ws, Parallel& parallel) {
  embed_tokens(model, batch, ws, parallel);
  const std::vector<AttentionTask> tasks = attention_tasks(batch, model.hparams().n_head);
  for (const LayerWeights& layer : model.weights().layers) {
    run_layer(model, layer, batch, ws, parallel, tasks);
  }
}

}  // namespace platform::embedding::internal
