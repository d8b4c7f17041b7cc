/*
 * Turns texts into embedding vectors with a local model. Both entry points make a fresh context,
 * tokenise, and hand the token lists to pack(), which fills one batch until the next list would
 * not fit. batch_decode() then runs that batch, appends one vector per sequence and empties it, so
 * vectors come out in the order of the texts. The backend has to be up before the model is loaded
 * and has to outlive it.
 */
#include "nollo/semantic/llamacpp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "nollo/logging.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::semantic::llamacpp {
namespace {

namespace emb = platform::embedding;

constexpr std::string_view kTarget = "nollo::semantic::llamacpp";

// Standard error lines are the runtime's diagnostics beside the log, written whole.
void eprint(std::string text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Steady clock, so an adjustment of the system time cannot distort a measured span; only the
// difference of two readings means anything.
std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Squares summed in component order with fused multiply-add, in single precision.
float magnitude(std::span<const float> values) {
  float sum = 0.0f;
  for (const float v : values) sum = std::fmaf(v, v, sum);
  return std::sqrt(sum);
}

// Purely diagnostic: a token that cannot be turned into text gets an error entry in the output and
// the embedding goes on.
void print_tokens(const emb::Model& model, const std::vector<emb::Token>& tokens) {
  std::string lines;
  for (const emb::Token token : tokens) {
    auto piece = model.token_to_piece(token);
    if (piece) {
      lines += fmt::format(" {} --> {}\n", token, *piece);
    } else {
      lines += fmt::format("Failed to convert token to string, error: {}\nToken value: {}\n",
                           piece.error().message(), token);
    }
  }
  lines += '\n';
  eprint(std::move(lines));
}

}  // namespace

LocalAI::LocalAI(emb::Backend backend, std::shared_ptr<const emb::Model> model)
    : backend_(std::move(backend)), model_(std::move(model)) {}

LocalAI::~LocalAI() = default;

Result<std::shared_ptr<const LocalAI>> LocalAI::create(const std::filesystem::path& resource_dir) {
  ZORV_INFO(kTarget, "Creating LLM");
  ZORV_ASSIGN_OR_RETURN(emb::Backend backend, emb::Backend::init());
  ZORV_INFO(kTarget, "Created LlamaBackend");
  const std::filesystem::path path = resource_dir / kModelFolder / kModelFile;
  auto model = emb::Model::load(path);
  if (!model) {
    ZORV_ERROR(kTarget, "Failed to load model {}", path.string());
    // `backend` goes out of scope here, so a later attempt can initialise again.
    return std::unexpected(
        Error(fmt::format("Failed to load model {}: {}", path.string(), model.error().message())));
  }
  // The constructor is private, out of reach of std::make_shared, hence the plain new.
  return std::shared_ptr<const LocalAI>(new LocalAI(std::move(backend), std::move(*model)));
}

Result<emb::Context> LocalAI::new_context() const {
  ZORV_ASSIGN_OR_RETURN(const std::uint32_t cores, emb::available_cores());
  emb::ContextParams params = emb::default_context_params();
  // Without this flag the context keeps no embeddings for batch_decode() to read after the decode.
  params.embeddings = true;
  params.n_threads = cores;
  return emb::Context::create(model_, params);
}

// Requires each list to hold at most n_ctx tokens, which both callers ensure, because a list is
// never split across decodes. With n_ctx 512 and lists of 200, 250 and 100 tokens, the first two
// share a batch (450); adding the third would make 550, so the batch is decoded first and the
// third list starts the next one.
Result<void> LocalAI::pack(emb::Context& context, const std::vector<std::vector<emb::Token>>& lists,
                           std::vector<Embedding>& output, bool normalise) const {
  const std::size_t n_ctx = context.n_ctx();
  emb::Batch batch(n_ctx);
  std::size_t sequence = 0;
  for (const auto& tokens : lists) {
    // A batch filled to exactly n_ctx still goes through as one decode.
    if (n_ctx < batch.size() + tokens.size()) {
      ZORV_TRY(batch_decode(context, batch, sequence, output, normalise));
      // Sequence numbers restart with each batch, since batch_decode() reads back 0 to
      // sequence_count - 1. A number carried over would pair vectors with the wrong texts.
      sequence = 0;
    }
    ZORV_TRY(batch.add_sequence(tokens, static_cast<emb::SeqId>(sequence)));
    ++sequence;
  }
  // The loop decodes only when a list does not fit, so the last batch is still pending here.
  return batch_decode(context, batch, sequence, output, normalise);
}

Result<std::vector<Embedding>> LocalAI::embed(std::string_view text) const {
  ZORV_ASSIGN_OR_RETURN(emb::Context context, new_context());
  auto tokens = model_->tokenize(text, /*add_special=*/true, /*parse_special=*/true);
  if (!tokens) return std::unexpected(Error(tokens.error()).context("failed to tokenizeas "));
  // A question too long for one decode is refused, not shortened as batch_embed() does with
  // chunks; pack() relies on this check.
  if (tokens->size() > context.n_ctx()) {
    return std::unexpected(
        Error("One of the provided prompts exceeds the size of the context window"));
  }
  // Has to come before the call to pack(), which takes the tokens by move.
  print_tokens(*model_, *tokens);
  std::vector<Embedding> output;
  ZORV_TRY(pack(context, {std::move(*tokens)}, output, /*normalise=*/true));
  return output;
}

Result<std::vector<Embedding>> LocalAI::batch_embed(std::vector<std::string> texts) const {
  ZORV_ASSIGN_OR_RETURN(const std::uint32_t cores, emb::available_cores());
  print_line(fmt::format("threads: {}", cores));
  ZORV_ASSIGN_OR_RETURN(emb::Context context, new_context());
  std::vector<std::vector<emb::Token>> lists;
  lists.reserve(texts.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto tokens = model_->tokenize(texts[i], /*add_special=*/true, /*parse_special=*/true);
    if (!tokens) {
      return std::unexpected(
          Error(tokens.error())
              .context(fmt::format("Failed to tokenize line {}: '{}'", i, texts[i])));
    }
    total += tokens->size();
    lists.push_back(std::move(*tokens));
  }
  print_line("Done tokenize");
  print_line(fmt::format("n_ctx = {}, n_ctx_train = {}", context.n_ctx(), model_->n_ctx_train()));
  // A chunk longer than one decode (a run of CJK text, long numbers) is embedded from its first
  // tokens, as BERT pipelines truncate, instead of failing its whole slice.
  const std::size_t limit = std::min<std::size_t>(context.n_ctx(), model_->n_ctx_train());
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // Taken before truncation so that the log line can give the original length.
    const std::size_t tokens = lists[i].size();
    if (model_->tokenizer().truncate(lists[i], limit) > 0) {
      ZORV_DEBUG(kTarget, "Chunk {} has {} tokens; only its first {} are embedded", i, tokens,
                 limit);
    }
  }
  std::vector<Embedding> output;
  output.reserve(texts.size());
  const std::int64_t start = now_us();
  print_line("Starting it");
  // Vectors stay at the length the model gave them; Semantic::search ranks by cosine distance, for
  // which length is irrelevant.
  ZORV_TRY(pack(context, lists, output, /*normalise=*/false));
  const double seconds = static_cast<double>(now_us() - start) / 1e6;
  eprint(fmt::format("Created embeddings for {} tokens in {:.2f} s, speed {:.2f} t/s\n\n", total,
                     seconds, static_cast<double>(total) / seconds));
  std::string report = context.timings_report();
  if (!report.empty() && report.back() == '\n') report.pop_back();
  print_line(report);
  return output;
}

