// Quantiser training, encoding and code distances beside faiss::ProductQuantizer and IndexPQ.
// The codebook FAISS trains and ours are judged by the same encoder and decoder (FAISS's), so the
// reconstruction error compares codebooks only; encoding and distances run over one codebook (ours)
// on both sides, so their outputs can be compared value for value.
#include <faiss/IndexPQ.h>
#include <faiss/impl/ProductQuantizer.h>
#include <faiss/utils/distances.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_index/vector/pq/builder.hpp"
#include "vrell_linalg/kernels.hpp"

// OpenBLAS's thread count, when the BLAS behind FAISS is OpenBLAS.
extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));

namespace bench::ivfpq {

namespace {

// FAISS's threads for the duration of a section: OpenMP's and, when present, OpenBLAS's.
class FaissThreads {
 public:
  explicit FaissThreads(int threads) : previous_(omp_get_max_threads()) { set(threads); }
  ~FaissThreads() { set(previous_); }
  FaissThreads(const FaissThreads&) = delete;
  FaissThreads& operator=(const FaissThreads&) = delete;

 private:
  static void set(int threads) {
    omp_set_num_threads(threads);
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(threads);
  }
  int previous_;
};

// OpenBLAS's thread count alone for the duration of a section (OpenMP's left as it is).
class FaissBlasThreads {
 public:
  explicit FaissBlasThreads(int threads) : restore_(static_cast<int>(runtime_threads())) {
    set(threads);
  }
  ~FaissBlasThreads() { set(restore_); }
  FaissBlasThreads(const FaissBlasThreads&) = delete;
  FaissBlasThreads& operator=(const FaissBlasThreads&) = delete;

