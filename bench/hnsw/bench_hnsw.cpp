// One HNSW graph over clustered (or uniform) 384-float vectors, ours beside hnswlib's HierarchicalNSW, both
// built and searched on one thread with the same parameters (L2, m 16, ef_construction 100;
// ours with m_max 32, log_base 16, max_level 6 and the selection heuristic on).
//
// Prints the build times and their ratio (goal: ours <= 2x hnswlib), and for ef 16 .. 256 both
// sides' recall@10 against exact search over 1,000 held-out queries and their queries per second;
// then the QPS ratio at the smallest ef where each side reaches recall@10 >= 0.95 (goal: ours
// there at ef <= 64, at >= 1.0x hnswlib's QPS). Both sides answer every query; each returned distance is checked against the exact
// squared L2 distance of the returned row, and the overlap of the two sides' answers is printed.
//
// Size: HNSW_BENCH_ROWS (default 100000) indexed vectors. Data: HNSW_BENCH_DATA=uniform for
// values uniform in [-1, 1) instead of the clustered groups.
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/vector/graph/memory.hpp"
#include "vrell_index/vector/hnsw/builder.hpp"
#include "vrell_linalg/distance/l2.hpp"

namespace {

using bench::ivfpq::kDim;
namespace runtime = vrell_core::utils::runtime;
namespace graph = vrell_index::vector::graph;
namespace hnsw = vrell_index::vector::hnsw;

constexpr std::size_t kQueries = 1000;
constexpr std::size_t kK = 10;
constexpr std::size_t kEfs[] = {16, 24, 32, 48, 64, 96, 128, 192, 256};

std::span<const float> row(const std::vector<float>& values, std::size_t i) {
  return {values.data() + i * kDim, static_cast<std::size_t>(kDim)};
}

// The exact k nearest rows of every query, query after query.
std::vector<std::int64_t> exact_neighbours(const std::vector<float>& data, std::size_t rows,
                                           const std::vector<float>& queries) {
  auto per_query = vrell_core::utils::fan_out::in_order(
      runtime::cpu_pool(), kQueries, runtime::processor_count(),
      [&](std::size_t q) -> vrell_core::Result<std::vector<std::int64_t>> {
        std::vector<std::pair<float, std::int64_t>> all(rows);
        for (std::size_t i = 0; i < rows; ++i) {
          all[i] = {vrell_linalg::distance::l2::l2(row(queries, q), row(data, i)),
                    static_cast<std::int64_t>(i)};
        }
        std::partial_sort(all.begin(), all.begin() + kK, all.end());
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < kK; ++i) ids.push_back(all[i].second);
        return ids;
      });
  std::vector<std::int64_t> out;
  for (const auto& ids : bench::must(std::move(per_query)))
    out.insert(out.end(), ids.begin(), ids.end());
  return out;
}

struct Point {
  std::size_t ef;
  double recall;
  double qps;
};

// Fails the run when a returned distance is not the exact distance of the returned row.
void check_distance(const std::vector<float>& data, const std::vector<float>& queries,
                    std::size_t q, std::int64_t id, float distance, const char* side) {
  const float exact = vrell_linalg::distance::l2::l2(row(queries, q), row(data, id));
  if (std::fabs(exact - distance) > 1e-3F * std::max(1.0F, exact)) {
    std::fprintf(stderr, "%s returned distance %g for row %lld, exact %g\n", side, distance,
                 static_cast<long long>(id), exact);
    std::exit(1);
  }
}

// Top-k of every query (-1 fills answers shorter than k).
template <typename Search>
std::pair<std::vector<std::int64_t>, double> run_queries(Search&& search) {
  std::vector<std::int64_t> found(kQueries * kK, -1);
  const auto start = bench::Clock::now();
  for (std::size_t q = 0; q < kQueries; ++q) search(q, found.data() + q * kK);
  return {std::move(found), bench::seconds_since(start)};
}

double overlap(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  return bench::ivfpq::recall(a, b, kK);
}

std::vector<float> uniform_vectors(std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
  std::vector<float> out(rows * kDim);
  for (auto& v : out) v = dist(rng);
  return out;
}

const Point* first_reaching(const std::vector<Point>& curve, double goal) {
  for (const auto& p : curve) {
    if (p.recall >= goal) return &p;
  }
  return nullptr;
}

}  // namespace

