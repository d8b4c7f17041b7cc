// Throughput of the semantic chunker on plain English text.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/chunker/english_text.hpp"
#include "platform/tokenizers/cl100k.hpp"
#include "platform/tokenizers/tokenizer.hpp"
#include "textcleave/chunk_size/cl100k.hpp"
#include "textcleave/chunk_size/huggingface.hpp"
#include "textcleave/text.hpp"

namespace {

constexpr const char* kTokenizer = ZORV_RESOURCE_DIR "/resources/shared/embedding/ggml/tokenizer.json";

void run(benchmark::State& state, const textcleave::text::TextSplitter& splitter, std::size_t capacity,
         const std::string& text) {
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto all = splitter.chunk_all(text, capacity);
    if (!all) {
      state.SkipWithError(all.error().to_string().c_str());
      return;
    }
    chunks = all->size();
    benchmark::DoNotOptimize(all->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["chunks"] = static_cast<double>(chunks);
}

void BM_WordPieceCapacity400(benchmark::State& state) {
  static const auto tokenizer = platform::tokenizers::Tokenizer::from_file(kTokenizer);
  if (!tokenizer) {
    state.SkipWithError(tokenizer.error().to_string().c_str());
    return;
  }
  const textcleave::text::TextSplitter splitter(
      std::make_shared<textcleave::chunk_size::huggingface::TokenizerSizer>(*tokenizer), true);
  run(state, splitter, 400, zorv::bench::english_text(static_cast<std::size_t>(state.range(0))));
}

void BM_Cl100kCapacity300(benchmark::State& state) {
  const textcleave::text::TextSplitter splitter(
      std::make_shared<textcleave::chunk_size::cl100k::Cl100kSizer>(*platform::tokenizers::Cl100k::load()), true);
  run(state, splitter, 300, zorv::bench::english_text(static_cast<std::size_t>(state.range(0))));
}

// One paragraph without line breaks: the sentence level has no higher level to bound it.
void BM_WordPieceOneParagraph(benchmark::State& state) {
  static const auto tokenizer = platform::tokenizers::Tokenizer::from_file(kTokenizer);
  const textcleave::text::TextSplitter splitter(
      std::make_shared<textcleave::chunk_size::huggingface::TokenizerSizer>(*tokenizer), true);
  std::string text = zorv::bench::english_text(static_cast<std::size_t>(state.range(0)));
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  run(state, splitter, 400, text);
}

}  // namespace

BENCHMARK(BM_WordPieceCapacity400)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cl100kCapacity300)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordPieceOneParagraph)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
