// Vector kernel benchmarks beside FAISS, printed as figures (one run):
//   1. top-10 over 1 M × 384 f32 rows in batches of 8,192: flat_search queries per second beside
//      FAISS IndexFlatL2 (L2) and IndexFlatIP (dot), one query at a time, and 64 queries (FAISS in
//      one call, ours in turn). Both sides search the same rows for the same queries, and the
//      benchmark checks that they return the same ten ids, ties aside.
//      Goal: >= 1.0x FAISS for single queries.
//   2. memory bandwidth: a streaming read of the same 1.5 GB on all threads (every value summed),
//      and the flat search's scanned bytes per second as a fraction of it. Goal: >= 70%.
//   3. k-means (bench_kmeans.cpp).
//   4. the L2 row loop of every instruction-set build this processor runs, one thread over the
//      same rows, beside a plain AVX2 loop (eight-lane fused accumulators, one horizontal sum a
//      row) in bytes per second. Ours must equal the pair kernel bit for bit on every row; the
//      plain loop sums in another order, so it is checked within a relative 1e-4.
//      Goal: >= 0.9x the plain loop.
// FAISS runs on OpenMP; its workers are told to sleep rather than spin while they wait
// (OMP_WAIT_POLICY=PASSIVE, set before the runtime starts unless the caller set it), as ours do:
// spinning workers only steal time from the other side on a shared machine.
// Usage: bench_kernels [rows] [single queries] [sections]   (defaults 1000000, 10 and 1234)
#include <arrow/api.h>
#include <faiss/IndexFlat.h>
#include <fmt/format.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/kernels/bench_data.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/vector/flat.hpp"
#include "vrell_linalg/isa/kernels_internal.hpp"
#include "vrell_linalg/random.hpp"
#include "vrell_linalg/simd.hpp"

namespace {

using bench::Clock;
using bench::must;
using bench::seconds_since;
using bench::kernels::BatchStream;
using vrell_linalg::distance::DistanceType;
namespace runtime = vrell_core::utils::runtime;

constexpr int kDim = 384;
constexpr std::int64_t kBatchRows = 8192;
constexpr int kTopK = 10;
constexpr int kManyQueries = 64;

std::vector<float> random_floats(std::size_t n, std::uint64_t seed) {
  vrell_linalg::random::SmallRng rng(seed);
  std::vector<float> out(n);
  for (auto& v : out) v = static_cast<float>(rng.next_u64() >> 40) * 0x1p-23f - 1.0f;
  return out;
}

std::shared_ptr<arrow::Schema> table_schema() {
  return arrow::schema(
      {arrow::field("vector", arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim)),
       arrow::field("_rowid", arrow::uint64())});
}

// Batches of random rows; each batch is also added to both FAISS indexes.
std::vector<std::shared_ptr<arrow::RecordBatch>> make_batches(std::int64_t rows,
                                                              faiss::IndexFlatL2& l2,
                                                              faiss::IndexFlatIP& ip) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  for (std::int64_t start = 0; start < rows; start += kBatchRows) {
    const std::int64_t n = std::min(kBatchRows, rows - start);
    auto values = random_floats(static_cast<std::size_t>(n * kDim), 1000 + start);
    l2.add(n, values.data());
    ip.add(n, values.data());
    std::vector<std::uint64_t> ids(n);
    for (std::int64_t i = 0; i < n; ++i) ids[i] = static_cast<std::uint64_t>(start + i);
    auto child = std::make_shared<arrow::FloatArray>(n * kDim, arrow::Buffer::FromVector(values));
    auto vectors =
        std::make_shared<arrow::FixedSizeListArray>(table_schema()->field(0)->type(), n, child);
    out.push_back(arrow::RecordBatch::Make(
        table_schema(), n,
        {vectors, std::make_shared<arrow::UInt64Array>(n, arrow::Buffer::FromVector(ids))}));
  }
  return out;
}

struct Hits {
  std::vector<std::int64_t> ids;
  std::vector<float> distances;  // as our metric measures: smaller is nearer
};

