// The answer command up to its "citations" event on a table of 100,000 rows, beside the
// question's embedding plus a FAISS flat exact search of the same vectors by cosine distance:
//   answer:   store the question, embed it (one decode), search "vectordb" for the 10 nearest by
//             cosine distance (the stored vectors are raw, of any length), load their 10 content
//             rows, emit "citations" (the detached task is not run);
//   FAISS:    embed the question the same way, search an inner-product IndexFlatIP of the same
//             vectors scaled to unit length (FAISS's form of cosine search; the question is unit
//             length already).
// Both use a generated model of bge-small-en-v1.5's shape, loaded outside the timings; the
// FAISS index is built (and its vectors scaled) outside the timings, while our search takes
// each stored vector's length as it scans. The ids cited are checked against FAISS's.
// ratio = FAISS time / answer time, the median of the questions on each side.
//
// Usage: bench_answer [rows] [questions] [layers]   (defaults 100000, 20 and 12)

#include <faiss/IndexFlat.h>
#include <faiss/utils/distances.h>
#include <fmt/format.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <cstdio>
#include <random>
#include <string>

#include "bench/answer/bench_common.hpp"
#include "bench/bench_util.hpp"
#include "nollo/rag/fetch_top.hpp"
#include "platform/cuid2/cuid2.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using nollo::semantic::llamacpp::Embedding;

// Keeps the ids of the last "citations" event.
class CitationsWindow final : public platform::shell::Window {
 public:
  const std::string& label() const override { return label_; }
  platform::shell::Result<void> emit(std::string_view event,
                                     const nlohmann::ordered_json& payload) override {
    if (event == "citations") {
      ids.clear();
      for (const auto& row : payload["data"]) ids.push_back(row["id"].get<std::int64_t>());
    }
    return {};
  }
  std::vector<std::int64_t> ids;

 private:
  std::string label_ = "bench";
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 100000;
  const std::size_t questions = argc > 2 ? std::stoul(argv[2]) : 20;
  const std::uint32_t layers = argc > 3 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 12;
  platform::testing::TempDir dir;
  bench_answer::write_model(dir.path(), layers);
  const auto pool = bench_answer::catalogue_with(dir / "data", bench_answer::chunk_texts(rows));
  auto semantic = [&] {
    bench_answer::Silenced quiet;
    return bench::must(nollo::semantic::semantic::Semantic::initialize(
        (dir / "data" / "zorv").string(), "vectordb", dir.path()));
  }();

  // Raw vectors, as chunks are stored; appended in slices as the embed action does.
  std::mt19937 random(29);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  std::vector<float> flat(rows * 384);
  for (float& v : flat) v = normal(random);
  for (std::size_t first = 0; first < rows; first += 10000) {
    const std::size_t n = std::min<std::size_t>(10000, rows - first);
    std::vector<std::int64_t> ids(n), sources(n, 1);
    std::vector<Embedding> vectors(n);
    for (std::size_t i = 0; i < n; ++i) {
      ids[i] = static_cast<std::int64_t>(first + i + 1);
      vectors[i].assign(flat.begin() + (first + i) * 384, flat.begin() + (first + i + 1) * 384);
    }
    bench::must(semantic.add_embeddings(ids, sources, vectors));
  }
  std::vector<float> unit = flat;
  faiss::fvec_renorm_L2(384, rows, unit.data());
  faiss::IndexFlatIP index(384);
  index.add(static_cast<faiss::Index::idx_t>(rows), unit.data());

  asio::io_context never_run;  // the detached tasks stay queued: only retrieval is timed
  const nollo::rag::fetch_top::Services services{
      pool, semantic,
      [](std::string_view) { return platform::chat::ChatClient{platform::chat::ClientConfig{}}; },
      never_run.get_executor()};
  auto window = std::make_shared<CitationsWindow>();
  std::vector<double> answer_times, faiss_times;
  for (std::size_t q = 0; q < questions; ++q) {
    const std::string text = fmt::format("where is the search document number {}?", q);
    nollo::models::chat::Chat chat;
    chat.id = chat.thread_id = platform::cuid2::create_id();
    chat.user_id = "bench";
    chat.message = text;
    std::vector<faiss::Index::idx_t> labels(10);
    std::vector<float> distances(10);
    {
      bench_answer::Silenced quiet;  // the tokens and the "question: " line
      auto started = bench::Clock::now();
      bench::must(nollo::rag::fetch_top::answer(services, window, chat));
      answer_times.push_back(bench::seconds_since(started));

      started = bench::Clock::now();
      const auto vector = bench::must(semantic.llm().embed(text)).front();
      index.search(1, vector.data(), 10, distances.data(), labels.data());
      faiss_times.push_back(bench::seconds_since(started));
    }
    for (std::size_t i = 0; i < 10; ++i) {
      if (window->ids.size() != 10 || window->ids[i] != labels[i] + 1) {
        std::fprintf(stderr, "question %zu: the citations differ from FAISS's nearest rows\n", q);
        return 1;
      }
    }
  }
  const double a = median(answer_times), f = median(faiss_times);
  std::printf("%zu rows, %zu questions, %u layers; citations equal FAISS's 10 nearest\n", rows,
              questions, layers);
  std::printf("answer until citations %8.2f ms\nembedding + FAISS flat %8.2f ms\n", a * 1e3,
              f * 1e3);
  std::printf("ratio (FAISS / answer) %.3f\n", f / a);
  return 0;
}
