/*
 * Checks how k-means training picks its rows and which arguments it refuses. The tests pass a flat
 * array of values with a dimension, a number of centroids, limits on iterations and redos, a
 * seeded generator, a distance type and a sample rate. The number of centroids times the rate caps
 * the training rows; above that cap a sample is drawn and an Info message says so. Tests that look
 * at the log empty the shared capture before they train, since messages from earlier tests would
 * otherwise be counted.
 */
#include "vrell_index/vector/kmeans.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"

namespace vrell_index::vector::kmeans {
namespace {

using platform::log::Level;
using platform::testing::LogCapture;
using vrell_core::error::ErrorKind;
using vrell_linalg::distance::DistanceType;
using vrell_linalg::random::SmallRng;

// n counts values, so callers pass rows * dimension. The fixed seed repeats the same data in every
// run.
std::shared_ptr<arrow::FloatArray> random_values(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> values(n);
  for (auto& v : values) v = dist(rng);
  return std::make_shared<arrow::FloatArray>(static_cast<std::int64_t>(n),
                                             arrow::Buffer::FromVector(std::move(values)));
}

// 400 values of dimension 4 are 100 vectors, fewer than the 256 centroids asked for.
TEST(TrainKMeans, RefusesMoreCentroidsThanVectors) {
  SmallRng rng(1);
  const auto result = train_kmeans<arrow::FloatType>(random_values(100 * 4, 1), 4, 256, 10, 1, rng,
                                                     DistanceType::L2, 256);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  EXPECT_EQ(result.error().message(),
            "KMeans: can not train 256 centroids with 100 vectors, choose a smaller K (< 100) "
            "instead");
}

// The cap is 4 centroids * 256 = 1024, below the 5000 rows, so a sample is drawn. The result is
// flat: 4 centroids of 3 values.
TEST(TrainKMeans, SamplesKTimesTheRateWhenThereAreMoreRows) {
  auto& capture = LogCapture::instance();
  capture.take();
  SmallRng rng(2);
  ASSERT_OK_AND_ASSIGN(auto centroids,
                       train_kmeans<arrow::FloatType>(random_values(5000 * 3, 2), 3, 4, 3, 1, rng,
                                                      DistanceType::L2, 256));
  EXPECT_EQ(centroids->length(), 4 * 3);
  EXPECT_EQ(
      capture.take_messages("vrell_index::vector::kmeans", Level::kInfo),
      (std::vector<std::string>{"Sample 1024 out of 5000 to train kmeans of 3 dim, 4 clusters"}));
}

// 1024 rows equal the cap of 4 * 256 exactly. The limit is inclusive, so nothing is sampled or
// logged.
TEST(TrainKMeans, TrainsOnEveryRowUpToTheCap) {
  auto& capture = LogCapture::instance();
  capture.take();
  SmallRng rng(3);
  ASSERT_OK_AND_ASSIGN(auto centroids,
                       train_kmeans<arrow::FloatType>(random_values(1024 * 3, 3), 3, 4, 3, 1, rng,
                                                      DistanceType::L2, 256));
  EXPECT_EQ(centroids->length(), 12);
  EXPECT_TRUE(capture.take_messages("vrell_index::vector::kmeans", Level::kInfo).empty());
}

// 50 vectors are enough for 3 centroids, so the first check passes. The cap of 3 * 0 then leaves
// no rows, and the error comes from the training itself, with the kind Arrow.
TEST(TrainKMeans, ASampleRateOfZeroLeavesNoRows) {
  SmallRng rng(4);
  const auto result = train_kmeans<arrow::FloatType>(random_values(50 * 2, 4), 2, 3, 5, 1, rng,
                                                     DistanceType::L2, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Arrow);
  EXPECT_EQ(result.error().message(),
            "Invalid argument error: KMeans: training does not have sufficient data points: n(0) "
            "is smaller than k(3)");
}

// Eight values of dimension 2 are four vectors for two centroids, so the row count is in order and
// the zero is what gets refused.
TEST(TrainKMeans, RefusesZeroIterationsOrRedos) {
  for (const auto& [iters, redos] : {std::pair<std::uint32_t, std::size_t>{0, 1}, {5, 0}}) {
    SmallRng rng(5);
    const auto result = train_kmeans<arrow::DoubleType>(
        std::make_shared<arrow::DoubleArray>(
            8, arrow::Buffer::FromVector(std::vector<double>(8, 1.0))),
        2, 2, iters, redos, rng, DistanceType::L2, 256);
    ASSERT_FALSE(result.has_value()) << iters << " " << redos;
    EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  }
}

TEST(TrainKMeans, RefusesADimensionOfZero) {
  SmallRng rng(6);
  const auto result =
      train_kmeans<arrow::FloatType>(random_values(10, 6), 0, 2, 5, 1, rng, DistanceType::L2, 256);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace vrell_index::vector::kmeans