Hits ours(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches, const float* q,
          DistanceType metric) {
  vrell_index::vector::Query query;
  query.column = "vector";
  query.key = std::make_shared<arrow::FloatArray>(
      kDim, arrow::Buffer::Wrap(q, static_cast<std::int64_t>(kDim)));
  query.k = kTopK;
  query.metric_type = metric;
  BatchStream stream(table_schema(), batches);
  const auto result = must(vrell_index::vector::flat::flat_search(stream, query));
  const auto& ids = static_cast<const arrow::UInt64Array&>(*result->GetColumnByName("_rowid"));
  const auto& d = static_cast<const arrow::FloatArray&>(*result->GetColumnByName("_distance"));
  Hits hits;
  for (std::int64_t i = 0; i < result->num_rows(); ++i) {
    hits.ids.push_back(static_cast<std::int64_t>(ids.Value(i)));
    hits.distances.push_back(d.Value(i));
  }
  return hits;
}

// Same ids rank by rank, or a near tie at that rank (the sides round their sums differently).
bool agree(const Hits& a, const Hits& b) {
  if (a.ids.size() != b.ids.size()) return false;
  for (std::size_t i = 0; i < a.ids.size(); ++i) {
    if (a.ids[i] == b.ids[i]) continue;
    const float tolerance = 1e-4f * std::max(1.0f, std::abs(a.distances[i]));
    if (std::abs(a.distances[i] - b.distances[i]) > tolerance) return false;
  }
  return true;
}

Hits faiss_hits(const std::vector<faiss::Index::idx_t>& labels, const std::vector<float>& d,
                std::size_t query, bool negate) {
  Hits hits;
  for (int i = 0; i < kTopK; ++i) {
    hits.ids.push_back(labels[query * kTopK + i]);
    hits.distances.push_back(negate ? -d[query * kTopK + i] : d[query * kTopK + i]);
  }
  return hits;
}

struct Timing {
  double ours_seconds = 0;
  double faiss_seconds = 0;
  int disagreements = 0;
};

Timing single_queries(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                      faiss::Index& index, DistanceType metric, const std::vector<float>& queries,
                      int count) {
  Timing t;
  std::vector<float> d(kTopK);
  std::vector<faiss::Index::idx_t> labels(kTopK);
  (void)ours(batches, queries.data(), metric);  // warm-up
  for (int q = 0; q < count; ++q) {
    const float* x = queries.data() + q * kDim;
    auto start = Clock::now();
    const Hits mine = ours(batches, x, metric);
    t.ours_seconds += seconds_since(start);
    start = Clock::now();
    index.search(1, x, kTopK, d.data(), labels.data());
    t.faiss_seconds += seconds_since(start);
    if (!agree(mine, faiss_hits(labels, d, 0, metric == DistanceType::Dot))) ++t.disagreements;
  }
  return t;
}

Timing many_queries(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                    faiss::Index& index, DistanceType metric, const std::vector<float>& queries) {
  Timing t;
  std::vector<float> d(kManyQueries * kTopK);
  std::vector<faiss::Index::idx_t> labels(kManyQueries * kTopK);
  auto start = Clock::now();
  index.search(kManyQueries, queries.data(), kTopK, d.data(), labels.data());
  t.faiss_seconds = seconds_since(start);
  start = Clock::now();
  std::vector<Hits> mine;
  for (int q = 0; q < kManyQueries; ++q)
    mine.push_back(ours(batches, queries.data() + q * kDim, metric));
  t.ours_seconds = seconds_since(start);
  for (int q = 0; q < kManyQueries; ++q) {
    if (!agree(mine[q], faiss_hits(labels, d, q, metric == DistanceType::Dot))) ++t.disagreements;
  }
  return t;
}

