// Partition assignment to 1,000 centroids beside IndexFlatL2::assign. Ids that differ are checked
// for ties: both centroids at the same squared distance (relative 1e-5, computed in double).
#include <faiss/IndexFlat.h>

#include <cstdio>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell_index/vector/ivf/ivf.hpp"

namespace bench::ivfpq {

namespace {

constexpr std::size_t kCentroids = 1000;

// Squared L2 distance without the root. Widening before the subtraction keeps float rounding out
// of the tie check.
double distance(const float* x, const float* c) {
  double sum = 0;
  for (int d = 0; d < kDim; ++d) {
    const double e = double(x[d]) - double(c[d]);
    sum += e * e;
  }
  return sum;
}

}  // namespace

// Both sides get the same centroid vector in the same order, so partition ids can be compared as
// plain numbers.
void run_assignment(const std::vector<float>& data, std::size_t rows, int repetitions) {
  std::printf("Partition assignment of %zu rows to %zu centroids\n", rows, kCentroids);
  std::vector<float> centroids;
  for (std::size_t c = 0; c < kCentroids; ++c) {
    // The stride spreads the centroids over the data: with 1,000,000 rows it picks rows 0, 997,
    // 1994 up to 996,003. With fewer rows the modulo wraps, so at 100,000 rows centroid 101 is row
    // 697.
    const float* row = data.data() + (c * 997 % rows) * kDim;
    centroids.insert(centroids.end(), row, row + kDim);
  }
  const auto centroid_array = std::make_shared<arrow::FloatArray>(
      static_cast<std::int64_t>(centroids.size()), arrow::Buffer::Wrap(centroids));
  const auto ivf = must(vrell_index::vector::ivf::new_ivf(
      centroid_array, kDim, vrell_linalg::distance::DistanceType::L2, {}));
  faiss::IndexFlatL2 flat(kDim);
  flat.add(kCentroids, centroids.data());
  // Covers the first rows vectors only, leaving out held-out queries behind them.
  const auto list = as_list(data, 0, rows);
  Report report("assignment", 0.9);
  for (int rep = 0; rep < repetitions; ++rep) {
    auto start = Clock::now();
    const auto ids = must(ivf->compute_partitions(*list));
    const double ours_seconds = seconds_since(start);
    std::vector<faiss::Index::idx_t> labels(rows);
    start = Clock::now();
    flat.assign(static_cast<faiss::Index::idx_t>(rows), data.data(), labels.data());
    report.add(ours_seconds, seconds_since(start));
    std::size_t differ = 0, ties = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      const auto ours = ids->Value(static_cast<std::int64_t>(r));
      if (ids->IsNull(static_cast<std::int64_t>(r)) || ours != labels[r]) {
        ++differ;
        const float* x = data.data() + r * kDim;
        const double a = distance(x, centroids.data() + ours * kDim);
        const double b = distance(x, centroids.data() + labels[r] * kDim);
        // The tolerance scales with the larger distance: 100 and 100.0005 tie, as 0.0005 is within
        // 0.001, but 100 and 100.01 do not.
        ties += std::abs(a - b) <= 1e-5 * std::max(a, b);
      }
    }
    // Ties count as agreement: of 1,000,000 rows with 30 different and 20 of those ties, 99.9990%
    // agree.
    std::printf(
        "      ids agreeing: %.4f%% (%zu differ, %zu of them ties; goal >= 99.9%% ties "
        "aside)\n",
        100.0 * double(rows - (differ - ties)) / double(rows), differ, ties);
  }
  report.print();
}

}  // namespace bench::ivfpq
