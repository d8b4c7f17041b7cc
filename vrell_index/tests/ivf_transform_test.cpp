// Partition assignment (chunks, order, ties, Dot, unassignable rows), the id column transform and
// the partition range filter.

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_index/vector/ivf/transform.hpp"

namespace vrell_index::vector::ivf::transform {
namespace {

using platform::log::Level;
using platform::testing::LogCapture;
using testing::batch_of;
using testing::row_ids;
using testing::u32_array;
using testing::u32_values;
using testing::vector_array;
using vrell_core::error::ErrorKind;
using vrell_linalg::matrix::MatrixView;

// The log target by which the tests below pick out captured messages. It must equal the one the
// transform code logs under, or the expected messages are not found.
constexpr const char* kTarget = "vrell_index::vector::ivf::transform";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <typename T = arrow::FloatType>
MatrixView<T> matrix(std::vector<typename T::c_type> values, std::size_t dim) {
  return MatrixView<T>(testing::float_array<T>(values), dim);
}

// reported is the chunk count meant for the log, which can exceed the number of ranges that run.
// The ranges are half-open and in row order: {0, 2} covers rows 0 and 1.
struct PlanCase {
  const char* name;
  std::size_t rows;
  std::size_t cpus;
  std::size_t reported;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

class ChunkPlanTest : public ::testing::TestWithParam<PlanCase> {};

// In these cases reported is the smaller of rows and cpus, and the chunk length is rows divided by
// it, rounded up. 17 rows on 4 cpus give length 5 and a last chunk of 2 rows. 10 rows on 8 cpus
// give length 2, so five chunks cover them.
TEST_P(ChunkPlanTest, CutsTheRowsIntoEqualChunksButTheLast) {
  const auto plan = plan_chunks(GetParam().rows, GetParam().cpus);
  EXPECT_EQ(plan.reported, GetParam().reported);
  EXPECT_EQ(plan.ranges, GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkPlanTest,
    ::testing::Values(
        // Chunks 5 to 7 would start past the end, so only five run; eight are reported.
        PlanCase{"TenRowsOnEightCpus", 10, 8, 8, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}}},
        PlanCase{"ThreeRowsOnEightCpus", 3, 8, 3, {{0, 1}, {1, 2}, {2, 3}}},
        PlanCase{"ShortLastChunk", 17, 4, 4, {{0, 5}, {5, 10}, {10, 15}, {15, 17}}},
        PlanCase{"NoRows", 0, 8, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first nearest centroid of every row, by exact arithmetic on small integers.
std::vector<std::uint32_t> nearest(const std::vector<float>& centroids,
                                   const std::vector<float>& data, std::size_t dim) {
  std::vector<std::uint32_t> out;
  for (std::size_t r = 0; r * dim < data.size(); ++r) {
    // With the test's values no difference exceeds 12, so a sum over three dimensions is at most
    // 432 and exact in a float. That is why the ids can be compared for equality, ties included.
    float best = std::numeric_limits<float>::max();
    std::uint32_t id = 0;
    for (std::size_t c = 0; c * dim < centroids.size(); ++c) {
      float d = 0;
      for (std::size_t j = 0; j < dim; ++j) {
        const float x = data[r * dim + j] - centroids[c * dim + j];
        d += x * x;
      }
      // Strictly smaller, so a later centroid at the same distance does not replace an earlier
      // one. The transformer has to follow the same tie rule.
      if (d < best) {
        best = d;
        id = static_cast<std::uint32_t>(c);
      }
    }
    out.push_back(id);
  }
  return out;
}

// n counts values, not rows. With just 13 possible values equal distances are likely, which
// exercises the tie rule.
std::vector<float> small_integers(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(-6, 6);
  std::vector<float> v(n);
  for (auto& x : v) x = static_cast<float>(pick(rng));
  return v;
}

struct AssignCase {
  const char* name;
  std::size_t rows;
  std::size_t cpus;
  std::size_t reported;
};

class Assignment : public ::testing::TestWithParam<AssignCase> {};

// The rows are split into chunks, yet the ids must come back in input order, so the expected list
// is made in one plain pass. For 5000 rows on 2 cpus a chunk has 2500 rows, worked through as
// pieces of 1024, 1024 and 452.
TEST_P(Assignment, GivesTheFirstNearestCentroidInInputOrder) {
  constexpr std::size_t kDim = 3;
  const auto centroids = small_integers(7 * kDim, 1);
  const auto data = small_integers(GetParam().rows * kDim, 2);
  const IvfTransformer<arrow::FloatType> ivf(matrix(centroids, kDim), DistanceType::L2, "vec",
                                             GetParam().cpus);
  // The capture is shared across tests, so messages left over from earlier work are taken out
  // first. The check below expects exactly one Info message from this call.
  LogCapture::instance().take();
  ASSERT_OK_AND_ASSIGN(auto ids, ivf.compute_partitions(matrix(data, kDim)));
  EXPECT_EQ(ids->null_count(), 0);
  EXPECT_EQ(u32_values(*ids), nearest(centroids, data, kDim));
  EXPECT_EQ(LogCapture::instance().take_messages(kTarget, Level::kInfo),
            std::vector<std::string>{
                fmt::format("computing partition on {} chunks, out of 7 centroids, and {} vectors",
                            GetParam().reported, GetParam().rows)});
}

INSTANTIATE_TEST_SUITE_P(Cases, Assignment,
                         ::testing::Values(AssignCase{"TenOnEightCpus", 10, 8, 8},
                                           AssignCase{"ThreeOnEightCpus", 3, 8, 3},
                                           // Several 1024-row pieces per chunk.
                                           AssignCase{"ManyPiecesPerChunk", 5000, 2, 2},
                                           AssignCase{"OneCpu", 40, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// (5.5, 5) is at squared distance 45.25 from both centroids, so the lower id wins. Under Dot the
// first row has the products 5.5 and 105 and the second 1 and 15, so the longer centroid takes
// both.
TEST(IvfTransformer, TiesGoToTheLowerIdAndDotDiffersFromL2) {
  const auto two = matrix({1, 0, 10, 10}, 2);
  const auto data = matrix({5.5f, 5, 1, 0.5f}, 2);  // equidistant; nearer the first
  ASSERT_OK_AND_ASSIGN(
      auto l2,
      IvfTransformer<arrow::FloatType>(two, DistanceType::L2, "v").compute_partitions(data));
  EXPECT_EQ(u32_values(*l2), (std::vector<std::uint32_t>{0, 0}));
  ASSERT_OK_AND_ASSIGN(
      auto dot,
      IvfTransformer<arrow::FloatType>(two, DistanceType::Dot, "v").compute_partitions(data));
  EXPECT_EQ(u32_values(*dot), (std::vector<std::uint32_t>{1, 1}));
}

// Half floats: (3, 3) is at squared distance 18 from the first centroid and 2 from the second, so
// id 1. Doubles: (1, 1) is at 2 and 18, so id 0.
TEST(IvfTransformer, SixteenAndSixtyFourBitCentroids) {
  using H = arrow::HalfFloatType;
  const auto half = [](float v) { return vrell_arrow::floats::f16_from_f32(v); };
  const IvfTransformer<H> h(matrix<H>({half(0), half(0), half(4), half(4)}, 2), DistanceType::L2,
                            "v");
  ASSERT_OK_AND_ASSIGN(auto ids, h.compute_partitions(matrix<H>({half(3), half(3)}, 2)));
  EXPECT_EQ(u32_values(*ids), std::vector<std::uint32_t>{1});
  using D = arrow::DoubleType;
  const IvfTransformer<D> d(matrix<D>({0, 0, 4, 4}, 2), DistanceType::L2, "v");
  ASSERT_OK_AND_ASSIGN(ids, d.compute_partitions(matrix<D>({1, 1}, 2)));
  EXPECT_EQ(u32_values(*ids), std::vector<std::uint32_t>{0});
}

// NaN distances never compare as smaller, so no centroid is chosen. u32_values shows the stored
// number whatever the validity bit says, hence the 0: code that ignores nulls would take this row
// for a member of partition 0.
TEST(IvfTransformer, AVectorOfNaNGetsANullIdStoredAsZero) {
  const IvfTransformer<arrow::FloatType> ivf(matrix({1, 1, 2, 2}, 2), DistanceType::L2, "v");
  ASSERT_OK_AND_ASSIGN(auto ids, ivf.compute_partitions(matrix({2, 2, kNaN, kNaN}, 2)));
  EXPECT_EQ(ids->null_count(), 1);
  EXPECT_TRUE(ids->IsNull(1));
  EXPECT_EQ(u32_values(*ids), (std::vector<std::uint32_t>{1, 0}));
}

// Constructing the transformer reports nothing; both refusals come from compute_partitions.
// Callers with a Cosine model therefore have to pass L2 here, on vectors normalised beforehand.
TEST(IvfTransformer, RefusesCosineAndAnotherDimension) {
  const auto cosine = IvfTransformer<arrow::FloatType>(matrix({1, 1}, 2), DistanceType::Cosine, "v")
                          .compute_partitions(matrix({1, 1}, 2));
  ASSERT_FALSE(cosine.has_value());
  EXPECT_EQ(cosine.error().kind(), ErrorKind::Index);
  EXPECT_EQ(cosine.error().message(),
            "KMeans: should not use cosine distance to train kmeans, use L2 instead.");
  const auto wide = IvfTransformer<arrow::FloatType>(matrix({1, 1}, 2), DistanceType::L2, "v")
                        .compute_partitions(matrix({1, 1, 1}, 3));
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().message(),
            "IvfTransformer: vectors have dimension 3, but the centroids have 2");
}

// With no rows there are no chunks to run, and the result is an array of length 0, not an error.
TEST(IvfTransformer, NoRowsGiveAnEmptyArray) {
  const IvfTransformer<arrow::FloatType> ivf(matrix({1, 1}, 2), DistanceType::L2, "v");
  ASSERT_OK_AND_ASSIGN(auto ids, ivf.compute_partitions(matrix({}, 2)));
  EXPECT_EQ(ids->length(), 0);
}

class IvfTransform : public ::testing::Test {
 protected:
  // Id 0 is (0, 0) and id 1 is (10, 10). transform looks the vectors up in the batch by the name
  // given here.
  const IvfTransformer<arrow::FloatType> ivf_{matrix({0, 0, 10, 10}, 2), DistanceType::L2, "vec"};
};

// The slice leaves (1, 1), (9, 8) and (0, 1), hence the ids 0, 1, 0. Reading from the start of the
// buffer would take in the skipped (9, 9) and begin with 1. The ids go after the existing columns.
TEST_F(IvfTransform, AppendsTheIdsOfASlicedColumn) {
  const auto vectors = vector_array<arrow::FloatType>({9, 9, 1, 1, 9, 8, 0, 1}, 2)->Slice(1, 3);
  const auto batch = batch_of({{"_rowid", row_ids(3)}, {"vec", vectors}});
  ASSERT_OK_AND_ASSIGN(auto out, ivf_.transform(*batch));
  ASSERT_EQ(out->num_columns(), 3);
  EXPECT_TRUE(out->schema()->field(2)->Equals(arrow::field(kPartitionIdColumn, arrow::uint32())));
  EXPECT_EQ(u32_values(*out->column(2)), (std::vector<std::uint32_t>{0, 1, 0}));
}

// (9, 9) would be assigned id 1, but the batch already says 0. Getting the 0 back shows that
// existing ids are kept, not recomputed.
TEST_F(IvfTransform, LeavesABatchWithIdsAsItIs) {
  const auto batch = batch_of(
      {{"vec", vector_array<arrow::FloatType>({9, 9}, 2)}, {kPartitionIdColumn, u32_array({0})}});
  ASSERT_OK_AND_ASSIGN(auto out, ivf_.transform(*batch));
  EXPECT_TRUE(out->Equals(*batch));
}

// The null id of row 1 removes the whole row, so the other columns stay aligned with the ids and
// the id column has no nulls left. The loss is logged once, with the number of rows dropped.
TEST_F(IvfTransform, DropsTheRowsNoCentroidCanTake) {
  const auto batch = batch_of(
      {{"_rowid", row_ids(3)}, {"vec", vector_array<arrow::FloatType>({1, 1, kNaN, 0, 9, 9}, 2)}});
  LogCapture::instance().take();
  ASSERT_OK_AND_ASSIGN(auto out, ivf_.transform(*batch));
  EXPECT_EQ(testing::u64_values(*out->column(0)), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(out->column(2)->null_count(), 0);
  EXPECT_EQ(u32_values(*out->column(2)), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(LogCapture::instance().take_messages(kTarget, Level::kWarn),
            std::vector<std::string>{"Filter out rows without valid partition IDs: null_count=1"});
}

// The slot of row 1 holds (9, 9), which alone would get id 1. The validity bit has to be consulted
// as well as the assignment, or the null row would stay in the batch.
TEST_F(IvfTransform, DropsNullVectorsWhateverTheirSlotsHold) {
  // Row 1 is null; its slot holds a vector every centroid could take.
  const auto batch =
      batch_of({{"_rowid", row_ids(3)},
                {"vec", vector_array<arrow::FloatType>({1, 1, 9, 9, 9, 9}, 2, {true, false, true})}});
  ASSERT_OK_AND_ASSIGN(auto out, ivf_.transform(*batch));
  EXPECT_EQ(testing::u64_values(*out->column(0)), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(out->column(1)->null_count(), 0);
  EXPECT_EQ(u32_values(*out->column(2)), (std::vector<std::uint32_t>{0, 1}));
}

// Three refusals: a plain float column, a batch without the column, and lists of doubles where the
// centroids are float32. The last one arrives as an Arrow error, so callers that sort by kind see
// it apart from the Index errors.
TEST_F(IvfTransform, RefusesWhatItCannotRead) {
  const auto floats = batch_of({{"vec", testing::float_array<arrow::FloatType>({1, 2})}});
  auto result = ivf_.transform(*floats);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "IvfTransformer: column vec is not a FixedSizeListArray: Float32");
  result = ivf_.transform(*batch_of({{"other", row_ids(1)}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "IvfTransformer: column vec not found in the RecordBatch");
  result = ivf_.transform(*batch_of({{"vec", vector_array<arrow::DoubleType>({1, 2}, 2)}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Arrow);
}

struct FilterCase {
  const char* name;
  PartitionRange range;
  std::vector<std::uint64_t> kept;
};

class PartitionFilterTest : public ::testing::TestWithParam<FilterCase> {};

// The filter compares stored values and ignores validity, so a null id stored as 0 passes a range
// that starts at 0. In the IVF chain the assignment step has already dropped such rows before the
// filter runs.
TEST_P(PartitionFilterTest, KeepsTheIdsInTheRangeReadingNullsAsTheirValue) {
  // Row 5 holds a null id whose stored value is 0.
  const auto batch = batch_of(
      {{"_rowid", row_ids(6)},
       {kPartitionIdColumn, u32_array({1, 2, 3, 4, 5, 0}, {true, true, true, true, true, false})}});
  const PartitionFilter filter(kPartitionIdColumn, GetParam().range);
  ASSERT_OK_AND_ASSIGN(auto out, filter.transform(*batch));
  EXPECT_TRUE(out->schema()->Equals(*batch->schema()));
  EXPECT_EQ(testing::u64_values(*out->column(0)), GetParam().kept);
}

// {2, 5} admits ids 2, 3 and 4, which are rows 1, 2 and 3. {0, 3} admits ids 1 and 2 in rows 0 and
// 1, and also the null row 5 through its stored 0. {4, 4} has equal ends and admits nothing.
INSTANTIATE_TEST_SUITE_P(Cases, PartitionFilterTest,
                         ::testing::Values(FilterCase{"TwoToFive", {2, 5}, {1, 2, 3}},
                                           FilterCase{"FromZero", {0, 3}, {0, 1, 5}},
                                           FilterCase{"Empty", {4, 4}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The id column must be exactly UInt32: the 64-bit row ids are refused, not narrowed. The debug
// form writes the range as 0..1, with the end excluded.
TEST(PartitionFilter, RefusesAMissingOrMistypedColumn) {
  const PartitionFilter filter(kPartitionIdColumn, {0, 1});
  auto result = filter.transform(*batch_of({{"_rowid", row_ids(1)}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "PartitionFilter: column __ivf_part_id not found in the RecordBatch");
  result = filter.transform(*batch_of({{kPartitionIdColumn, row_ids(1)}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  EXPECT_EQ(result.error().message(),
            "PartitionFilter: column __ivf_part_id is not UInt32: UInt64");
  EXPECT_EQ(filter.debug(), "PartitionFilter { column: \"__ivf_part_id\", partition_range: 0..1 }");
}

}  // namespace
}  // namespace vrell_index::vector::ivf::transform
