// IVF_PQ search beside FAISS 1.7.3 IndexIVFPQ on the same generated clustered 384-float vectors
// (fixed seed) and held-out queries, with the same nlist, M = 24, 8 bits and k-means iterations:
// - recall@10 against the exact top 10 at nprobes 1 to 50, ours (IVFIndex::search) and FAISS's
//   (goal: ours within 0.02 of FAISS at each nprobes);
// - QPS of IVFIndex::search against IndexIVFPQ::search, one query at a time (goal >= 0.5x);
// - QPS of Scanner::nearest through the index (plan, search, vector fetch) against the bare
//   search (goal >= 0.8x); both must find the same rows.
// Our index is built by the build driver over a local dataset of 100,000-row fragments and
// committed; every partition is loaded into the session's cache by a warm-up pass before the
// timed passes (FAISS holds its lists in memory too). FAISS's OpenMP workers sleep while they
// wait (OMP_WAIT_POLICY=PASSIVE).
// Usage: bench_ivf_pq_search [rows (1000000)] [queries (1000)] [partitions (1000)]
//        [iterations (50)]
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "bench/bench_util.hpp"
#include "bench/ivf_pq_search/search.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace {

using namespace bench::ivf_pq_search;

// Queries whose two answers hold different rows (order aside).
std::size_t disagreements(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  std::size_t out = 0;
  for (std::size_t first = 0; first < a.size(); first += kTopK) {
    const std::set<std::int64_t> x(a.begin() + first, a.begin() + first + kTopK);
    const std::set<std::int64_t> y(b.begin() + first, b.begin() + first + kTopK);
    out += x != y;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ivfpq::restart_with_passive_omp(argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Setup setup;
  setup.rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  setup.queries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  setup.partitions = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
  setup.iterations = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 50;
  if (setup.rows < setup.partitions * 256 || setup.queries == 0 || setup.partitions == 0) {
    std::fprintf(stderr,
                 "usage: bench_ivf_pq_search [rows >= 256 x partitions] [queries] "
                 "[partitions] [iterations]\n");
    return 2;
  }
  platform::testing::TempDir dir;
  setup.dir = dir.path().string();
  std::printf(
      "%zu clustered %d-d vectors, %zu queries, %zu partitions, m=%zu, 8 bits, %zu "
      "iterations, %zu logical processors\n",
      setup.rows, bench::ivfpq::kDim, setup.queries, setup.partitions, bench::ivfpq::kSubVectors,
      setup.iterations, vrell_core::utils::runtime::processor_count());
  const auto all = bench::ivfpq::clustered_vectors(setup.rows + setup.queries, 42);
  const std::vector<float> queries(all.begin() + setup.rows * bench::ivfpq::kDim, all.end());
  const std::vector<float> data(all.begin(), all.begin() + setup.rows * bench::ivfpq::kDim);
  const auto exact = exact_neighbours(data, setup.rows, queries);
  const Ours ours(setup, data);
  const Faiss faiss(setup, data);

  std::vector<std::int64_t> found;
  std::vector<std::int64_t> through_scanner;
  std::vector<std::int64_t> theirs;
  ours.bare_search(queries, setup.partitions, found);  // warm-up: every partition cached
  bool recall_met = true;
  double worst_qps_ratio = 1e9;
  double worst_scanner_ratio = 1e9;
  std::printf(
      "nprobes  recall ours  FAISS   QPS ours   FAISS   ratio  scanner  ratio  "
      "disagreeing queries\n");
  for (const std::size_t nprobes : {1, 2, 5, 10, 20, 50}) {
    const double bare = ours.bare_search(queries, nprobes, found);
    const double scanned = ours.scanner_search(queries, nprobes, through_scanner);
    const double faiss_seconds = faiss.search(queries, nprobes, theirs);
    const double ours_recall = bench::ivfpq::recall(found, exact, kTopK);
    const double faiss_recall = bench::ivfpq::recall(theirs, exact, kTopK);
    const double q = static_cast<double>(setup.queries);
    recall_met = recall_met && ours_recall >= faiss_recall - 0.02;
    worst_qps_ratio = std::min(worst_qps_ratio, faiss_seconds / bare);
    worst_scanner_ratio = std::min(worst_scanner_ratio, bare / scanned);
    std::printf("%7zu  %11.4f  %6.4f  %8.0f  %7.0f  %5.2fx  %7.0f  %4.2fx  %zu\n", nprobes,
                ours_recall, faiss_recall, q / bare, q / faiss_seconds, faiss_seconds / bare,
                q / scanned, bare / scanned, disagreements(found, through_scanner));
  }
  std::printf("recall within 0.02 of FAISS at every nprobes: %s\n", recall_met ? "met" : "NOT met");
  std::printf("IVFIndex::search QPS / FAISS, worst nprobes: %.2fx (goal >= 0.5x: %s)\n",
              worst_qps_ratio, worst_qps_ratio >= 0.5 ? "met" : "NOT met");
  std::printf("Scanner::nearest QPS / bare search, worst nprobes: %.2fx (goal >= 0.8x: %s)\n",
              worst_scanner_ratio, worst_scanner_ratio >= 0.8 ? "met" : "NOT met");
  return 0;
}
