// Embedding throughput: 64 texts of 128 tokens through a generated model of bge-small's shape
// (12 layers, width 384, 12 heads, feed-forward 1536, 30522 tokens, f16 weights), packed four to
// a 512-token batch as the application packs them, beside the rate cblas_sgemm reaches on the
// same matrix products in the same run.
//
//   bench_embedding [--threads N] [--rounds N] [--model PATH]
//
// --model runs a given model file instead of the generated one (the sgemm figures follow its
// shape). Prints tokens per second, the encoder's matrix-product rate and its share of the
// sgemm rate.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <cblas.h>
#include <fmt/format.h>

#include "platform/embedding/context.hpp"
#include "platform/embedding/model.hpp"
#include "tools/gguf_model/bert_model.hpp"

namespace {

using platform::embedding::Batch;
using platform::embedding::Context;
using platform::embedding::Model;
using platform::embedding::Token;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTexts = 64;
constexpr std::size_t kTokensPerText = 128;
constexpr std::size_t kBatchTokens = 512;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_embedding: %s\n", message.c_str());
  std::exit(1);
}

// Words that the model's vocabulary holds as one whole-word token each.
std::vector<std::string> single_token_words(const Model& model) {
  std::vector<std::string> words;
  for (Token id = 0; id < static_cast<Token>(model.n_vocab()) && words.size() < 4096; ++id) {
    auto piece = model.token_to_piece(id);
    if (!piece || piece->size() < 3 || (*piece)[0] != ' ') continue;
    const std::string word = piece->substr(1);
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
    auto tokens = model.tokenize(word, /*add_special=*/false, /*parse_special=*/false);
    if (tokens && tokens->size() == 1) words.push_back(word);
  }
  if (words.empty()) fail("the vocabulary has no whole-word tokens to make texts from");
  return words;
}

