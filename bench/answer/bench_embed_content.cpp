// The embed action over 10,000 waiting chunks beside the embedding runtime's own batch embedding
// of the same texts, with a generated model of bge-small-en-v1.5's shape:
//   embed_content: the catalogue read, slices of 250 through the on-device model (packed decodes
//                  of 512 tokens), one merge of the slice into "vectordb" on "id" (a slice
//                  stored again replaces its rows) and one status update per slice;
//   runtime:       the same texts tokenised and packed into decodes of 512 tokens on one context
//                  of the runtime, every pooled vector copied out.
// Both use every available core; the model is loaded outside the timings on both sides. The
// vectors stored in the table are checked against the runtime's.
// ratio = runtime time / embed_content time; the goal is a ratio of at least 0.9.
//
// Usage: bench_embed_content [chunks] [layers]   (defaults 10000 and 12)

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "bench/answer/bench_common.hpp"
#include "bench/bench_util.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/semantic/semantic.hpp"
#include "platform/embedding/context.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/table.hpp"

namespace {

namespace emb = platform::embedding;
using nollo::semantic::llamacpp::Embedding;

// The runtime's own batch embedding: greedy packing into decodes of n_ctx tokens.
std::vector<Embedding> runtime_embed(const std::shared_ptr<const emb::Model>& model,
                                     const std::vector<std::string>& texts) {
  auto params = emb::default_context_params();
  params.embeddings = true;
  params.n_threads = bench::must(emb::available_cores());
  auto context = bench::must(emb::Context::create(model, params));
  emb::Batch batch(params.n_ctx);
  std::vector<Embedding> out;
  out.reserve(texts.size());
  auto flush = [&] {
    bench::must(context.decode(batch));
    for (const auto& sequence : batch.sequences()) {
      auto values = bench::must(context.embeddings_seq(sequence.id));
      out.emplace_back(values.begin(), values.end());
    }
    batch.clear();
  };
  for (const std::string& text : texts) {
    auto tokens = bench::must(model->tokenize(text, true, true));
    if (batch.room() < tokens.size()) flush();
    bench::must(batch.add_sequence(tokens, static_cast<emb::SeqId>(batch.sequence_count())));
  }
  if (!batch.empty()) flush();
  return out;
}

// Every stored vector by id, read back by a plain scan of the table.
std::vector<Embedding> stored_vectors(const nollo::semantic::semantic::Semantic& semantic,
                                      std::size_t count) {
  std::vector<Embedding> out(count);
  auto stream = bench::must(semantic.table()->query().execute());
  auto batches = bench::must(vrelldb::arrow::collect(*stream));
  if (batches.empty() || semantic.table()->count_rows().value_or(0) != count) {
    std::fprintf(stderr, "the table does not hold one row per chunk\n");
    std::exit(1);
  }
  for (const auto& batch : batches) {
    auto ids = std::static_pointer_cast<arrow::Int64Array>(batch->GetColumnByName("id"));
    auto lists =
        std::static_pointer_cast<arrow::FixedSizeListArray>(batch->GetColumnByName("vector"));
    auto values = std::static_pointer_cast<arrow::FloatArray>(lists->values());
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      const auto first = lists->value_offset(i);
      Embedding& v = out.at(static_cast<std::size_t>(ids->Value(i) - 1));
      for (std::int64_t j = 0; j < 384; ++j) v.push_back(values->Value(first + j));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chunks = argc > 1 ? std::stoul(argv[1]) : 10000;
  const std::uint32_t layers = argc > 2 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : 12;
  platform::testing::TempDir dir;
  bench_answer::write_model(dir.path(), layers);
  const auto texts = bench_answer::chunk_texts(chunks);
  const auto pool = bench_answer::catalogue_with(dir / "data", texts);
  auto semantic = [&] {
    bench_answer::Silenced quiet;
    return bench::must(nollo::semantic::semantic::Semantic::initialize(
        (dir / "data" / "zorv").string(), "vectordb", dir.path()));
  }();
  const nollo::ingest::SemanticSource source = [&]() -> nollo::Result<decltype(semantic)> {
    return semantic;
  };

  auto started = bench::Clock::now();
  {
    bench_answer::Silenced quiet;  // it prints every chunk's text and its progress lines
    if (auto done = nollo::ingest::embed_content(pool, source, {}); !done) {
      std::fprintf(stderr, "embed_content failed: %s\n", done.error().to_string().c_str());
      return 1;
    }
  }
  const double action = bench::seconds_since(started);

  auto model = bench::must(emb::Model::load(dir / nollo::semantic::llamacpp::kModelFolder /
                                            nollo::semantic::llamacpp::kModelFile));
  started = bench::Clock::now();
  const auto reference = runtime_embed(model, texts);
  const double runtime = bench::seconds_since(started);

  const auto stored = stored_vectors(semantic, chunks);
  double worst = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    if (stored[i].size() != reference[i].size()) {
      std::fprintf(stderr, "chunk %zu: no stored vector\n", i + 1);
      return 1;
    }
    for (std::size_t j = 0; j < reference[i].size(); ++j) {
      worst = std::max(worst, static_cast<double>(std::abs(stored[i][j] - reference[i][j])) /
                                  (1.0 + std::abs(reference[i][j])));
    }
  }
  if (worst > 1e-3) {
    std::fprintf(stderr, "stored vectors differ from the runtime's by up to %g\n", worst);
    return 1;
  }
  std::printf("%zu chunks, %u layers; vectors agree (largest relative difference %.2g)\n", chunks,
              layers, worst);
  std::printf("embed_content   %8.2f s\nruntime batches %8.2f s\n", action, runtime);
  std::printf("ratio (runtime / embed_content) %.3f   goal >= 0.9\n", runtime / action);
  return 0;
}
