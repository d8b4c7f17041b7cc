// optimize_indices with num_indices_to_merge 1 after appending rows to an IVF_PQ-indexed local
// dataset (default: 1,000,000 clustered 384-d vectors, 1,000 partitions, m = 24, 8 bits, L2),
// one timed run each, ratios printed:
//   - beside FAISS 1.7.3's IndexIVFPQ::add of the same appended rows to its index trained the
//     same way and holding the same first rows (goal: ours at most 2x; ours also scans the new
//     fragment, copies the existing partitions into a new file and commits);
//   - beside rebuilding the index over every row with create_index (replace) (goal: at most
//     0.2x).
// Agreement: our optimised index, the rebuild and FAISS each hold every row once.
// Usage: bench_index_optimize [rows (1000000)] [appended (100000)] [partitions (1000)]

#include <faiss/IndexFlat.h>
#include <faiss/IndexIVFPQ.h>
#include <faiss/impl/IDSelector.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "bench/ivfpq_models/vector_dataset.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/index/vector/ivf/ivf_index.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace {

using namespace bench;
using namespace bench::ivfpq;
namespace fs = std::filesystem;
using vrell::index::vector::VectorIndexParams;
using vrell_linalg::distance::DistanceType;


vrell::dataset::Dataset write_rows(const std::vector<float>& data, std::size_t first,
                                   std::size_t rows, const fs::path& where, bool append) {
  return bench::ivfpq::write_vector_rows(data, first, rows, where, append);
}

std::uint64_t indexed_rows(const vrell::dataset::Dataset& dataset) {
  const auto entries = must(dataset.load_indices());
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    auto index = must(dataset.open_generic_index("vec", entry.uuid.to_string()));
    const auto* ivf = index->as_any().downcast<vrell::index::vector::ivf::IVFIndex>();
    for (const auto length : ivf->ivf().lengths) total += length;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  restart_with_passive_omp(argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::size_t appended = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100'000;
  const std::size_t partitions = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
  if (rows < partitions * 256 || appended == 0) {
    std::fprintf(stderr,
                 "usage: bench_index_optimize [rows >= 256 x partitions] [appended > 0] "
                 "[partitions]\n");
    return 2;
  }
  const int threads = static_cast<int>(vrell_core::utils::runtime::processor_count());
  omp_set_num_threads(threads);
  std::printf("%zu + %zu clustered %d-d vectors, %zu partitions, m = %zu, %d logical processors\n",
              rows, appended, kDim, partitions, kSubVectors, threads);
  const auto data = clustered_vectors(rows + appended, 42);
  bench::TempDir dir("bench-index-optimize");
  const fs::path where = dir.path / "vectors";
  auto dataset = write_rows(data, 0, rows, where, false);
  const auto params =
      VectorIndexParams::ivf_pq(partitions, 8, kSubVectors, false, DistanceType::L2, 50);
  const std::vector<std::string> columns{"vec"};
  must(dataset.create_index(columns, vrell_index::IndexType::Vector, std::nullopt, params, false));
  std::printf("  indexed %zu rows\n", rows);

  // FAISS trained on as many vectors as our IVF sample holds, holding the same first rows.
  std::mt19937_64 gen(7);
  std::vector<std::size_t> order(rows);
  for (std::size_t i = 0; i < rows; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), gen);
  const std::size_t train_rows = partitions * 256;
  std::vector<float> sample(train_rows * kDim);
  for (std::size_t i = 0; i < train_rows; ++i) {
    std::copy_n(data.begin() + order[i] * kDim, kDim, sample.begin() + i * kDim);
  }
  faiss::IndexFlatL2 coarse(kDim);
  faiss::IndexIVFPQ faiss_index(&coarse, kDim, partitions, kSubVectors, 8);
  faiss_index.cp.niter = 50;
  faiss_index.pq.cp.niter = 50;
  faiss_index.train(static_cast<faiss::Index::idx_t>(train_rows), sample.data());
  faiss_index.add(static_cast<faiss::Index::idx_t>(rows), data.data());
  std::printf("  FAISS trained and holding %zu rows\n", rows);

  write_rows(data, rows, appended, where, true);
  dataset = must(vrell::dataset::builder::DatasetBuilder::from_uri(where.string()).load());

  auto start = Clock::now();
  must(dataset.optimize_indices(vrell_index::optimize::OptimizeOptions{1}));
  const double ours = seconds_since(start);
  const auto ours_rows = indexed_rows(dataset);

  // Debian's FAISS calls a pthreads OpenBLAS whose threads compete with its OpenMP workers: the
  // add is timed with all BLAS threads and (after removing the rows again) with one; the faster
  // counts.
  double faiss_add = 0;
  for (const int blas : {threads, 1}) {
    if (faiss_add != 0) {
      faiss::IDSelectorRange added(static_cast<faiss::Index::idx_t>(rows),
                                   static_cast<faiss::Index::idx_t>(rows + appended));
      faiss_index.remove_ids(added);
    }
    set_blas_threads(blas);
    start = Clock::now();
    faiss_index.add(static_cast<faiss::Index::idx_t>(appended), data.data() + rows * kDim);
    const double seconds = seconds_since(start);
    std::printf("      FAISS add with %d BLAS thread(s): %.2f s\n", blas, seconds);
    if (faiss_add == 0 || seconds < faiss_add) faiss_add = seconds;
  }
  set_blas_threads(threads);

  auto rebuilt = dataset;
  start = Clock::now();
  must(rebuilt.create_index(columns, vrell_index::IndexType::Vector, std::string("vec_idx"), params,
                            /*replace=*/true));
  const double rebuild = seconds_since(start);
  const auto rebuilt_rows = indexed_rows(rebuilt);

  const bool agree = ours_rows == rows + appended && rebuilt_rows == rows + appended &&
                     faiss_index.ntotal == static_cast<faiss::Index::idx_t>(rows + appended);
  std::printf("  optimize_indices %.2f s, FAISS add %.2f s, rebuild %.2f s\n", ours, faiss_add,
              rebuild);
  std::printf("  ours / FAISS add = %.2f (goal <= 2) -> %s\n", ours / faiss_add,
              ours / faiss_add <= 2 ? "met" : "MISSED");
  std::printf("  ours / rebuild = %.3f (goal <= 0.2) -> %s\n", ours / rebuild,
              ours / rebuild <= 0.2 ? "met" : "MISSED");
  std::printf("  rows indexed: optimised %llu, rebuilt %llu, FAISS %lld -> %s\n",
              static_cast<unsigned long long>(ours_rows),
              static_cast<unsigned long long>(rebuilt_rows),
              static_cast<long long>(faiss_index.ntotal), agree ? "agree" : "DISAGREE");
  return agree ? 0 : 1;
}
