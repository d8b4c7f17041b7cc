// build_vector_index of an IVF_PQ index (1,000 partitions, m = 24, 8 bits, L2, 50 iterations)
// beside FAISS 1.7.3's IndexIVFPQ with the same nlist, M, nbits and 50 iterations for both its
// k-means, trained on 256,000 sampled vectors (its PQ then samples 65,536, as ours does) and then
// given every row with add. Both on all logical processors. Ours also reads the rows from a local
// dataset (written before the clock starts) and writes the index file; FAISS gets them in memory.
// Goal: ours at most 1.5x FAISS's time.
//
// Agreement: both hold every row once, and their recall@10 against the exact L2 neighbours of
// 100 held-out queries at nprobes 20 (ours through the opened index, FAISS's search) is within
// 0.05.
// Usage: bench_ivf_pq_build [rows (1000000)] [partitions (1000)] [repetitions (1)] [all-blas]
#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFPQ.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "bench/ivfpq_models/vector_dataset.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/write_params.hpp"
#include "vrell/index/prefilter.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_table/format/uuid.hpp"

namespace {

using namespace bench;
using namespace bench::ivfpq;
namespace fs = std::filesystem;
using vrell::index::vector::VectorIndexParams;
using vrell_linalg::distance::DistanceType;

constexpr std::size_t kQueries = 100;
constexpr std::size_t kTopK = 10;
constexpr std::size_t kProbes = 20;

vrell::dataset::Dataset write_dataset(const std::vector<float>& data, std::size_t rows,
                                      const fs::path& where) {
  return bench::ivfpq::write_vector_rows(data, 0, rows, where, false);
}

// Row numbers in write order of the dataset's row ids (fragment id << 32 | offset): the first row
// number of each fragment, the fragments in manifest order.
std::map<std::uint64_t, std::int64_t> fragment_starts(const vrell::dataset::Dataset& dataset) {
  std::map<std::uint64_t, std::int64_t> starts;
  std::int64_t next = 0;
  for (const auto& fragment : *dataset.manifest->fragments) {
    starts[fragment.id] = next;
    next += static_cast<std::int64_t>(fragment.physical_rows.value_or(0));
  }
  return starts;
}

std::vector<std::int64_t> our_answers(const vrell::dataset::Dataset& dataset,
                                      const std::string& uuid, const std::vector<float>& queries) {
  auto index = must(vrell::index::open_vector_index(dataset, "vec", uuid));
  const auto prefilter = vrell::index::prefilter::PreFilter::create(
      std::make_shared<const vrell::dataset::Dataset>(dataset), {}, nullptr);
  const auto starts = fragment_starts(dataset);
  const auto row_number = [&](std::uint64_t row_id) {
    return starts.at(row_id >> 32) + static_cast<std::int64_t>(row_id & 0xffffffffu);
  };
  std::vector<std::int64_t> out;
  for (std::size_t q = 0; q < kQueries; ++q) {
    arrow::FloatBuilder key;
    (void)key.AppendValues(queries.data() + q * kDim, kDim);
    vrell_index::vector::Query query{"vec",        key.Finish().ValueOrDie(), kTopK, kProbes,
                                     std::nullopt, DistanceType::L2,          true};
    auto batch = must(index->search(query, prefilter));
    const auto& ids = static_cast<const arrow::UInt64Array&>(*batch->GetColumnByName("_rowid"));
    for (std::size_t i = 0; i < kTopK; ++i) {
      out.push_back(i < static_cast<std::size_t>(ids.length()) ? row_number(ids.Value(i)) : -1);
    }
  }
  return out;
}

// The share of the exact neighbours that lie in the nprobes partitions probed for their query,
// given the nprobes nearest partitions of a vector (`probe`, nearest first).
template <typename Probe>
double probed_share(const std::vector<float>& data, const std::vector<float>& queries,
                    const std::vector<std::int64_t>& exact, const Probe& probe) {
  double inside = 0;
  for (std::size_t q = 0; q < kQueries; ++q) {
    const auto probed = probe(queries.data() + q * kDim, kProbes);
    for (std::size_t i = 0; i < kTopK; ++i) {
      const auto home = probe(data.data() + exact[q * kTopK + i] * kDim, 1).at(0);
      inside += std::find(probed.begin(), probed.end(), home) != probed.end() ? 1 : 0;
    }
  }
  return inside / static_cast<double>(kQueries * kTopK);
}

std::uint64_t indexed_rows(const vrell::dataset::Dataset& dataset, const std::string& uuid) {
  auto index = must(vrell::index::open_vector_index(dataset, "vec", uuid));
  const auto* ivf = index->as_any().downcast<vrell::index::vector::ivf::IVFIndex>();
  std::uint64_t total = 0;
  for (const auto length : ivf->ivf().lengths) total += length;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  restart_with_passive_omp(argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::size_t partitions = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 1;
  const bool all_blas = argc > 4 && std::string(argv[4]) == "all-blas";
  if (rows < partitions * 256 || repetitions < 1) {
    std::fprintf(stderr,
                 "usage: bench_ivf_pq_build [rows >= 256 x partitions] [partitions] "
                 "[repetitions >= 1]\n");
    return 2;
  }
  const int threads = static_cast<int>(vrell_core::utils::runtime::processor_count());
  omp_set_num_threads(threads);
  std::printf("%zu clustered %d-d vectors, %zu partitions, m = %zu, %d logical processors\n", rows,
              kDim, partitions, kSubVectors, threads);
  const auto data = clustered_vectors(rows + kQueries, 42);
  const std::vector<float> queries(data.begin() + rows * kDim, data.end());
  bench::TempDir dir("bench-ivf-pq-build");
  const auto dataset = write_dataset(data, rows, dir.path / "vectors");
  std::printf("  dataset written\n");

  // Exact neighbours of the queries (the flat copy of the rows freed at once).
  std::vector<std::int64_t> exact_ids;
  {
    faiss::IndexFlatL2 flat(kDim);
    flat.add(static_cast<faiss::Index::idx_t>(rows), data.data());
    std::vector<float> distances(kQueries * kTopK);
    std::vector<faiss::Index::idx_t> exact(kQueries * kTopK);
    flat.search(kQueries, queries.data(), kTopK, distances.data(), exact.data());
    exact_ids.assign(exact.begin(), exact.end());
  }
  std::vector<float> distances(kQueries * kTopK);

  const auto params =
      VectorIndexParams::ivf_pq(partitions, 8, kSubVectors, false, DistanceType::L2, 50);
  Report report("build_vector_index vs IndexIVFPQ train + add", 1.0 / 1.5);
  bool agree = true;
  for (int r = 0; r < repetitions; ++r) {
    const std::string uuid = must(vrell_table::format::uuid::Uuid::new_v4()).to_string();
    auto start = Clock::now();
    must(vrell::index::vector::build_vector_index(dataset, "vec", "vec_idx", uuid, params));
    const double ours = seconds_since(start);
    std::printf("  run %d: build_vector_index %.2f s\n", r + 1, ours);

    std::mt19937_64 gen(7 + r);
    std::vector<std::size_t> order(rows);
    for (std::size_t i = 0; i < rows; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), gen);
    // FAISS trains on as many vectors as our IVF sample holds: 256 per partition.
    const std::size_t train_rows = partitions * 256;
    std::vector<float> sample(train_rows * kDim);
    for (std::size_t i = 0; i < train_rows; ++i) {
      std::copy_n(data.begin() + order[i] * kDim, kDim, sample.begin() + i * kDim);
    }
    // Debian's FAISS calls a pthreads OpenBLAS whose threads compete with its OpenMP workers, and
    // with one BLAS thread it is the faster (by 2.5x on the shared machine): FAISS is timed with
    // one BLAS thread, and also with all of them when asked, and compared at the faster.
    double theirs = 0;
    std::unique_ptr<faiss::IndexFlatL2> coarse;
    std::unique_ptr<faiss::IndexIVFPQ> faiss_index;
    std::vector<int> blas_threads = {1};
    if (all_blas) blas_threads.push_back(threads);
    for (const int blas : blas_threads) {
      set_blas_threads(blas);
      auto quantizer = std::make_unique<faiss::IndexFlatL2>(kDim);
      auto built =
          std::make_unique<faiss::IndexIVFPQ>(quantizer.get(), kDim, partitions, kSubVectors, 8);
      built->cp.niter = 50;
      built->pq.cp.niter = 50;
      start = Clock::now();
      built->train(static_cast<faiss::Index::idx_t>(train_rows), sample.data());
      const double trained = seconds_since(start);
      built->add(static_cast<faiss::Index::idx_t>(rows), data.data());
      const double seconds = seconds_since(start);
      std::printf("      FAISS with %d BLAS thread(s): train %.2f s, add %.2f s\n", blas, trained,
                  seconds - trained);
      if (faiss_index == nullptr || seconds < theirs) {
        theirs = seconds;
        coarse = std::move(quantizer);
        faiss_index = std::move(built);
      }
    }
    set_blas_threads(threads);
    std::printf("  run %d: ours / FAISS = %.2f (goal <= 1.5)\n", r + 1, ours / theirs);
    report.add(ours, theirs);

    const auto ours_rows = indexed_rows(dataset, uuid);
    const auto ours_found = our_answers(dataset, uuid, queries);
    {
      auto opened = must(vrell::index::open_vector_index(dataset, "vec", uuid));
      const auto& model = opened->as_any().downcast<vrell::index::vector::ivf::IVFIndex>()->ivf();
      const double ours_share =
          probed_share(data, queries, exact_ids, [&](const float* v, std::size_t n) {
            arrow::FloatBuilder key;
            (void)key.AppendValues(v, kDim);
            auto ids = must(model.find_partitions(*key.Finish().ValueOrDie(), n, DistanceType::L2));
            return std::vector<std::int64_t>(ids->raw_values(), ids->raw_values() + ids->length());
          });
      const double faiss_share =
          probed_share(data, queries, exact_ids, [&](const float* v, std::size_t n) {
            std::vector<float> d(n);
            std::vector<faiss::Index::idx_t> ids(n);
            coarse->search(1, v, static_cast<faiss::Index::idx_t>(n), d.data(), ids.data());
            return std::vector<std::int64_t>(ids.begin(), ids.end());
          });
      std::printf("  exact neighbours inside the probed partitions: ours %.3f, FAISS %.3f\n",
                  ours_share, faiss_share);
    }
    faiss_index->nprobe = kProbes;
    std::vector<faiss::Index::idx_t> found(kQueries * kTopK);
    faiss_index->search(kQueries, queries.data(), kTopK, distances.data(), found.data());
    const double ours_recall = recall(ours_found, exact_ids, kTopK);
    const double faiss_recall =
        recall(std::vector<std::int64_t>(found.begin(), found.end()), exact_ids, kTopK);
    const bool same = ours_rows == rows &&
                      faiss_index->ntotal == static_cast<faiss::Index::idx_t>(rows) &&
                      std::abs(ours_recall - faiss_recall) <= 0.05;
    agree = agree && same;
    std::printf(
        "  rows indexed: ours %llu, FAISS %lld; recall@10 at nprobes %zu: ours %.3f, "
        "FAISS %.3f -> %s\n",
        static_cast<unsigned long long>(ours_rows), static_cast<long long>(faiss_index->ntotal),
        kProbes, ours_recall, faiss_recall, same ? "agree" : "DISAGREE");
  }
  report.print();
  return agree ? 0 : 1;
}
