// Throughput of the semantic chunker on plain English text, its growth with the size of texts
// that no paragraph break bounds, and the cl100k sizer on runs of letters beside prose of the
// same size, with its slices sharing merges and with each slice measured alone, and the
// tokenizer-file sizer on the words of letters beside prose.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/chunker/english_text.hpp"
#include "platform/tokenizers/cl100k.hpp"
#include "platform/tokenizers/tokenizer.hpp"
#include "textcleave/chunk_size/cl100k.hpp"
#include "textcleave/chunk_size/huggingface.hpp"
#include "textcleave/text.hpp"

namespace {

constexpr const char* kTokenizer =
    ZORV_RESOURCE_DIR "/resources/shared/embedding/ggml/tokenizer.json";

void run(benchmark::State& state, const textcleave::text::TextSplitter& splitter,
         std::size_t capacity, const std::string& text) {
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
      std::make_shared<textcleave::chunk_size::cl100k::Cl100kSizer>(
          *platform::tokenizers::Cl100k::load()),
      true);
  run(state, splitter, 300, zorv::bench::english_text(static_cast<std::size_t>(state.range(0))));
}

// Shapes whose candidates no higher level bounds: one paragraph (sentences, no line break),
// one sentence (words only) and single lines. The time per byte must not grow with the size
// (Complexity reports the fit; "N" is the text's bytes).
enum Shape : std::int64_t { kOneParagraph, kOneSentence, kLines };

std::string shaped_text(Shape shape, std::size_t bytes) {
  std::string text = zorv::bench::english_text(bytes);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (shape == kOneParagraph && text[i] == '\n') text[i] = ' ';
    if (shape == kOneSentence && (text[i] == '\n' || text[i] == '.' || text[i] == '?'))
      text[i] = ' ';
    if (shape == kLines && i + 1 < text.size() && text[i] == '\n' && text[i + 1] == '\n')
      text[i] = ' ';
  }
  return text;
}

void BM_WordPieceShapes(benchmark::State& state) {
  static const auto tokenizer = platform::tokenizers::Tokenizer::from_file(kTokenizer);
  const textcleave::text::TextSplitter splitter(
      std::make_shared<textcleave::chunk_size::huggingface::TokenizerSizer>(*tokenizer), true);
  const std::string text =
      shaped_text(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  run(state, splitter, 400, text);
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

// Text the cl100k sizer cannot take word by word: words of 20 to 40 random letters (few of them
// are single tokens, so each is merged pair by pair), and one run of letters without a space.
enum Cl100kShape : std::int64_t { kProse, kLetterWords, kOneRun };

std::string cl100k_text(Cl100kShape shape, std::size_t bytes) {
  if (shape == kProse) return zorv::bench::english_text(bytes);
  std::uint32_t state = 11;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::string text;
  text.reserve(bytes + 64);
  while (text.size() < bytes) {
    const std::uint32_t letters = 20 + next() % 21;
    for (std::uint32_t i = 0; i < letters; ++i) text += static_cast<char>('a' + next() % 26);
    if (shape == kLetterWords) text += ' ';
  }
  return text;
}

// The chunks, trimmed, are slices that give back the text without its white space.
bool rejoins(const std::vector<std::string_view>& chunks, const std::string& text) {
  const auto strip = [](std::string_view s, std::string& out) {
    for (const char c : s) {
      if (c != ' ' && c != '\n') out += c;
    }
  };
  std::string joined, stripped;
  for (const std::string_view c : chunks) strip(c, joined);
  strip(text, stripped);
  return joined == stripped;
}

// Measures each slice alone, as chunkings did before they shared merges between slices.
class EachSliceAlone final : public textcleave::chunk_size::ChunkSizer {
 public:
  explicit EachSliceAlone(std::shared_ptr<const ChunkSizer> sizer) : sizer_(std::move(sizer)) {}
  textcleave::Result<textcleave::chunk_size::ChunkSize> chunk_size(
      std::string_view chunk, std::size_t capacity) const override {
    return sizer_->chunk_size(chunk, capacity);
  }
  textcleave::Result<textcleave::chunk_size::ChunkSize> chunk_size_bounded(
      std::string_view chunk, std::size_t capacity) const override {
    return sizer_->chunk_size_bounded(chunk, capacity);
  }

 private:
  std::shared_ptr<const ChunkSizer> sizer_;
};

// The cl100k sizer as chunkings use it ("alone" 0) beside the same sizer measuring each slice
// alone ("alone" 1): both must give the same chunks, which must give back the text.
void BM_Cl100kShapes(benchmark::State& state) {
  const auto cl100k = std::make_shared<const textcleave::chunk_size::cl100k::Cl100kSizer>(
      *platform::tokenizers::Cl100k::load());
  const textcleave::text::TextSplitter shared(cl100k, true);
  const textcleave::text::TextSplitter alone(std::make_shared<EachSliceAlone>(cl100k), true);
  const std::string text = cl100k_text(static_cast<Cl100kShape>(state.range(0)),
                                       static_cast<std::size_t>(state.range(1)));
  const auto want = shared.chunk_all(text, 300);
  const auto got = alone.chunk_all(text, 300);
  if (!want || !got || *want != *got || !rejoins(*want, text)) {
    state.SkipWithError("the chunks differ or do not give back the text");
    return;
  }
  run(state, state.range(2) == 0 ? shared : alone, 300, text);
}

// The tokenizer-file sizer on the same texts; a word of more than 100 characters is one
// unknown token, so the run of letters is left out.
void BM_WordPieceLetters(benchmark::State& state) {
  static const auto tokenizer = platform::tokenizers::Tokenizer::from_file(kTokenizer);
  const textcleave::text::TextSplitter splitter(
      std::make_shared<textcleave::chunk_size::huggingface::TokenizerSizer>(*tokenizer), true);
  const std::string text = cl100k_text(static_cast<Cl100kShape>(state.range(0)),
                                       static_cast<std::size_t>(state.range(1)));
  const auto all = splitter.chunk_all(text, 400);
  if (!all || !rejoins(*all, text)) {
    state.SkipWithError("the chunks do not give back the text");
    return;
  }
  run(state, splitter, 400, text);
}

}  // namespace

BENCHMARK(BM_WordPieceCapacity400)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cl100kCapacity300)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordPieceShapes)
    ->ArgsProduct({{kOneParagraph}, {1 << 20, 4 << 20, 16 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_WordPieceShapes)
    ->ArgsProduct({{kOneSentence}, {1 << 20, 4 << 20, 16 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_WordPieceShapes)
    ->ArgsProduct({{kLines}, {1 << 20, 4 << 20, 16 << 20}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_Cl100kShapes)
    ->ArgNames({"shape", "bytes", "alone"})
    ->ArgsProduct({{kProse, kLetterWords, kOneRun}, {1 << 20, 4 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordPieceLetters)
    ->ArgNames({"shape", "bytes"})
    ->ArgsProduct({{kProse, kLetterWords}, {1 << 20, 4 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
