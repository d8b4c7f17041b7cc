#pragma once
// What the answering benchmarks share: a model of bge-small-en-v1.5's shape in a temporary
// resource folder, a fresh catalogue, silenced output, and chunk texts.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nollo/models/content.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "nollo/semantic/llamacpp.hpp"
#include "tools/gguf_model/bert_model.hpp"

namespace bench_answer {

/// bge-small-en-v1.5's shape: 384 wide, 12 layers of 12 heads, 1536 feed-forward, 30,522
/// tokens, f16 matrices, classifier pooling; random weights.
inline gguf_model::BertConfig bge_small_shape(std::uint32_t layers = 12) {
  gguf_model::BertConfig config;
  config.width = 384;
  config.layers = layers;
  config.heads = 12;
  config.feed_forward = 1536;
  config.context = 512;
  config.vocab_size = 30522;
  config.f16 = true;
  return config;
}

inline void write_model(const std::filesystem::path& resources, std::uint32_t layers) {
  const auto folder = resources / nollo::semantic::llamacpp::kModelFolder;
  std::filesystem::create_directories(folder);
  auto written = gguf_model::generate_bert(bge_small_shape(layers))
                     .write(folder / nollo::semantic::llamacpp::kModelFile);
  if (!written) {
    std::fprintf(stderr, "cannot write the model: %s\n", written.error().c_str());
    std::exit(1);
  }
}

/// Sends standard output and standard error to /dev/null for its lifetime.
class Silenced {
 public:
  Silenced() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = ::dup(STDOUT_FILENO);
    err_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~Silenced() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out_, STDOUT_FILENO);
    ::dup2(err_, STDERR_FILENO);
    ::close(out_);
    ::close(err_);
  }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

 private:
  int out_;
  int err_;
};

/// Chunk texts of 40 to 80 words of the model's vocabulary.
inline std::vector<std::string> chunk_texts(std::size_t count) {
  static const char* kWords[] = {"the",   "of",    "and",   "document", "search", "vector",
                                 "embed", "token", "world", "hello",    "cafe",   "resume",
                                 "naive", "is",    "it",    "that",     "for",    "with"};
  std::vector<std::string> texts;
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const int words = 40 + static_cast<int>(i % 41);
    for (int w = 0; w < words; ++w) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      if (w > 0) text += ' ';
      text += kWords[(state >> 33) % 18];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

/// A fresh catalogue under `base` with one file row and `texts` as its chunks ("InitialWrite");
/// the chunks' ids are 1 .. texts.size() in order.
inline platform::sqlite::Pool catalogue_with(const std::filesystem::path& base,
                                             const std::vector<std::string>& texts) {
  auto pool = [&] {
    Silenced quiet;
    return nollo::open_catalogue(base);
  }();
  if (!pool) {
    std::fprintf(stderr, "cannot open the catalogue: %s\n", pool.error().to_string().c_str());
    std::exit(1);
  }
  nollo::models::files::File file;
  file.path = file.name = file.added_path = "/bench/bench.md";
  file.to_scan = "FileQueued";
  std::vector<nollo::models::files::File> files = {file};
  if (!nollo::models::files::FileRepository(*pool).batch_insert(files)) std::exit(1);
  nollo::models::content::ContentDB document{"files", {}, 1};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    nollo::models::content::Content chunk;
    chunk.title = "Bench";
    chunk.text = texts[i];
    chunk.hash = std::to_string(i);
    chunk.chunk_number = static_cast<std::int64_t>(i);
    document.contents.push_back(std::move(chunk));
  }
  Silenced quiet;
  if (!nollo::models::content::insert_content_db(*pool, document)) std::exit(1);
  return std::move(*pool);
}

}  // namespace bench_answer
