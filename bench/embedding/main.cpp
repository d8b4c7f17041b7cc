// Embedding throughput: 64 texts of 128 tokens through a generated model of bge-small's shape
// (12 layers, width 384, 12 heads, feed-forward 1536, 30522 tokens, f16 weights), packed four to
// a 512-token batch as the application packs them, beside a peer running the same encoder with
// the same weights in PyTorch on the CPU (bench/embedding/torch_peer.py: torch's own transformer
// encoder layers, batches of the same four texts), at each thread count in turn, the two sides
// alternating. The peer's vectors must match ours (cosine >= 0.999 for every text).
//
//   bench_embedding [--threads 1,2,4,8,15] [--rounds N] [--model PATH] [--python PATH]
//
// --model runs a given model file instead of the generated one. Prints tokens per second of both
// sides at each thread count, the best of each, and ours at the default thread count; goal: ours
// at its default at least 1.0x the peer at its best thread count.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/embedding/bert_weights.hpp"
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
// Serves both as the context size on our side (our_rate sets n_ctx to it) and as the base for the
// peer's texts per batch, so both sides work in equal batches.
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
    // A leading space marks a piece that begins a word. The size test counts that space: " of" has
    // size 3 and passes, " a" has size 2 and is skipped.
    if (!piece || piece->size() < 3 || (*piece)[0] != ' ') continue;
    const std::string word = piece->substr(1);
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      continue;
    // A piece need not be what the tokeniser makes of the same word, so the word is tokenised back
    // and kept when it gives exactly one token; make_texts counts on that.
    auto tokens = model.tokenize(word, /*add_special=*/false, /*parse_special=*/false);
    if (tokens && tokens->size() == 1) words.push_back(word);
  }
  // make_texts takes a remainder by the number of words, so an empty list must not reach it.
  if (words.empty()) fail("the vocabulary has no whole-word tokens to make texts from");
  return words;
}

// kTexts texts of kTokensPerText tokens each, markers included.
std::vector<std::string> make_texts(const Model& model) {
  const auto words = single_token_words(model);
  std::vector<std::string> texts;
  // Runs on across the texts, so each text continues in the word list where the one before it
  // stopped. With 1,000 words, text 1 starts at word 126 and text 8 at word 8 (8 * 126 = 1008).
  std::size_t next = 0;
  for (std::size_t t = 0; t < kTexts; ++t) {
    std::string text;
    // Leaves two places for the markers that tokenising with add_special puts in: 126 words + 2 =
    // 128 tokens. tokenize_all checks the result.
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
  // Number of the next sequence within the current batch, not within the texts; it goes back to 0
  // with each flush and doubles as the count of vectors to copy out.
  int seq = 0;
  // Appends the batch's vectors in sequence order. Texts are batched in order too, so out[i]
  // belongs to texts[i], which min_cosine needs to pair them with the peer's.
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
    // Four texts of 128 tokens bring the batch to exactly 512, which still fits; a fifth would
    // make 640, so the batch goes out first. 64 texts take 16 decodes.
    if (batch.size() + list.size() > context.n_ctx()) flush();
    if (auto added = batch.add_sequence(list, seq); !added) fail(added.error().message());
    ++seq;
  }
  // The loop flushes just before adding a list that does not fit, so the last batch is still
  // waiting here.
  flush();
  return tokens;
}

namespace fs = std::filesystem;

constexpr std::size_t kTextsPerBatch = kBatchTokens / kTokensPerText;

// Writes the bare values, with no header or count, in the machine's own byte order. It appends, so
// several arrays can share a file, and a caller must remove an old file first.
template <typename T>
void write_raw(const fs::path& path, const std::vector<T>& values) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(T)));
  if (!out) fail("cannot write " + path.string());
}

// The model's weights as the peer reads them: binary32, in the order torch_peer.py lists.
void export_weights(const Model& model, const fs::path& path) {
  const auto& w = model.weights();
  // write_raw appends, so weights left from before would stay in front and shift what the peer
  // reads.
  fs::remove(path);
  for (const auto* t :
       {&w.token_embd, &w.position_embd, &w.token_types, &w.embd_norm_w, &w.embd_norm_b}) {
    write_raw(path, *t);
  }
  // The file carries no names or sizes, so a change to this order or to an array's shape must be
  // made in torch_peer.py as well.
  for (const auto& l : w.layers) {
    for (const auto* t : {&l.qkv_w, &l.qkv_b, &l.out_w, &l.out_b, &l.norm1_w, &l.norm1_b, &l.up_w,
                          &l.up_b, &l.down_w, &l.down_b, &l.norm2_w, &l.norm2_b}) {
      write_raw(path, *t);
    }
  }
}

