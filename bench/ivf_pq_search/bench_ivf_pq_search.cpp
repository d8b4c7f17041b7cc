// IVF_PQ search beside FAISS 1.7.3 IndexIVFPQ on the same generated clustered 384-float vectors
// (fixed seed) and held-out queries, with the same nlist, M = 24, 8 bits and k-means iterations:
// - recall@10 against the exact top 10 at nprobes 1 to 50, ours (IVFIndex::search) and FAISS's
//   (goal: ours within 0.02 of FAISS at each nprobes);
// - QPS of IVFIndex::search against IndexIVFPQ::search, one query at a time (goal >= 1.0x at
//   nprobes 10, 20 and 50), and of Scanner::nearest through the index (plan, search, vector
//   fetch) beside both; the scanner must find the same rows as the bare search;
// - with refine factor 10: Scanner::nearest (the k x 10 candidates fetched and ranked by their
//   exact distances, which are checked against a direct computation) against IndexRefineFlat
//   over the IndexIVFPQ (goal >= 1.0x at nprobes 10, 20 and 50, recall within 0.02).
// Our index is built by the build driver over a local dataset of 100,000-row fragments and
// committed; every partition is loaded into the session's cache by a warm-up pass before the
// timed passes (FAISS holds its lists and rows in memory too). FAISS's OpenMP workers sleep while
// they wait (OMP_WAIT_POLICY=PASSIVE).
// With IVF_PQ_SEARCH_DIR=<dir> our dataset and index stay in <dir> and a later run searches
// them instead of building again (the build is not deterministic, so answers compare only on
// one index; the rows must be the same). With IVF_PQ_SEARCH_RESULTS=<file>, our ids and distances of every pass are written to the file
// when it does not exist, else compared with it bit for bit (a change to the search must not
// change its answers).
// Usage: bench_ivf_pq_search [rows (1000000)] [queries (1000)] [partitions (1000)]
//        [iterations (50)] ["ours": our side alone, for profiling]
#include <faiss/utils/distances.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Returned distances that differ from the squared L2 distance computed directly by more than
// 1e-4 of it.
std::size_t inexact_distances(const Found& found, const std::vector<float>& data,
                              const std::vector<float>& queries) {
  constexpr int kDim = bench::ivfpq::kDim;
  std::size_t out = 0;
  for (std::size_t i = 0; i < found.ids.size(); ++i) {
    if (found.ids[i] < 0) {
      ++out;
      continue;
    }
    const float exact =
        faiss::fvec_L2sqr(queries.data() + (i / kTopK) * kDim,
                          data.data() + static_cast<std::size_t>(found.ids[i]) * kDim, kDim);
    out += std::abs(found.distances[i] - exact) > 1e-4f * std::max(exact, 1.0f);
  }
  return out;
}

