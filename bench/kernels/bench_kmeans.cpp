// K-means beside faiss::Clustering: 256 centroids over 65,536 clustered 384-d vectors (generated,
// fixed seed), 50 iterations each, on the whole set (FAISS's sample cap of 256 points per
// centroid keeps all 65,536). Our loop runs with a tolerance of 0 so that, like FAISS, it does all
// 50 iterations. Both final centroid sets are scored by the same exact L2 assignment pass.
// Goals: no slower; objective within 1%.
#include <arrow/api.h>
#include <faiss/Clustering.h>
#include <faiss/IndexFlat.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/kernels/bench_data.hpp"
#include "vrell_linalg/kmeans.hpp"

namespace bench::kernels {

namespace {

constexpr int kDim = 384;
constexpr std::size_t kRows = 65536;
constexpr std::size_t kCentroids = 256;
constexpr std::uint32_t kIterations = 50;

// Overlapping Gaussian groups around 1024 random centres.
std::vector<float> clustered_vectors() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> centre(-1.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.35f);
  std::vector<float> centres(1024 * kDim);
  for (auto& v : centres) v = centre(rng);
  std::uniform_int_distribution<std::size_t> pick(0, 1023);
  std::vector<float> out(kRows * kDim);
  for (std::size_t r = 0; r < kRows; ++r) {
    const float* c = centres.data() + pick(rng) * kDim;
    for (int d = 0; d < kDim; ++d) out[r * kDim + d] = c[d] + noise(rng);
  }
  return out;
}

double objective(const std::shared_ptr<arrow::FloatArray>& centroids,
                 const std::vector<float>& data) {
  const auto model = vrell_linalg::kmeans::KMeans<arrow::FloatType>::with_centroids(
      centroids, kDim, vrell_linalg::distance::DistanceType::L2);
  return must(model.compute_membership(data)).distance_sum();
}

}  // namespace

void run_kmeans() {
  const auto data = clustered_vectors();
  auto values = std::make_shared<arrow::FloatArray>(static_cast<std::int64_t>(data.size()),
                                                    arrow::Buffer::Wrap(data));
  auto list = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::float32()), kDim),
      static_cast<std::int64_t>(kRows), values);

  auto start = Clock::now();
  const auto model = must(vrell_linalg::kmeans::KMeans<arrow::FloatType>::new_with_params(
      *list, kCentroids,
      {kIterations, /*tolerance=*/0.0, /*redos=*/1, vrell_linalg::distance::DistanceType::L2}));
  const double ours_seconds = seconds_since(start);

  faiss::ClusteringParameters params;
  params.niter = static_cast<int>(kIterations);
  params.seed = 1234;
  faiss::Clustering clustering(kDim, kCentroids, params);
  faiss::IndexFlatL2 index(kDim);
  start = Clock::now();
  clustering.train(static_cast<faiss::Index::idx_t>(kRows), data.data(), index);
  const double faiss_seconds = seconds_since(start);

  auto faiss_centroids =
      std::make_shared<arrow::FloatArray>(static_cast<std::int64_t>(clustering.centroids.size()),
                                          arrow::Buffer::Wrap(clustering.centroids));
  const double ours_objective = objective(model.centroids, data);
  const double faiss_objective = objective(faiss_centroids, data);
  std::printf("  %zu centroids, %zu x %d vectors, %u iterations\n", kCentroids, kRows, kDim,
              kIterations);
  std::printf("  time: ours %.2f s, FAISS %.2f s: ratio %.2fx (FAISS time / ours)\n", ours_seconds,
              faiss_seconds, faiss_seconds / ours_seconds);
  std::printf("  objective: ours %.6g, FAISS %.6g: ratio %.4f (ours / FAISS)\n", ours_objective,
              faiss_objective, ours_objective / faiss_objective);
}

}  // namespace bench::kernels