int main() {
  const char* env = std::getenv("HNSW_BENCH_ROWS");
  const std::size_t rows = env != nullptr ? std::strtoull(env, nullptr, 10) : 100000;
  const char* kind = std::getenv("HNSW_BENCH_DATA");
  const bool uniform = kind != nullptr && std::strcmp(kind, "uniform") == 0;
  auto all = uniform ? uniform_vectors(rows + kQueries, 42)
                     : bench::ivfpq::clustered_vectors(rows + kQueries, 42);
  const std::vector<float> queries(all.begin() + static_cast<std::ptrdiff_t>(rows * kDim),
                                   all.end());
  all.resize(rows * kDim);
  const std::vector<float>& data = all;
  std::printf("HNSW graph over %zu %s vectors of %d floats, %zu held-out queries\n", rows,
              uniform ? "uniform" : "clustered", kDim, kQueries);
  const auto exact = exact_neighbours(data, rows, queries);

  // Ours.
  auto values = std::make_shared<arrow::FloatArray>(static_cast<std::int64_t>(data.size()),
                                                    arrow::Buffer::Wrap(data));
  auto storage = bench::must(graph::memory::InMemoryVectorStorage::make(
      std::make_shared<const graph::memory::Matrix>(values, kDim),
      vrell_linalg::distance::DistanceType::L2));
  auto start = bench::Clock::now();
  hnsw::builder::HNSWBuilder builder({6, 16, 32, 100, false, 16.0F, true}, storage);
  const auto ours = bench::must(builder.build());
  const double ours_build = bench::seconds_since(start);

  // hnswlib.
  hnswlib::L2Space space(kDim);
  start = bench::Clock::now();
  hnswlib::HierarchicalNSW<float> peer(&space, rows, 16, 100, 42);
  for (std::size_t i = 0; i < rows; ++i) peer.addPoint(data.data() + i * kDim, i);
  const double peer_build = bench::seconds_since(start);
  std::printf("build: ours %.2f s, hnswlib %.2f s, ratio %.2fx (goal <= 2x: %s)\n", ours_build,
              peer_build, ours_build / peer_build,
              ours_build <= 2 * peer_build ? "met" : "NOT met");

  std::vector<Point> ours_curve;
  std::vector<Point> peer_curve;
  std::printf("%6s %12s %12s %12s %12s %10s\n", "ef", "ours recall", "ours qps", "peer recall",
              "peer qps", "overlap");
  for (const std::size_t ef : kEfs) {
    auto [ours_found, ours_s] = run_queries([&](std::size_t q, std::int64_t* out) {
      const auto hits = bench::must(ours.search(row(queries, q), kK, ef));
      for (std::size_t i = 0; i < hits.size(); ++i) {
        check_distance(data, queries, q, hits[i].id, hits[i].dist, "ours");
        out[i] = hits[i].id;
      }
    });
    peer.setEf(ef);
    auto [peer_found, peer_s] = run_queries([&](std::size_t q, std::int64_t* out) {
      auto hits = peer.searchKnn(queries.data() + q * kDim, kK);
      for (std::size_t i = hits.size(); i-- > 0;) {
        check_distance(data, queries, q, static_cast<std::int64_t>(hits.top().second),
                       hits.top().first, "hnswlib");
        out[i] = static_cast<std::int64_t>(hits.top().second);
        hits.pop();
      }
    });
    ours_curve.push_back({ef, bench::ivfpq::recall(ours_found, exact, kK), kQueries / ours_s});
    peer_curve.push_back({ef, bench::ivfpq::recall(peer_found, exact, kK), kQueries / peer_s});
    std::printf("%6zu %12.4f %12.0f %12.4f %12.0f %10.4f\n", ef, ours_curve.back().recall,
                ours_curve.back().qps, peer_curve.back().recall, peer_curve.back().qps,
                overlap(ours_found, peer_found));
  }
  const auto* ours_at = first_reaching(ours_curve, 0.95);
  const auto* peer_at = first_reaching(peer_curve, 0.95);
  if (ours_at == nullptr || peer_at == nullptr) {
    std::printf("recall@10 >= 0.95: ours %s, hnswlib %s within ef <= 256 (goal NOT met)\n",
                ours_at ? "reached" : "not reached", peer_at ? "reached" : "not reached");
    return 0;
  }
  const double ratio = ours_at->qps / peer_at->qps;
  std::printf(
      "recall@10 >= 0.95: ours at ef %zu (%.0f qps), hnswlib at ef %zu (%.0f qps), "
      "ratio %.2fx (goal ef <= 64 and >= 1.0x: %s)\n",
      ours_at->ef, ours_at->qps, peer_at->ef, peer_at->qps, ratio,
      ours_at->ef <= 64 && ratio >= 1.0 ? "met" : "NOT met");
  return 0;
}