// Our answers of every pass, in pass order, against those kept in a file.
class Answers {
 public:
  explicit Answers(const char* path) : path_(path ? path : "") {}
  void add(const Found& found) {
    ids_.insert(ids_.end(), found.ids.begin(), found.ids.end());
    distances_.insert(distances_.end(), found.distances.begin(), found.distances.end());
  }
  // Writes the file when it does not exist, else prints whether the answers equal its own.
  void settle() const {
    if (path_.empty()) return;
    if (std::FILE* in = std::fopen(path_.c_str(), "rb")) {
      std::vector<std::int64_t> ids(ids_.size());
      std::vector<float> distances(distances_.size());
      const std::size_t got_ids = std::fread(ids.data(), sizeof(ids[0]), ids.size(), in);
      const std::size_t got_d =
          std::fread(distances.data(), sizeof(distances[0]), distances.size(), in);
      const bool longer = std::fgetc(in) != EOF;
      std::fclose(in);
      std::size_t differ = 0;
      for (std::size_t i = 0; i < ids_.size() && i < got_ids; ++i) {
        differ += ids[i] != ids_[i] ||
                  std::memcmp(&distances[i], &distances_[i], sizeof(float)) != 0;
      }
      const bool same =
          got_ids == ids_.size() && got_d == distances_.size() && !longer && differ == 0;
      std::printf("ids and distances equal to %s: %s (%zu of %zu differ)\n", path_.c_str(),
                  same ? "yes" : "NO", differ, ids_.size());
      return;
    }
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path_.c_str());
      return;
    }
    std::fwrite(ids_.data(), sizeof(ids_[0]), ids_.size(), out);
    std::fwrite(distances_.data(), sizeof(distances_[0]), distances_.size(), out);
    std::fclose(out);
    std::printf("ids and distances written to %s\n", path_.c_str());
  }

 private:
  std::string path_;
  std::vector<std::int64_t> ids_;
  std::vector<float> distances_;
};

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
  if (const char* kept = std::getenv("IVF_PQ_SEARCH_DIR")) {
    setup.dir = kept;
    setup.keep = true;
  }
  std::printf(
      "%zu clustered %d-d vectors, %zu queries, %zu partitions, m=%zu, 8 bits, %zu "
      "iterations, %zu logical processors\n",
      setup.rows, bench::ivfpq::kDim, setup.queries, setup.partitions, bench::ivfpq::kSubVectors,
      setup.iterations, vrell_core::utils::runtime::processor_count());
  const auto all = bench::ivfpq::clustered_vectors(setup.rows + setup.queries, 42);
  const std::vector<float> queries(all.begin() + setup.rows * bench::ivfpq::kDim, all.end());
  const std::vector<float>& data = all;  // the first setup.rows rows; never copied
  const auto exact = exact_neighbours(data, setup.rows, queries);
  const Ours ours(setup, data);
  const bool ours_only = argc > 5 && std::string(argv[5]) == "ours";
  const std::optional<Faiss> faiss =
      ours_only ? std::nullopt : std::optional<Faiss>(std::in_place, setup, data);

  constexpr std::size_t kProbes[] = {1, 2, 5, 10, 20, 50};
  // The goals hold from nprobes 10 up.
  const auto goal_applies = [](std::size_t nprobes) { return nprobes >= 10; };
  Answers answers(std::getenv("IVF_PQ_SEARCH_RESULTS"));
  Found found;
  Found through_scanner;
  Found theirs;
  ours.warm_up(queries);
  bool recall_met = true;
  double worst_qps_ratio = 1e9;
  double worst_scanner_ratio = 1e9;
  std::printf(
      "nprobes  recall ours  FAISS   QPS ours   FAISS   ratio  scanner  ratio to FAISS  "
      "disagreeing queries\n");
  const double q = static_cast<double>(setup.queries);
  for (const std::size_t nprobes : kProbes) {
    const double bare = ours.bare_search(queries, nprobes, found);
    const double scanned = ours.scanner_search(queries, nprobes, std::nullopt, through_scanner);
    const double faiss_seconds = faiss ? faiss->search(queries, nprobes, std::nullopt, theirs) : bare;
    if (!faiss) theirs = found;
    answers.add(found);
    answers.add(through_scanner);
    const double ours_recall = bench::ivfpq::recall(found.ids, exact, kTopK);
    const double faiss_recall = bench::ivfpq::recall(theirs.ids, exact, kTopK);
    recall_met = recall_met && ours_recall >= faiss_recall - 0.02;
    if (goal_applies(nprobes)) {
      worst_qps_ratio = std::min(worst_qps_ratio, faiss_seconds / bare);
      worst_scanner_ratio = std::min(worst_scanner_ratio, faiss_seconds / scanned);
    }
    std::printf("%7zu  %11.4f  %6.4f  %8.0f  %7.0f  %5.2fx  %7.0f  %5.2fx          %zu\n", nprobes,
                ours_recall, faiss_recall, q / bare, q / faiss_seconds, faiss_seconds / bare,
                q / scanned, faiss_seconds / scanned,
                disagreements(found.ids, through_scanner.ids));
  }
  std::printf("refine factor %u: Scanner::nearest beside IndexRefineFlat\n", kRefineFactor);
  std::printf("nprobes  recall ours  FAISS   QPS ours   FAISS   ratio  inexact distances\n");
  double worst_refine_ratio = 1e9;
  for (const std::size_t nprobes : kProbes) {
    const double scanned = ours.scanner_search(queries, nprobes, kRefineFactor, through_scanner);
    const double faiss_seconds =
        faiss ? faiss->search(queries, nprobes, kRefineFactor, theirs) : scanned;
    if (!faiss) theirs = through_scanner;
    answers.add(through_scanner);
    const double ours_recall = bench::ivfpq::recall(through_scanner.ids, exact, kTopK);
    const double faiss_recall = bench::ivfpq::recall(theirs.ids, exact, kTopK);
    recall_met = recall_met && ours_recall >= faiss_recall - 0.02;
    if (goal_applies(nprobes)) {
      worst_refine_ratio = std::min(worst_refine_ratio, faiss_seconds / scanned);
    }
    std::printf("%7zu  %11.4f  %6.4f  %8.0f  %7.0f  %5.2fx  %zu\n", nprobes, ours_recall,
                faiss_recall, q / scanned, q / faiss_seconds, faiss_seconds / scanned,
                inexact_distances(through_scanner, data, queries));
  }
  answers.settle();
  std::printf("recall within 0.02 of FAISS at every nprobes: %s\n", recall_met ? "met" : "NOT met");
  std::printf("IVFIndex::search QPS / IndexIVFPQ, worst of nprobes 10-50: %.2fx (goal >= 1.0x: %s)\n",
              worst_qps_ratio, worst_qps_ratio >= 1.0 ? "met" : "NOT met");
  std::printf("Scanner::nearest QPS / IndexIVFPQ, worst of nprobes 10-50: %.2fx\n",
              worst_scanner_ratio);
  std::printf(
      "Scanner::nearest refined QPS / IndexRefineFlat, worst of nprobes 10-50: %.2fx (goal >= "
      "1.0x: %s)\n",
      worst_refine_ratio, worst_refine_ratio >= 1.0 ? "met" : "NOT met");
  return 0;
}