// Reads every value of every batch on all threads, each thread a contiguous run of batches
// summed into four independent accumulators; returns bytes per second (best of three).
double streaming_read(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  using vrell_linalg::simd::f32::f32x16;
  const std::size_t threads = runtime::processor_count();
  const std::size_t per_thread = (batches.size() + threads - 1) / threads;
  double best = 0;
  std::vector<float> sums(threads);
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    must(vrell_core::utils::fan_out::in_order(
        runtime::blocking_pool(), threads, threads, [&](std::size_t t) -> vrell_core::Result<void> {
          f32x16 acc[4];
          const std::size_t end = std::min(batches.size(), (t + 1) * per_thread);
          for (std::size_t b = t * per_thread; b < end; ++b) {
            const auto& list =
                static_cast<const arrow::FixedSizeListArray&>(*batches[b]->column(0));
            const auto& values = static_cast<const arrow::FloatArray&>(*list.values());
            const float* p = values.raw_values();
            for (std::int64_t i = 0; i + 64 <= values.length(); i += 64) {
              for (int a = 0; a < 4; ++a) acc[a] = acc[a] + f32x16::load(p + i + 16 * a);
            }
          }
          sums[t] = ((acc[0] + acc[1]) + (acc[2] + acc[3])).reduce_sum();
          return {};
        }));
    const double bytes = static_cast<double>(batches.size()) * kBatchRows * kDim * sizeof(float);
    best = std::max(best, bytes / seconds_since(start));
  }
  return best;
}

// The plain loop: four 8-lane fused accumulators, then one horizontal sum (n % 32 == 0).
[[gnu::target("avx2,fma")]] float plain_avx2_l2(const float* x, const float* y, std::size_t n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  for (std::size_t i = 0; i < n; i += 32) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i));
    const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(x + i + 8), _mm256_loadu_ps(y + i + 8));
    const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(x + i + 16), _mm256_loadu_ps(y + i + 16));
    const __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(x + i + 24), _mm256_loadu_ps(y + i + 24));
    a0 = _mm256_fmadd_ps(d0, d0, a0);
    a1 = _mm256_fmadd_ps(d1, d1, a1);
    a2 = _mm256_fmadd_ps(d2, d2, a2);
    a3 = _mm256_fmadd_ps(d3, d3, a3);
  }
  const __m256 a = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
  __m128 h = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
  h = _mm_add_ps(h, _mm_movehl_ps(h, h));
  h = _mm_add_ss(h, _mm_movehdup_ps(h));
  return _mm_cvtss_f32(h);
}

const float* batch_values(const arrow::RecordBatch& batch) {
  const auto& list = static_cast<const arrow::FixedSizeListArray&>(*batch.column(0));
  return static_cast<const arrow::FloatArray&>(*list.values()).raw_values();
}

// One thread over every batch, best of three passes; `pass(values, rows, out)` fills the
// distances of one batch. Returns bytes per second and leaves the distances of all rows in `out`.
template <typename Pass>
double one_thread_rate(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                       std::vector<float>& out, Pass pass) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    std::size_t row = 0;
    const auto start = Clock::now();
    for (const auto& b : batches) {
      pass(batch_values(*b), static_cast<std::size_t>(b->num_rows()), out.data() + row);
      row += static_cast<std::size_t>(b->num_rows());
    }
    best = std::max(best, static_cast<double>(row) * kDim * sizeof(float) / seconds_since(start));
  }
  return best;
}

void kernel_bandwidth(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
                      std::int64_t rows, const float* q) {
  namespace isa = vrell_linalg::isa;
  const auto n = static_cast<std::size_t>(rows);
  std::vector<float> plain(n), mine(n);
  const double plain_rate =
      one_thread_rate(batches, plain, [&](const float* values, std::size_t count, float* out) {
        for (std::size_t r = 0; r < count; ++r) out[r] = plain_avx2_l2(q, values + r * kDim, kDim);
      });
  std::printf("  plain AVX2 loop           %6.2f GB/s\n", plain_rate / 1e9);
  for (const isa::Isa which : {isa::Isa::Baseline, isa::Isa::Avx2, isa::Isa::Avx512}) {
    const isa::Table* table = isa::table_for(which);
    if (table == nullptr) {
      std::printf("  %-9s build             not run: the processor lacks it\n",
                  which == isa::Isa::Avx512 ? "avx512" : "avx2");
      continue;
    }
    const auto& k = table->f32;
    const double rate =
        one_thread_rate(batches, mine, [&](const float* values, std::size_t count, float* out) {
          k.rows(isa::Metric::L2, q, 0.0f, values, kDim, count, out);
        });
    std::size_t exact = 0, close = 0, row = 0;
    for (const auto& b : batches) {
      const float* values = batch_values(*b);
      for (std::int64_t r = 0; r < b->num_rows(); ++r, ++row) {
        const float pair = k.l2(q, values + r * kDim, kDim);
        if (std::memcmp(&pair, &mine[row], sizeof(float)) == 0) ++exact;
        if (std::abs(mine[row] - plain[row]) <= 1e-4f * std::max(1.0f, std::abs(plain[row])))
          ++close;
      }
    }
    std::printf(
        "  %-9s build rows loop  %6.2f GB/s   ratio %5.2fx the plain loop   equal to the pair "
        "kernel: %s   within 1e-4 of the plain loop: %s\n",
        table->name, rate / 1e9, rate / plain_rate, exact == n ? "yes" : fmt::format("no ({} rows differ)", n - exact).c_str(),
        close == n ? "yes" : fmt::format("no ({} rows)", n - close).c_str());
  }
}