 private:
  static std::size_t runtime_threads() { return vrell_core::utils::runtime::processor_count(); }
  static void set(int threads) {
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(threads);
  }
  int restore_;
};

namespace runtime = vrell_core::utils::runtime;
using vrell_index::vector::pq::ProductQuantizerImpl;
using vrell_index::vector::pq::ProductQuantizerPtr;
using vrell_linalg::distance::DistanceType;

constexpr std::size_t kTrainRows = 65536;
constexpr std::size_t kIterations = 25;  // FAISS's default for product quantisers
constexpr std::size_t kBatchRows = 8192;
constexpr std::size_t kQueries = 100;
constexpr std::size_t kTopK = 10;

ProductQuantizerPtr train_ours(const std::vector<float>& data) {
  vrell_index::vector::pq::builder::PQBuildParams params;
  params.num_sub_vectors = kSubVectors;
  params.max_iters = kIterations;
  return must(params.build(*as_list(data, 0, kTrainRows), DistanceType::L2));
}

std::vector<float> codebook_of(const ProductQuantizerPtr& pq) {
  const auto& codebook =
      *pq->as_any().downcast<ProductQuantizerImpl<arrow::FloatType>>()->codebook();
  return {codebook.raw_values(), codebook.raw_values() + codebook.length()};
}

faiss::ProductQuantizer faiss_pq(const std::vector<float>& centroids) {
  faiss::ProductQuantizer pq(kDim, kSubVectors, 8);
  pq.centroids = centroids;
  return pq;
}

// Mean squared error of encoding and decoding `rows` rows from `first` with `centroids`.
double reconstruction_error(const std::vector<float>& centroids, const std::vector<float>& data,
                            std::size_t first, std::size_t rows) {
  const auto pq = faiss_pq(centroids);
  const float* x = data.data() + first * kDim;
  std::vector<std::uint8_t> codes(rows * kSubVectors);
  std::vector<float> decoded(rows * kDim);
  pq.compute_codes(x, codes.data(), rows);
  pq.decode(codes.data(), decoded.data(), rows);
  double sum = 0;
  for (std::size_t i = 0; i < rows * kDim; ++i) {
    const double e = double(x[i]) - double(decoded[i]);
    sum += e * e;
  }
  return sum / double(rows);
}

// Every row encoded by our quantiser, batches in parallel; the bytes row after row.
std::vector<std::uint8_t> encode_ours(const ProductQuantizerPtr& pq, const std::vector<float>& data,
                                      std::size_t rows, double& seconds) {
  const std::size_t batches = (rows + kBatchRows - 1) / kBatchRows;
  const auto start = Clock::now();
  auto parts = must(vrell_core::utils::fan_out::in_order(
      runtime::cpu_pool(), batches, runtime::processor_count(), [&](std::size_t b) {
        return pq->transform(
            *as_list(data, b * kBatchRows, std::min(kBatchRows, rows - b * kBatchRows)));
      }));
  seconds = seconds_since(start);
  std::vector<std::uint8_t> codes;
  codes.reserve(rows * kSubVectors);
  for (const auto& part : parts) {
    const auto& bytes = static_cast<const arrow::UInt8Array&>(*part->values());
    codes.insert(codes.end(), bytes.raw_values(), bytes.raw_values() + bytes.length());
  }
  return codes;
}

void run_distances(const ProductQuantizerPtr& pq, const std::vector<std::uint8_t>& codes,
                   const std::vector<float>& data, std::size_t rows, int repetitions) {
  const float* queries = data.data() + rows * kDim;
  std::vector<float> exact_distances(kQueries * kTopK);
  std::vector<std::int64_t> exact(kQueries * kTopK);
  faiss::knn_L2sqr(queries, data.data(), kDim, kQueries, rows, kTopK, exact_distances.data(),
                   exact.data());
  faiss::IndexPQ index(kDim, kSubVectors, 8);
  index.pq = faiss_pq(codebook_of(pq));
  index.is_trained = true;
  index.codes = codes;
  index.ntotal = static_cast<faiss::Index::idx_t>(rows);
  const auto code_array = std::make_shared<arrow::UInt8Array>(
      static_cast<std::int64_t>(codes.size()), arrow::Buffer::Wrap(codes));
  std::vector<std::int64_t> ours(kQueries * kTopK), theirs(kQueries * kTopK);
  std::vector<float> theirs_distances(kTopK);
  // compute_distances runs on the calling thread; FAISS gets one thread too (its tiny parallel
  // regions per query would otherwise measure the machine's load, not the search).
  const FaissThreads one_thread(1);
  Report report("compute_distances + top 10, one query at a time, one thread", 0.9);
  for (int rep = 0; rep < repetitions; ++rep) {
    double table_seconds = 0;
    auto start = Clock::now();
    for (std::size_t q = 0; q < kQueries; ++q) {
      const auto query =
          std::make_shared<arrow::FloatArray>(kDim, arrow::Buffer::Wrap(queries + q * kDim, kDim));
      const auto t0 = Clock::now();
      const auto distances = must(pq->compute_distances(*query, *code_array));
      table_seconds += seconds_since(t0);
      const auto top = vrell_linalg::kernels::bottom_k_indices(*distances, kTopK).ValueOrDie();
      for (std::size_t i = 0; i < kTopK; ++i) ours[q * kTopK + i] = top->Value(i);
    }
    const double ours_seconds = seconds_since(start);
    std::printf("      of which compute_distances %.3f s\n", table_seconds);
    start = Clock::now();
    for (std::size_t q = 0; q < kQueries; ++q) {
      index.search(1, queries + q * kDim, kTopK, theirs_distances.data(),
                   theirs.data() + q * kTopK);
    }
    report.add(ours_seconds, seconds_since(start));
  }
  report.print();
  const double ours_recall = recall(ours, exact, kTopK);
  const double faiss_recall = recall(theirs, exact, kTopK);
  std::printf(
      "  recall@10 against exact L2 over %zu queries: ours %.4f, FAISS %.4f, difference "
      "%.4f (goal <= 0.02)\n",
      kQueries, ours_recall, faiss_recall, std::abs(ours_recall - faiss_recall));
  std::printf("  top-10 ids shared by both: %.2f%%\n", 100.0 * recall(ours, theirs, kTopK));
}

}  // namespace

void run_training(const std::vector<float>& data, int repetitions) {
  std::printf("PQ training: %zu rows, m = %zu, 8 bits, %zu iterations at most\n", kTrainRows,
              kSubVectors, kIterations);
  Report report("training time", 1.0);
  for (int rep = 0; rep < repetitions; ++rep) {
    auto start = Clock::now();
    const auto ours = train_ours(data);
    const double ours_seconds = seconds_since(start);
    // Debian's FAISS calls a pthreads OpenBLAS whose threads compete with its OpenMP workers;
    // it is timed both with all BLAS threads and with one (OpenMP workers at all processors),
    // and compared at the faster of the two.
    double faiss_seconds = 0;
    std::vector<float> faiss_centroids;
    for (const int blas_threads : {static_cast<int>(runtime::processor_count()), 1}) {
      const FaissBlasThreads blas(blas_threads);
      faiss::ProductQuantizer theirs(kDim, kSubVectors, 8);
      theirs.cp.niter = kIterations;
      start = Clock::now();
      theirs.train(kTrainRows, data.data());
      const double seconds = seconds_since(start);
      std::printf("      FAISS with %d BLAS thread(s): %.3f s\n", blas_threads, seconds);
      if (faiss_centroids.empty() || seconds < faiss_seconds) {
        faiss_seconds = seconds;
        faiss_centroids = theirs.centroids;
      }
    }
    report.add(ours_seconds, faiss_seconds);
    const double ours_error = reconstruction_error(codebook_of(ours), data, kTrainRows, kTrainRows);
    const double faiss_error = reconstruction_error(faiss_centroids, data, kTrainRows, kTrainRows);
    std::printf(
        "      reconstruction error of %zu held-out rows: ours %.5f, FAISS %.5f, ours / "
        "FAISS %.4f (goal <= 1.01)\n",
        kTrainRows, ours_error, faiss_error, ours_error / faiss_error);
  }
  report.print();
}

void run_encoding_and_distances(const std::vector<float>& data, std::size_t rows, int repetitions) {
  std::printf("Encoding %zu rows in %zu-row batches, one codebook (ours) on both sides\n", rows,
              kBatchRows);
  const auto pq = train_ours(data);
  const auto theirs = faiss_pq(codebook_of(pq));
  Report report("encoding throughput", 0.8);
  std::vector<std::uint8_t> ours;
  for (int rep = 0; rep < repetitions; ++rep) {
    double ours_seconds = 0;
    ours = encode_ours(pq, data, rows, ours_seconds);
    std::vector<std::uint8_t> faiss_codes(rows * kSubVectors);
    const auto start = Clock::now();
    theirs.compute_codes(data.data(), faiss_codes.data(), rows);
    report.add(ours_seconds, seconds_since(start));
    std::size_t same = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) same += ours[i] == faiss_codes[i];
    std::printf("      codes equal to FAISS's: %.4f%%\n",
                100.0 * double(same) / double(ours.size()));
  }
  report.print();
  std::printf("Code distances of %zu single queries over %zu codes\n", kQueries, rows);
  run_distances(pq, ours, data, rows, repetitions);
}

}  // namespace bench::ivfpq