std::vector<std::vector<Token>> tokenize_all(const Model& model,
                                             const std::vector<std::string>& texts) {
  std::vector<std::vector<Token>> lists;
  for (const std::string& text : texts) {
    auto list = model.tokenize(text, /*add_special=*/true, /*parse_special=*/true);
    if (!list) fail(list.error().message());
    // The ids are written end to end without lengths and the peer is told one length for all
    // texts, so a text of another length would misalign those after it.
    if (list->size() != kTokensPerText) fail(fmt::format("a text made {} tokens", list->size()));
    lists.push_back(std::move(*list));
  }
  return lists;
}

struct Peer {
  std::string python;
  std::string script;
  std::string args;  // the model's shape and the files
};

// Runs the peer at `threads` and returns its tokens per second.
double run_peer(const Peer& peer, std::uint32_t threads, int rounds, const std::string& out) {
  const std::string cmd =
      fmt::format("{} {} {} --threads {} --rounds {}{}", peer.python, peer.script, peer.args,
                  threads, rounds, out.empty() ? "" : " --out " + out);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) fail("cannot start the peer: " + cmd);
  std::string output;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  // The output has been read to its end by now, so the peer cannot block on a full pipe. The
  // status is nonzero for an error exit as well as for death by a signal.
  if (::pclose(pipe) != 0) fail("the peer failed (" + cmd + "):\n" + output);
  std::istringstream lines(output);
  std::string word;
  double rate = 0;
  // Passes over other words, so the peer may print more than its rate. If the rate comes more than
  // once, the last one counts; without one it stays 0 and is refused below.
  while (lines >> word) {
    if (word == "tokens_per_second") lines >> rate;
  }
  if (rate <= 0) fail("the peer printed no rate:\n" + output);
  return rate;
}

// The smallest cosine between our vector and the peer's over all texts.
double min_cosine(const std::vector<std::vector<float>>& ours, const fs::path& peer_file) {
  std::ifstream in(peer_file, std::ios::binary);
  double worst = 1;
  for (const auto& v : ours) {
    std::vector<float> p(v.size());
    // The file holds plain 4-byte floats, one vector after another in text order; the length of
    // each is taken from our vector.
    in.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(p.size() * 4));
    if (!in) fail("the peer wrote fewer vectors than we made");
    double dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      dot += double{v[i]} * p[i];
      a += double{v[i]} * v[i];
      b += double{p[i]} * p[i];
    }
    // Dividing by both lengths compares direction alone, so a difference in scale does not count.
    worst = std::min(worst, dot / std::sqrt(a * b));
  }
  return worst;
}

struct Rates {
  std::uint32_t threads;
  double ours;
  double peer;
};

// Makes a new context for the given thread count and leaves the last round's vectors in `vectors`
// for the comparison with the peer.
double our_rate(const std::shared_ptr<const Model>& model, const std::vector<std::string>& texts,
                std::uint32_t threads, int rounds, std::vector<std::vector<float>>& vectors) {
  platform::embedding::ContextParams params = platform::embedding::default_context_params();
  params.n_threads = threads;
  params.n_ctx = kBatchTokens;
  params.embeddings = true;
  auto context = Context::create(model, params);
  if (!context) fail(context.error().message());
  std::size_t tokens = embed_all(*context, *model, texts, vectors);  // warm-up
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    tokens = embed_all(*context, *model, texts, vectors);
    best = std::min(best, seconds_since(start));
  }
  // embed_all clears its output first, so this counts the last round alone: 64, however many
  // rounds ran.
  if (vectors.size() != kTexts) fail(fmt::format("made {} vectors", vectors.size()));
  // The rounds handle the same texts, so the shortest time gives the highest rate: 8192 tokens in
  // 0.5 s are 16384 per second.
  return static_cast<double>(tokens) / best;
}