// (3, 4) has norm 5 and becomes (0.6, 0.8). The test is written as !(norm > 0) so that a NaN norm
// is caught as well, and the finiteness test catches squares that overflow to infinity.
void normalise_in_place(Embedding& vector) {
  const float norm = magnitude(vector);
  // A zero vector has no direction to keep: it stays zero rather than becoming NaNs.
  if (!(norm > 0.0f) || !std::isfinite(norm)) return;
  for (float& v : vector) v /= norm;
}

Result<void> batch_decode(emb::Context& context, emb::Batch& batch, std::size_t sequence_count,
                          std::vector<Embedding>& output, bool normalise) {
  // Each batch numbers its sequences from 0 again, so state left from the previous batch would mix
  // with the new texts under the same numbers.
  context.clear();
  if (auto decoded = context.decode(batch); !decoded) {
    return std::unexpected(Error(decoded.error()).context("llama_decode() failed"));
  }
  // Marks where this batch's vectors begin, for undoing a partial append. If output holds 40
  // vectors and the third of three sequences fails, the two already added are cut off and 40
  // remain.
  const std::size_t before = output.size();
  for (std::size_t i = 0; i < sequence_count; ++i) {
    auto values = context.embeddings_seq(static_cast<emb::SeqId>(i));
    if (!values) {
      output.resize(before);
      return std::unexpected(Error(values.error()).context("Failed to get embeddings"));
    }
    // Copied out of the context, because the result outlives it: both entry points drop their
    // context on return.
    Embedding vector(values->begin(), values->end());
    if (normalise) normalise_in_place(vector);
    output.push_back(std::move(vector));
  }
  // Reached only on success; after a failure pack() returns at once and its batch is dropped with
  // it.
  batch.clear();
  return {};
}

}  // namespace nollo::semantic::llamacpp
