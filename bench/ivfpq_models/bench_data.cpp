/*
 * Generates the test vectors, wraps them for Arrow without copying, and scores and prints what the
 * benchmarks measure. Data is built in parallel but depends only on row count and seed, so runs
 * can be compared. A benchmark passes each pair of times to Report::add and ends with print, which
 * judges the collected ratios. The process and BLAS settings here affect the whole program.
 */
#include "bench/ivfpq_models/bench_data.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "bench/bench_util.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"

// A weak symbol links even without OpenBLAS; its address is then null, which set_blas_threads
// tests before calling.
extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));

namespace bench::ivfpq {

namespace {
namespace runtime = vrell_core::utils::runtime;
// Part of the data's definition: another block size reseeds at other rows and changes the vectors.
constexpr std::size_t kBlockRows = 8192;
}  // namespace

void restart_with_passive_omp(char** argv) {
  // Also ends the restart: the second start finds the variable set.
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  // Returns only on failure, and the program then simply carries on.
  execv("/proc/self/exe", argv);
}

void set_blas_threads(int threads) {
  if (openblas_set_num_threads != nullptr) openblas_set_num_threads(threads);
}

std::vector<float> clustered_vectors(std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> centre(-1.0f, 1.0f);
  std::vector<float> centres(1024 * kDim);
  for (auto& v : centres) v = centre(rng);
  std::vector<float> out(rows * kDim);
  const std::size_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  must(vrell_core::utils::fan_out::in_order(
      runtime::cpu_pool(), blocks, runtime::processor_count(),
      [&](std::size_t b) -> vrell_core::Result<void> {
        // Each block has its own generator and writes only its own rows, so neither thread count
        // nor scheduling alters the result.
        std::mt19937 block_rng(seed * 7919u + static_cast<std::uint32_t>(b));
        std::normal_distribution<float> noise(0.0f, 0.35f);
        std::uniform_int_distribution<std::size_t> pick(0, 1023);
        for (std::size_t r = b * kBlockRows; r < std::min(rows, (b + 1) * kBlockRows); ++r) {
          const float* c = centres.data() + pick(block_rng) * kDim;
          for (int d = 0; d < kDim; ++d) out[r * kDim + d] = c[d] + noise(block_rng);
        }
        return {};
      }));
  return out;
}

std::shared_ptr<arrow::FixedSizeListArray> as_list(const std::vector<float>& values,
                                                   std::size_t first_row, std::size_t rows) {
  auto child = std::make_shared<arrow::FloatArray>(
      static_cast<std::int64_t>(rows * kDim),
      arrow::Buffer::Wrap(values.data() + first_row * kDim, rows * kDim));
  return std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim),
      static_cast<std::int64_t>(rows), child);
}

double recall(const std::vector<std::int64_t>& found, const std::vector<std::int64_t>& exact,
              std::size_t k) {
  std::size_t hits = 0;
  for (std::size_t first = 0; first + k <= exact.size(); first += k) {
    const std::set<std::int64_t> truth(exact.begin() + first, exact.begin() + first + k);
    // Order within the k ids does not matter: 7 of 10 true ids in any order give 0.7.
    for (std::size_t i = 0; i < k; ++i) hits += truth.contains(found[first + i]);
  }
  return double(hits) / double(exact.size());
}

void Report::add(double ours_seconds, double faiss_seconds) {
  // Above 1 means ours was faster: 2 s against 3 s gives 1.50.
  ratios_.push_back(faiss_seconds / ours_seconds);
  std::printf("    run %zu: ours %.3f s, FAISS %.3f s, ratio %.2fx\n", ratios_.size(), ours_seconds,
              faiss_seconds, ratios_.back());
}

void Report::print() const {
  // Needs at least one add, as both iterators are dereferenced.
  const auto [lo, hi] = std::minmax_element(ratios_.begin(), ratios_.end());
  std::printf("  %s: ratio %.2fx to %.2fx over %zu runs (goal >= %.2fx: %s)\n", what_.c_str(), *lo,
              *hi, ratios_.size(), goal_, *hi >= goal_ ? "met" : "NOT met");
}

}  // namespace bench::ivfpq