std::vector<std::uint32_t> parse_threads(const std::string& text) {
  std::vector<std::uint32_t> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    // atoi gives 0 for text that does not start with a number, so "a" and the empty item in "1,,2"
    // are refused along with zero and negative counts.
    const int n = std::atoi(item.c_str());
    if (n <= 0) fail("--threads takes positive counts separated by commas");
    out.push_back(static_cast<std::uint32_t>(n));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t cores = platform::embedding::available_cores().value_or(4);
  const std::uint32_t by_default = platform::embedding::default_thread_count();
  std::vector<std::uint32_t> counts = {1, 2, 4, 8, cores};
  // The default count has to be in the sweep for the closing line to set it against the peer's
  // best.
  if (std::find(counts.begin(), counts.end(), by_default) == counts.end())
    counts.push_back(by_default);
  int rounds = 3;
  std::string model_path;
  std::string python = "/usr/bin/python3";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--threads")
      counts = parse_threads(argv[i + 1]);
    else if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--model")
      model_path = argv[i + 1];
    else if (flag == "--python")
      python = argv[i + 1];
    else
      fail("usage: bench_embedding [--threads 1,2,4] [--rounds N] [--model PATH] [--python PATH]");
  }
  // Without a timed round, our_rate would divide by its starting value of 1e30.
  if (rounds <= 0) fail("--rounds must be positive");
  // std::unique drops equal neighbours only, so the sort comes first: with 4 cores, 1 2 4 8 4
  // becomes 1 2 4 8. It also puts the fewest threads in the first row, where the vectors are
  // checked.
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

  const fs::path dir = fs::temp_directory_path() / fmt::format("bench-embedding-{}", ::getpid());
  fs::create_directories(dir);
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
    model_path = (dir / "model.gguf").string();
    if (auto written = generated.write(model_path); !written) fail(written.error());
  }
  auto loaded = Model::load(model_path);
  if (!loaded) fail(loaded.error().message());
  const std::shared_ptr<const Model> model = std::move(*loaded);
  const auto& h = model->hparams();

  const auto texts = make_texts(*model);
  std::vector<std::int32_t> ids;
  for (const auto& list : tokenize_all(*model, texts))
    ids.insert(ids.end(), list.begin(), list.end());
  export_weights(*model, dir / "weights.bin");
  fs::remove(dir / "tokens.bin");
  write_raw(dir / "tokens.bin", ids);
  // The shape comes from the loaded model, so it also fits a file given by --model. The number of
  // token types is derived from their table: 768 values at width 384 would mean 2.
  const Peer peer{
      python, ZORV_TORCH_PEER,
      fmt::format("--width {} --heads {} --feed_forward {} --layers {} --vocab {} --context {} "
                  "--token_types {} --eps {} --pooling {} --tokens_per_text {} "
                  "--texts_per_batch {} --weights {} --tokens {}",
                  h.n_embd, h.n_head, h.n_ff, h.n_layer, h.n_vocab, h.n_ctx_train,
                  model->weights().token_types.size() / h.n_embd, h.norm_eps,
                  model->pooling_type() == platform::embedding::PoolingType::kCls ? "cls" : "mean",
                  kTokensPerText, kTextsPerBatch, (dir / "weights.bin").string(),
                  (dir / "tokens.bin").string())};

  fmt::print("model: {} layers, width {}, {} heads, feed-forward {}, {} tokens\n", h.n_layer,
             h.n_embd, h.n_head, h.n_ff, h.n_vocab);
  fmt::print("texts: {} of {} tokens, batches of {} texts ({} tokens), best of {} rounds\n", kTexts,
             kTokensPerText, kTextsPerBatch, kBatchTokens, rounds);
  fmt::print("{:>8} {:>14} {:>14} {:>8}\n", "threads", "ours tok/s", "peer tok/s", "ratio");
  std::vector<Rates> rates;
  double cosine = 0;
  for (const std::uint32_t t : counts) {
    std::vector<std::vector<float>> vectors;
    const double ours = our_rate(model, texts, t, rounds, vectors);
    // The vectors are compared at the first thread count alone; in later rows the peer gets no
    // output file and is just timed.
    const bool check = rates.empty();
    const double theirs = run_peer(peer, t, rounds, check ? (dir / "peer.bin").string() : "");
    if (check) cosine = min_cosine(vectors, dir / "peer.bin");
    rates.push_back({t, ours, theirs});
    fmt::print("{:>8} {:>14.0f} {:>14.0f} {:>8.2f}\n", t, ours, theirs, ours / theirs);
    std::fflush(stdout);  // a sweep takes minutes: show each row as it comes
  }
  // Comes before the cosine check, because fail exits the program and would leave the folder
  // behind.
  fs::remove_all(dir);
  if (cosine < 0.999)
    fail(fmt::format("the peer's vectors differ from ours (cosine {:.6f})", cosine));

  // Each side's best is looked up on its own, so the two may be at different thread counts.
  const auto best_ours = *std::max_element(rates.begin(), rates.end(),
                                           [](auto& a, auto& b) { return a.ours < b.ours; });
  const auto best_peer = *std::max_element(rates.begin(), rates.end(),
                                           [](auto& a, auto& b) { return a.peer < b.peer; });
  fmt::print("checked: every text's vector matches the peer's (smallest cosine {:.6f})\n", cosine);
  fmt::print("best: ours {:.0f} tok/s at {} threads, peer {:.0f} tok/s at {} threads\n",
             best_ours.ours, best_ours.threads, best_peer.peer, best_peer.threads);
  const auto at_default = std::find_if(rates.begin(), rates.end(),
                                       [&](const Rates& r) { return r.threads == by_default; });
  // A list given by --threads may lack the default count; the closing line is then left out.
  if (at_default != rates.end()) {
    fmt::print(
        "ours at the default {} threads: {:.0f} tok/s = {:.2f}x the peer at its best (goal >= "
        "1.0)\n",
        by_default, at_default->ours, at_default->ours / best_peer.peer);
  }
  return 0;
}