void print_pair(const char* what, const Timing& t, int queries) {
  const double our_qps = queries / t.ours_seconds;
  const double faiss_qps = queries / t.faiss_seconds;
  std::printf(
      "  %-34s ours %8.1f q/s   FAISS %8.1f q/s   ratio %5.2fx   ids agree: %s\n", what, our_qps,
      faiss_qps, our_qps / faiss_qps,
      t.disagreements == 0 ? "yes" : fmt::format("no ({} queries)", t.disagreements).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr) {
    // The OpenMP runtime reads its settings when it loads: start again with the setting made.
    setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    execv("/proc/self/exe", argv);
  }
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
  const int singles = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::string sections = argc > 3 ? argv[3] : "1234";
  const auto section = [&](char c) { return sections.find(c) != std::string::npos; };
  std::printf("kernels build: %s, threads: %zu, OMP_WAIT_POLICY=%s\n",
              vrell_linalg::isa::active().name, runtime::processor_count(),
              std::getenv("OMP_WAIT_POLICY"));
  faiss::IndexFlatL2 l2(kDim);
  faiss::IndexFlatIP ip(kDim);
  auto start = Clock::now();
  const auto batches = make_batches(rows, l2, ip);
  std::printf("%lld rows x %d f32 in %zu batches of %lld (%.1f s to generate)\n",
              static_cast<long long>(rows), kDim, batches.size(),
              static_cast<long long>(kBatchRows), seconds_since(start));
  const auto queries = random_floats(kManyQueries * kDim, 7);

  if (section('1') || section('2')) {
    std::printf("1. top-%d flat search\n", kTopK);
    const Timing l2_single = single_queries(batches, l2, DistanceType::L2, queries, singles);
    print_pair("L2, one query at a time", l2_single, singles);
    if (section('1')) {
      const Timing ip_single = single_queries(batches, ip, DistanceType::Dot, queries, singles);
      print_pair("dot, one query at a time", ip_single, singles);
      print_pair("L2, 64 queries (FAISS in one call)",
                 many_queries(batches, l2, DistanceType::L2, queries), kManyQueries);
      print_pair("dot, 64 queries (FAISS in one call)",
                 many_queries(batches, ip, DistanceType::Dot, queries), kManyQueries);
    }
    if (section('2')) {
      std::printf("2. memory bandwidth\n");
      const double bytes = static_cast<double>(rows) * kDim * sizeof(float);
      const double stream_rate = streaming_read(batches);
      const double search_rate = bytes / (l2_single.ours_seconds / singles);
      std::printf("  streaming read %.1f GB/s, flat search (L2) scans %.1f GB/s: %.0f%% of it\n",
                  stream_rate / 1e9, search_rate / 1e9, 100.0 * search_rate / stream_rate);
    }
  }
  if (section('3')) {
    std::printf("3. k-means\n");
    bench::kernels::run_kmeans();
  }
  if (section('4')) {
    std::printf("4. L2 row loop, one thread, %lld rows x %d f32\n", static_cast<long long>(rows),
                kDim);
    kernel_bandwidth(batches, rows, queries.data());
  }
  return 0;
}
