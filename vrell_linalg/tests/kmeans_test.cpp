// K-means: the membership pass, its statistics, new centroids and the repair of empty clusters,
// nearest partitions, and the training loop with its log lines and errors.

#include "vrell_linalg/kmeans.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell_linalg/tests/kernel_fixtures.hpp"
#include "vrell_linalg/tests/vector_arrays.hpp"

namespace vrell_linalg::kmeans {
namespace {

using platform::log::Level;
using platform::testing::LogCapture;
using testing::float_array;
using testing::vector_array;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// `clusters` well-separated groups of `per_cluster` vectors around random centres.
std::vector<float> clustered(std::size_t clusters, std::size_t per_cluster, std::size_t dim,
                             std::uint32_t seed) {
  // One generator supplies the centres and the noise, so a seed fixes the whole data set.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::uniform_real_distribution<float> centre(-10.0f, 10.0f);
  // Vectors are laid out group by group: rows 0 to per_cluster - 1 belong to the first group, and
  // so on. The two-group training test relies on this order.
  std::vector<float> out;
  for (std::size_t c = 0; c < clusters; ++c) {
    std::vector<float> mid(dim);
    for (auto& v : mid) v = centre(rng);
    for (std::size_t i = 0; i < per_cluster; ++i) {
      for (std::size_t d = 0; d < dim; ++d) out.push_back(mid[d] + noise(rng));
    }
  }
  return out;
}

// Builds a one-dimensional L2 membership from given assignments, so the statistics and centroid
// updates can be tested without running a search.
KMeanMembership membership_of(std::vector<Assignment> assignments, std::size_t k) {
  return KMeanMembership{std::move(assignments), 1, k, DistanceType::L2};
}

// 2500 rows split into chunks of 1024, 1024 and 452. The reference is one unchunked pass over the
// same rows, so a chunk returned out of order or a row lost at a boundary shows up as a
// difference.
TEST(ComputeMembership, ChunksOf1024RowsComeBackInRowOrder) {
  const std::size_t dim = 16;
  // 300 * 16 * 4 = 19200 bytes of centroids is above the 16384-byte switch, so the reference pass
  // below uses the tiled search.
  const auto centroids = float_array<arrow::FloatType>(testing::random_vector<float>(300 * dim, 1));
  const auto data = testing::random_vector<float>(2500 * dim, 2);
  const auto model = KMeans<arrow::FloatType>::with_centroids(centroids, dim, DistanceType::L2);
  ASSERT_EQ(model.k, 300u);
  ASSERT_OK_AND_ASSIGN(auto membership, model.compute_membership(data));
  std::vector<Assignment> expected;
  compute_partitions_l2<arrow::FloatType>(
      std::span<const float>(centroids->raw_values(), 300 * dim), data, dim)
      ->collect_into(expected);
  // Distances are part of the comparison, so chunking may not change them either.
  EXPECT_EQ(membership.assignments, expected);
  EXPECT_EQ(membership.k, 300u);
  EXPECT_EQ(membership.dimension, dim);
}

TEST(ComputeMembership, DotModelsUseTheRowByRowDotSearch) {
  const std::vector<float> centroids = {1, 0, 0, 1};
  const std::vector<float> data = {3, 1, 1, 3, kNaN, 0};
  const auto model = KMeans<arrow::FloatType>::with_centroids(
      float_array<arrow::FloatType>(centroids), 2, DistanceType::Dot);
  ASSERT_OK_AND_ASSIGN(auto membership, model.compute_membership(data));
  // Row (3, 1) has dot products 3 and 1, so centroid 0 wins with -3; row (1, 3) mirrors it. In the
  // last row the NaN spoils both products, even the one multiplied by 0.
  EXPECT_EQ(membership.assignments,
            (std::vector<Assignment>{IdDistance{0, -3.0f}, IdDistance{1, -3.0f}, std::nullopt}));
}

TEST(ComputeMembership, ACosineModelFailsThePass) {
  const auto model = KMeans<arrow::FloatType>::with_centroids(float_array<arrow::FloatType>({1, 0}),
                                                              2, DistanceType::Cosine);
  // 3000 rows span three chunks, yet the caller must receive a single error: the inner message
  // behind the prefix of the pass.
  const std::vector<float> data(2 * 3000, 1.0f);
  const auto membership = model.compute_membership(data);
  ASSERT_FALSE(membership.has_value());
  EXPECT_EQ(membership.error().to_string(),
            "Compute error: KMeans: failed to compute membership: KMeans: should not use cosine "
            "distance to train kmeans, use L2 instead.");
}

TEST(ComputePartitions, DropsTheDistances) {
  const auto centroids = float_array<arrow::FloatType>({0, 0, 10, 10});
  const std::vector<float> data = {9, 9, kNaN, 1, 1, 1};
  ASSERT_OK_AND_ASSIGN(auto ids,
                       compute_partitions<arrow::FloatType>(centroids, data, 2, DistanceType::L2));
  // Row (9, 9) is at squared distance 2 from (10, 10) and 162 from the origin, hence id 1. The NaN
  // row keeps its place as an empty entry, so positions still match the rows.
  EXPECT_EQ(ids, (std::vector<std::optional<std::uint32_t>>{1, std::nullopt, 0}));
}

// The clusters hold 3 and 1 rows and the mean is 4 / 2 = 2, so the squared deviations add up to 2.
// They are divided by the 4 rows, not by the 2 clusters.
TEST(KMeanMembership, LossAndSpreadCountAssignedAndUnassignedRowsAsStated) {
  const auto m = membership_of(
      {IdDistance{0, 1.5f}, IdDistance{0, 2.5f}, IdDistance{0, 1.0f}, IdDistance{1, 4.0f}}, 2);
  EXPECT_EQ(m.distance_sum(), 9.0);
  EXPECT_NEAR(m.hist_stddev(), std::sqrt(2.0f / 4.0f), 1e-7);
  // The unassigned row adds nothing to the loss but still counts in the number of rows, and so in
  // the mean.
  const auto with_unassigned = membership_of({IdDistance{0, 1.0f}, std::nullopt}, 1);
  EXPECT_EQ(with_unassigned.distance_sum(), 1.0);
  // rows = 2, mean = 2, count 1: sqrt((1 - 2)^2 / 2).
  EXPECT_FLOAT_EQ(with_unassigned.hist_stddev(), std::sqrt(0.5f));
  EXPECT_EQ(membership_of({}, 4).distance_sum(), 0.0);
}

TEST(RecomputeCentroids, AveragesTheAssignedRowsInRowOrder) {
  KMeanMembership m{{IdDistance{1, 0.0f}, IdDistance{0, 0.0f}, IdDistance{1, 0.0f}, std::nullopt},
                    2,
                    2,
                    DistanceType::L2};
  // Cluster 1 receives (1, 2) and (3, 4), whose mean is (2, 3); cluster 0 receives (5, 5) alone.
  // The unassigned (100, 100) must enter neither the sums nor the counts.
  const std::vector<float> data = {1, 2, 5, 5, 3, 4, 100, 100};
  ASSERT_OK_AND_ASSIGN(auto model, m.recompute_centroids<arrow::FloatType>(data));
  EXPECT_EQ(std::vector<float>(model.centroids->raw_values(), model.centroids->raw_values() + 4),
            (std::vector<float>{5, 5, 2, 3}));
  EXPECT_EQ(model.k, 2u);
}

// 16-bit centroids are summed and divided in 32-bit arithmetic and rounded once: a 16-bit sum
// stops growing at 2048 + 1 and overflows past 65504.
struct HalfMeanCase {
  const char* name;
  std::vector<float> rows;  // one value per row, all in cluster 0
  float mean;
};

// Lets gtest name the case on failure; otherwise it would dump the bytes of a struct that holds a
// vector.
void PrintTo(const HalfMeanCase& c, std::ostream* os) { *os << c.name; }

class HalfCentroids : public ::testing::TestWithParam<HalfMeanCase> {};

TEST_P(HalfCentroids, AreMeansOfThirtyTwoBitSums) {
  using vrell_arrow::floats::f16_from_f32;
  using vrell_arrow::floats::f16_to_f32;
  const HalfMeanCase& c = GetParam();
  // One dimension and one cluster, so the single centroid is the mean of all rows.
  KMeanMembership m{std::vector<Assignment>(c.rows.size(), IdDistance{0, 0.0f}), 1, 1,
                    DistanceType::L2};
  std::vector<std::uint16_t> data;
  for (const float v : c.rows) data.push_back(f16_from_f32(v));
  ASSERT_OK_AND_ASSIGN(auto model, m.recompute_centroids<arrow::HalfFloatType>(data));
  // Each finite 16-bit value has an exact 32-bit form, so widening adds no error and exact
  // equality is fair.
  EXPECT_EQ(f16_to_f32(model.centroids->Value(0)), c.mean);
}

// 300 * 300 = 90000 exceeds the 16-bit range although the mean, 300, fits. In the last case the
// sum is 2052 and the mean 513; a 16-bit sum would round 2049 back to 2048 twice, reach only 2050
// and give 512.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, HalfCentroids,
    ::testing::Values(HalfMeanCase{"ManyOnes", std::vector<float>(3000, 1.0f), 1.0f},
                      HalfMeanCase{"SumPastTheHalfRange", std::vector<float>(300, 300.0f), 300.0f},
                      HalfMeanCase{"SmallAfterLarge", {2048, 1, 1, 2}, 513.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// With no assigned rows there is no cluster that could be split to fill the empty ones, so the
// update fails instead of returning centroids.
TEST(RecomputeCentroids, NoAssignedRowIsAnError) {
  const auto m = membership_of({std::nullopt, std::nullopt}, 3);
  const std::vector<float> data = {kNaN, kNaN};
  const auto model = m.recompute_centroids<arrow::FloatType>(data);
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind(), ArrowErrorKind::Compute);
}

// k clusters of which the first `empty` receive no row; warns states whether the log line is
// expected.
struct EmptyClusterCase {
  const char* name;
  std::size_t k;
  std::size_t empty;
  bool warns;
};

class EmptyClusterWarning : public ::testing::TestWithParam<EmptyClusterCase> {};

TEST_P(EmptyClusterWarning, AppearsAboveTenPercentOfClusters) {
  const EmptyClusterCase& c = GetParam();
  std::vector<Assignment> assignments;
  std::vector<float> data;
  // Each id from c.empty up to k - 1 gets exactly one row, which leaves the ids below it empty.
  for (std::size_t id = c.empty; id < c.k; ++id) {
    assignments.push_back(IdDistance{static_cast<std::uint32_t>(id), 0.0f});
    data.push_back(static_cast<float>(id));
  }
  auto& capture = LogCapture::instance();
  // The capture is shared by the tests of this process, so messages left by earlier ones are
  // discarded before the call under test.
  capture.take();
  ASSERT_OK(membership_of(assignments, c.k).recompute_centroids<arrow::FloatType>(data));
  const auto warnings = capture.take_messages("vrell_linalg::kmeans", Level::kWarn);
  if (c.warns) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "KMeans: more than 10% of clusters are empty: " +
                               std::to_string(c.empty) + " of " + std::to_string(c.k) +
                               ".\nHelp: this could mean your dataset is too small to have a "
                               "meaningful index (less than 5000 vectors) or has many duplicate "
                               "vectors.");
  } else {
    EXPECT_TRUE(warnings.empty());
  }
}

// The limit is strict and not rounded to whole clusters. Ten percent of 256 is 25.6, so 26 warns
// and 25 does not; 1 of 10 is exactly ten percent and stays silent.
INSTANTIATE_TEST_SUITE_P(Cases, EmptyClusterWarning,
                         ::testing::Values(EmptyClusterCase{"TwentySixOf256", 256, 26, true},
                                           EmptyClusterCase{"TwentyFiveOf256", 256, 25, false},
                                           EmptyClusterCase{"OneOfTen", 10, 1, false},
                                           EmptyClusterCase{"TwoOfTen", 10, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Row counts per cluster before and after the repair. A count of 0 marks an empty cluster.
struct SplitCase {
  const char* name;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> after;
};

class SplitClusters : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitClusters, TakeHalfOfTheFirstLargestCluster) {
  const SplitCase& c = GetParam();
  // split_clusters changes counts and centroids in place, so it works on a copy of the constant
  // parameter.
  std::vector<std::uint64_t> counts = c.counts;
  std::vector<float> centroids;
  for (std::size_t i = 0; i < counts.size(); ++i) centroids.push_back(static_cast<float>(i + 1));
  split_clusters<arrow::FloatType>(counts, centroids, 1);
  EXPECT_EQ(counts, c.after);
}

// Empty clusters are filled in index order, each looking at the counts as they then stand. From
// {0, 0, 9}, cluster 0 takes half of 9, giving {4, 0, 4}; cluster 1 then finds the first largest
// at 0 and halves it, giving {2, 2, 4}. Both sides get the rounded-down half, so {0, 3} becomes
// {1, 1} and the total drops by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitClusters,
    ::testing::Values(SplitCase{"FirstOfTheLargest", {0, 5, 7, 7}, {3, 5, 3, 7}},
                      SplitCase{"ALaterEmptyTakesFromTheNewSplit", {0, 0, 9}, {2, 2, 4}},
                      SplitCase{"NothingEmpty", {1, 2}, {1, 2}},
                      SplitCase{"OddCountsLoseOne", {0, 3}, {1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two halves of a split need different centroids, or ties would send all rows to the lower
// index again. The formerly empty cluster gets the donor's vector times 1 + epsilon, the donor is
// divided by it, and epsilon is that of the element type: 2^-23, 2^-52 or 2^-10.
TEST(SplitClusters, ScalesByOnePlusTheElementEpsilon) {
  {
    std::vector<std::uint64_t> counts = {4, 0};
    std::vector<float> c = {1.0f, 3.0f, 0.0f, 0.0f};
    split_clusters<arrow::FloatType>(counts, c, 2);
    const float f = 1.0f + 0x1p-23f;
    // Cluster 0 is the donor here, so its two values are divided and the copies in cluster 1
    // multiplied. Each product and quotient must match exactly, so the donor's old value has to be
    // used for both.
    EXPECT_EQ(c, (std::vector<float>{1.0f / f, 3.0f / f, 1.0f * f, 3.0f * f}));
  }
  {
    std::vector<std::uint64_t> counts = {0, 4};
    // The empty cluster now comes before its donor, which shows that the roles follow the counts
    // and not the positions.
    std::vector<double> c = {0.0, 2.0};
    split_clusters<arrow::DoubleType>(counts, c, 1);
    EXPECT_EQ(c, (std::vector<double>{2.0 * (1.0 + 0x1p-52), 2.0 / (1.0 + 0x1p-52)}));
  }
  {
    using vrell_arrow::floats::f16_from_f32;
    std::vector<std::uint64_t> counts = {0, 2};
    std::vector<std::uint16_t> c = {0, f16_from_f32(1.0f)};
    split_clusters<arrow::HalfFloatType>(counts, c, 1);
    // 1 + 2^-10 is the next 16-bit value after 1. A 32-bit epsilon would be rounded away and leave
    // both centroids equal.
    EXPECT_EQ(c[0], f16_from_f32(1.0f + 0x1p-10f));
    EXPECT_EQ(c[1], f16_from_f32(1.0f / (1.0f + 0x1p-10f)));
  }
}

// Squared distances from (1.2, 1.2) to the four centroids are 2.88, 28.88, 0.08 and 121.68, so the
// order starts with 2 and then 0.
TEST(FindPartitions, ReturnsTheNearestCentroidsFirst) {
  const auto model = KMeans<arrow::FloatType>::with_centroids(
      float_array<arrow::FloatType>({0, 0, 5, 5, 1, 1, 9, 9}), 2, DistanceType::L2);
  const std::vector<float> query = {1.2f, 1.2f};
  ASSERT_OK_AND_ASSIGN(auto two, model.find_partitions(query, 2));
  ASSERT_EQ(two->length(), 2);
  EXPECT_EQ(two->Value(0), 2u);
  EXPECT_EQ(two->Value(1), 0u);
  // A request for more partitions than there are centroids returns all 4 and is not an error.
  ASSERT_OK_AND_ASSIGN(auto all, model.find_partitions(query, 10));
  EXPECT_EQ(all->length(), 4);
  ASSERT_OK_AND_ASSIGN(auto none, model.find_partitions(query, 0));
  EXPECT_EQ(none->length(), 0);
  const auto dot = KMeans<arrow::FloatType>::with_centroids(
      float_array<arrow::FloatType>({1, 0, 0, 1}), 2, DistanceType::Dot);
  // The dot products are 0.1 and 2, so the negated distances -0.1 and -2 put centroid 1 first.
  ASSERT_OK_AND_ASSIGN(auto by_dot, dot.find_partitions(std::vector<float>{0.1f, 2.0f}, 1));
  EXPECT_EQ(by_dot->Value(0), 1u);
}

TEST(FindPartitions, RefusesAWrongQueryLengthAndCosine) {
  const auto model = KMeans<arrow::FloatType>::with_centroids(
      float_array<arrow::FloatType>(std::vector<float>(128 * 3, 0.5f)), 128, DistanceType::L2);
  const std::vector<float> short_query(127, 0.0f);
  const auto wrong = model.find_partitions(short_query, 1);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(
      wrong.error().to_string(),
      "Invalid argument error: KMeans::find_partitions: query dimension mismatch: 127 != 128");
  // Only the metric differs from the working model. The query below has the full 128 values, so
  // the length check cannot be what refuses it.
  auto cosine = model;
  cosine.distance_type = DistanceType::Cosine;
  const auto refused = cosine.find_partitions(std::vector<float>(128, 0.0f), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "KMeans::find_partitions: cosine is not supported, use Normalized L2 instead");
}

TEST(KMeansTraining, RefusesTooFewRowsAndOtherElementTypes) {
  // 12 values at width 4 make 3 rows, fewer than the 5 clusters requested.
  const auto few = vector_array<arrow::FloatType>(testing::random_vector<float>(4 * 3, 1), 4);
  const auto n_below_k = KMeans<arrow::FloatType>::new_with_params(*few, 5, {});
  ASSERT_FALSE(n_below_k.has_value());
  EXPECT_EQ(n_below_k.error().to_string(),
            "Invalid argument error: KMeans: training does not have sufficient data points: n(3) "
            "is smaller than k(5)");
  // The same 3 rows suffice for k = 2, so the refusal must come from the element type: the model
  // expects doubles and the array holds 32-bit floats.
  const auto wrong_type = KMeans<arrow::DoubleType>::new_with_params(*few, 2, {});
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_EQ(wrong_type.error().to_string(),
            "Invalid argument error: KMeans: data must be floating number, got: Float32");
}

TEST(KMeansTraining, RefusesZeroIterationsOrRedos) {
  // 40 rows are plenty for 4 clusters, which leaves the zero in iters or redos as the only ground
  // for refusal. Each pair has one zero, so both limits are checked separately.
  const auto data = vector_array<arrow::FloatType>(clustered(4, 10, 3, 1), 3);
  for (const auto& [iters, redos] : {std::pair<std::uint32_t, std::size_t>{0, 1}, {5, 0}}) {
    const auto model = KMeans<arrow::FloatType>::new_with_params(
        *data, 4, {iters, 1e-4, redos, DistanceType::L2});
    ASSERT_FALSE(model.has_value()) << iters << " " << redos;
    EXPECT_EQ(model.error().kind(), ArrowErrorKind::InvalidArgument);
    EXPECT_EQ(model.error().message(),
              fmt::format("KMeans: max_iters and redos must be at least 1, got max_iters={}, "
                          "redos={}",
                          iters, redos));
  }
}

// The loss of a Dot model is a sum of negated dot products, so it is negative; convergence is
// judged on its size, and no training stops at its first iteration.
class KMeansConvergence : public ::testing::TestWithParam<DistanceType> {};

// Dividing the change in loss by a signed loss would give a negative ratio for Dot, which is below
// any positive tolerance: a change of 5 at a loss of -5 gives -1. Such a rule would report
// convergence too early.
TEST_P(KMeansConvergence, NeverStopsAtTheFirstIteration) {
  auto& capture = LogCapture::instance();
  // Empties the shared capture so that the last line read below comes from this training run.
  capture.take();
  const std::size_t dim = 8;
  const auto data = vector_array<arrow::FloatType>(clustered(8, 200, dim, 5), dim);
  ASSERT_OK_AND_ASSIGN(auto model, KMeans<arrow::FloatType>::new_with_params(
                                       *data, 8, {50, 1e-4, 1, GetParam()}));
  EXPECT_EQ(model.centroids->length(), static_cast<std::int64_t>(8 * dim));
  const auto lines = capture.take_messages("vrell_linalg::kmeans", Level::kInfo);
  // back() on an empty vector is undefined, so a run without log lines has to stop the test here.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back(), "KMeans training: converged at iteration 1 / 50, redo=1");
}

INSTANTIATE_TEST_SUITE_P(Metrics, KMeansConvergence,
                         ::testing::Values(DistanceType::L2, DistanceType::Dot),
                         [](const auto& info) {
                           return std::string(info.param == DistanceType::L2 ? "L2" : "Dot");
                         });

TEST(KMeansTraining, SeparatesTwoDistantGroupsAndLogsConvergence) {
  auto& capture = LogCapture::instance();
  capture.take();
  const std::size_t dim = 8;
  const auto values = clustered(2, 500, dim, 3);
  const auto data = vector_array<arrow::FloatType>(values, dim);
  ASSERT_OK_AND_ASSIGN(auto model, KMeans<arrow::FloatType>::new_with_params(
                                       *data, 2, {50, 1e-4, 1, DistanceType::L2}));
  EXPECT_EQ(model.centroids->length(), static_cast<std::int64_t>(2 * dim));
  ASSERT_OK_AND_ASSIGN(auto membership, model.compute_membership(values));
  // Each group of 500 rows ends up with a centroid of its own.
  const auto first = membership.assignments[0]->first;
  // Cluster ids are arbitrary labels, so the test does not expect a fixed id for either group.
  // Rows 0 to 499 must share the id of row 0, and rows 500 to 999 must not have it.
  for (std::size_t r = 0; r < 1000; ++r) {
    ASSERT_TRUE(membership.assignments[r].has_value());
    EXPECT_EQ(membership.assignments[r]->first == first, r < 500) << r;
  }
  const auto lines = capture.take_messages("vrell_linalg::kmeans", Level::kInfo);
  ASSERT_FALSE(lines.empty());
  // The iteration at which training converges is left open; only the text around that number is
  // fixed.
  EXPECT_TRUE(lines.back().starts_with("KMeans training: converged at iteration ")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(" / 50, redo=1")) << lines.back();
}

TEST(KMeansTraining, LogsEveryTenthIterationAndRunsAllWhenTheLossIsZero) {
  // n = k distinct rows: each row is a centroid, the loss is 0 from the first pass, the relative
  // change is infinite or NaN, so all 20 iterations run.
  auto& capture = LogCapture::instance();
  capture.take();
  // The four rows are (0, 0), (1, 0), (0, 1) and (5, 5), one for each of the four clusters.
  const auto data = vector_array<arrow::FloatType>({0, 0, 1, 0, 0, 1, 5, 5}, 2);
  ASSERT_OK_AND_ASSIGN(auto model, KMeans<arrow::FloatType>::new_with_params(
                                       *data, 4, {20, 1e-4, 1, DistanceType::L2}));
  EXPECT_EQ(model.centroids->length(), 8);
  // The whole list is compared, so a convergence line or a message at another iteration would
  // fail. With a loss of 0 twice in a row the change is 0 / 0 = NaN, which is not below the
  // tolerance.
  EXPECT_EQ(capture.take_messages("vrell_linalg::kmeans", Level::kInfo),
            (std::vector<std::string>{"KMeans training: iteration 10 / 20, redo=1",
                                      "KMeans training: iteration 20 / 20, redo=1"}));
}

TEST(KMeansTraining, AllNaNRowsFailWithAComputeError) {
  // Ten rows are enough for k = 3, so the row-count check passes. The run then ends in the same
  // error kind as a centroid update in which no row was assigned.
  const auto data = vector_array<arrow::FloatType>(std::vector<float>(2 * 10, kNaN), 2);
  const auto model =
      KMeans<arrow::FloatType>::new_with_params(*data, 3, {5, 1e-4, 1, DistanceType::L2});
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error().kind(), ArrowErrorKind::Compute);
}

// k equals the number of rows, so drawing without repetition must return each row once. A single
// repeated row would leave another one out.
TEST(KMeans, InitRandomTakesDistinctRows) {
  const auto data = vector_array<arrow::FloatType>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1);
  ASSERT_OK_AND_ASSIGN(auto view, matrix::MatrixView<arrow::FloatType>::try_from(*data));
  random::SmallRng rng(1);
  const auto model = KMeans<arrow::FloatType>::init_random(view, 10, DistanceType::L2, rng);
  std::vector<float> values(model.centroids->raw_values(), model.centroids->raw_values() + 10);
  // The order of the draw is not part of the contract; sorting leaves just the set of chosen rows
  // to compare.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace vrell_linalg::kmeans