// kTexts texts of kTokensPerText tokens each, markers included.
std::vector<std::string> make_texts(const Model& model) {
  const auto words = single_token_words(model);
  std::vector<std::string> texts;
  std::size_t next = 0;
  for (std::size_t t = 0; t < kTexts; ++t) {
    std::string text;
    for (std::size_t w = 0; w + 2 < kTokensPerText; ++w) {
      text += words[next++ % words.size()];
      text += ' ';
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// One pass as the application makes it: tokenise, pack into batches of the context size,
// decode each, copy out each sequence's vector.
std::size_t embed_all(Context& context, const Model& model, const std::vector<std::string>& texts,
                      std::vector<std::vector<float>>& out) {
  std::vector<std::vector<Token>> lists;
  std::size_t tokens = 0;
  for (const std::string& text : texts) {
    auto list = model.tokenize(text, /*add_special=*/true, /*parse_special=*/true);
    if (!list) fail(list.error().message());
    tokens += list->size();
    lists.push_back(std::move(*list));
  }
  out.clear();
  Batch batch(context.n_ctx());
  int seq = 0;
  auto flush = [&] {
    if (auto decoded = context.decode(batch); !decoded) fail(decoded.error().message());
    for (int s = 0; s < seq; ++s) {
      auto v = context.embeddings_seq(s);
      if (!v) fail(v.error().message());
      out.emplace_back(v->begin(), v->end());
    }
    batch.clear();
    seq = 0;
  };
  for (const auto& list : lists) {
    if (batch.size() + list.size() > context.n_ctx()) flush();
    if (auto added = batch.add_sequence(list, seq); !added) fail(added.error().message());
    ++seq;
  }
  flush();
  return tokens;
}

struct Gemm {
  std::size_t m, n, k;
};

// The matrix products of one layer over a full batch, in the encoder's form (x · Wᵀ).
std::vector<Gemm> layer_gemms(const platform::embedding::Hyperparameters& h, std::size_t rows) {
  const std::size_t e = h.n_embd, f = h.n_ff;
  return {{rows, 3 * e, e}, {rows, e, e}, {rows, f, e}, {rows, e, f}};
}

double gemm_flops(const std::vector<Gemm>& gemms) {
  double flops = 0;
  for (const Gemm& g : gemms) flops += 2.0 * static_cast<double>(g.m * g.n * g.k);
  return flops;
}

// Seconds for running `gemms` `repeats` times on buffers of the right sizes.
double time_sgemm(const std::vector<Gemm>& gemms, int repeats) {
  std::size_t biggest = 0;
  for (const Gemm& g : gemms) biggest = std::max({biggest, g.m * g.k, g.n * g.k, g.m * g.n});
  static std::vector<float> a, b, c;
  a.assign(biggest, 0.01f);
  b.assign(biggest, 0.02f);
  c.assign(biggest, 0.0f);
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    for (const Gemm& g : gemms) {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(g.m),
                  static_cast<int>(g.n), static_cast<int>(g.k), 1.0f, a.data(),
                  static_cast<int>(g.k), b.data(), static_cast<int>(g.k), 0.0f, c.data(),
                  static_cast<int>(g.n));
    }
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  auto cores = platform::embedding::available_cores();
  std::uint32_t threads = cores ? *cores : 4;
  int rounds = 5;
  std::string model_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--threads") threads = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--model") model_path = argv[i + 1];
    else fail("usage: bench_embedding [--threads N] [--rounds N] [--model PATH]");
  }
  if (threads == 0 || rounds <= 0) fail("--threads and --rounds must be positive");

  const auto dir = std::filesystem::temp_directory_path() / fmt::format("bench-embedding-{}", ::getpid());
  if (model_path.empty()) {
    gguf_model::BertConfig config;
    config.width = 384;
    config.layers = 12;
    config.heads = 12;
    config.feed_forward = 1536;
    config.context = 512;
    config.vocab_size = 30522;
    config.f16 = true;
    config.name = "bge-small-shaped";
    const auto generated = gguf_model::generate_bert(config);
    std::filesystem::create_directories(dir);
    model_path = (dir / "model.gguf").string();
    if (auto written = generated.write(model_path); !written) fail(written.error());
  }
  auto model = Model::load(model_path);
  std::filesystem::remove_all(dir);
  if (!model) fail(model.error().message());
  const auto& h = (*model)->hparams();

  platform::embedding::ContextParams params = platform::embedding::default_context_params();
  params.n_threads = threads;
  params.embeddings = true;
  auto context = Context::create(*model, params);
  if (!context) fail(context.error().message());

  const auto texts = make_texts(**model);
  std::vector<std::vector<float>> vectors;
  std::size_t tokens = embed_all(*context, **model, texts, vectors);  // warm-up
  const std::size_t batches = (tokens + kBatchTokens - 1) / kBatchTokens;
  const auto gemms = layer_gemms(h, kBatchTokens);
  const int repeats = static_cast<int>(h.n_layer * batches);
  // Rounds alternate between the two, so that both see the same machine.
  double best = 1e30, best_sgemm = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    tokens = embed_all(*context, **model, texts, vectors);
    best = std::min(best, seconds_since(start));
    best_sgemm = std::min(best_sgemm, time_sgemm(gemms, repeats));
  }
  if (vectors.size() != kTexts || tokens != kTexts * kTokensPerText) {
    fail(fmt::format("made {} vectors from {} tokens", vectors.size(), tokens));
  }

  const double linear = gemm_flops(gemms) * repeats;
  const double attention = 4.0 * kTokensPerText * kTokensPerText * h.n_embd * h.n_layer * kTexts;
  const double limit = linear / best_sgemm;

  fmt::print("model: {} layers, width {}, {} heads, feed-forward {}, {} tokens (load {:.0f} ms)\n",
             h.n_layer, h.n_embd, h.n_head, h.n_ff, h.n_vocab, (*model)->load_time_us() / 1000.0);
  fmt::print("texts: {} of {} tokens, {} batches of {} tokens, {} threads, best of {} rounds\n",
             kTexts, kTokensPerText, batches, kBatchTokens, threads, rounds);
  fmt::print("embedding: {:.1f} ms, {:.0f} tokens/s\n", best * 1000.0, tokens / best);
  fmt::print("encoder matrix products: {:.1f} GFLOP/s (linear layers), {:.1f} GFLOP/s (with attention)\n",
             linear / best / 1e9, (linear + attention) / best / 1e9);
  fmt::print("cblas_sgemm on the same sizes: {:.1f} GFLOP/s\n", limit / 1e9);
  const double share = linear / best / limit;
  fmt::print("share of the sgemm limit: {:.1f}% linear layers only, {:.1f}% with attention (goal 60%): {}\n",
             100.0 * share, 100.0 * (linear + attention) / best / limit, share >= 0.6 ? "met" : "not met");
  return 0;
}
