// IVF and PQ training of an index build: which rows are read (every row up to the hint, an
// exact random sample above it), given centroids and codebooks, Cosine training under L2 on
// normalised vectors, the element types, the progress lines and the refusals.

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/index/vector/ivf/train.hpp"
#include "vrell/index/vector/pq/train.hpp"
#include "vrell/index/vector/utils.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"

namespace vrell::index::vector {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::vector_build::clustered_values;
using testing::vector_build::float_lists;
using testing::vector_build::write_vectors;
using vrell_core::error::ErrorKind;
using vrell_index::vector::ivf::builder::IvfBuildParams;
using vrell_index::vector::pq::builder::PQBuildParams;
using vrell_linalg::distance::DistanceType;

// Width of the fixture's vectors. The expected lengths further down follow from it: two given
// centroids are 16 values, and a codebook for two sub-vectors is 256 * 8 = 2048 values.
constexpr std::int32_t kDim = 8;
constexpr const char* kIvfTarget = "vrell::index::vector::ivf";
constexpr const char* kPqTarget = "vrell::index::vector::pq";

// Filters by log target, so a PQ test can list its lines exactly without naming lines logged under
// the IVF target.
std::vector<std::string> info_lines(const char* target) {
  return platform::testing::LogCapture::instance().take_messages(target,
                                                                 platform::log::Level::kInfo);
}

/// The rows of a vector array as value lists.
std::set<std::vector<float>> rows_of(const arrow::FixedSizeListArray& lists) {
  // The cast is unchecked: the lists must hold 32-bit floats. Half-float centroids can't be passed
  // here.
  const auto& values = static_cast<const arrow::FloatArray&>(*lists.values());
  const auto width = lists.list_type()->list_size();
  // A set drops repeated rows, so comparing its size with the array's length shows whether a row
  // occurs twice. It also loses the row order, which needs a check of its own.
  std::set<std::vector<float>> out;
  for (std::int64_t r = 0; r < lists.length(); ++r) {
    // values() ignores the offset of a sliced list array, so the offset is added by hand. With
    // width 8 and offset 2, row 0 starts at float 16.
    const float* v = values.raw_values() + (lists.offset() + r) * width;
    out.insert(std::vector<float>(v, v + width));
  }
  return out;
}

// Holds one small dataset and the same vectors in memory, so a test can compare what was read with
// what was written. GoogleTest builds a new fixture for each test, so no rows or settings pass
// from one to the next.
class Training : public ::testing::Test {
 protected:
  void SetUp() override {
    vectors_ = float_lists(clustered_values(kRows, kDim, 4), kDim);
    dataset_ = write_vectors(dir_.path().string(), vectors_, 128);
    // Drops the messages logged so far. The tests compare complete lists of lines, and a leftover
    // from the setup would make them fail.
    platform::testing::LogCapture::instance().take();
  }

  // The cases count on this number: hints of 299 and 300 sit on the two sides of the sampling
  // switch, and 301 partitions are one more than the rows can serve. Change them together.
  static constexpr std::size_t kRows = 300;
  // Declared before the dataset, so it is destroyed after it: the directory object outlives the
  // dataset stored in it.
  platform::testing::TempDir dir_;
  std::shared_ptr<arrow::FixedSizeListArray> vectors_;
  vrell::dataset::Dataset dataset_;
};

// One hint and the row count it must give, which is the smaller of the hint and 300.
struct SampleCase {
  const char* name;
  std::uint64_t hint;
  std::size_t expected_rows;
};

class SampleSwitch : public Training, public ::testing::WithParamInterface<SampleCase> {};

// Three checks together prove a sample without replacement: the right length, no row twice, and no
// row that isn't in the source. The second needs the 300 source rows to be distinct, or even the
// full read would seem to repeat rows.
TEST_P(SampleSwitch, ReadsEveryRowUpToTheHintAndAnExactSampleAboveIt) {
  const auto& c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto sample, utils::maybe_sample_training_data(dataset_, "vec", c.hint));
  EXPECT_EQ(static_cast<std::size_t>(sample->length()), c.expected_rows);
  const auto drawn = rows_of(*sample);
  EXPECT_EQ(drawn.size(), c.expected_rows) << "rows repeat";
  const auto all = rows_of(*vectors_);
  // Rows are compared by exact float values, so the vectors must come back from storage unchanged,
  // with no rounding or normalising.
  for (const auto& row : drawn) EXPECT_TRUE(all.contains(row));
}

// The hints 300 and 299 pin the switch: at 300 the column is read whole, at 299 exactly one row is
// left out. A hint of 0 must give an empty array rather than an error.
INSTANTIATE_TEST_SUITE_P(Cases, SampleSwitch,
                         ::testing::Values(SampleCase{"HintAboveTheRows", 1000, 300},
                                           SampleCase{"HintEqualToTheRows", 300, 300},
                                           SampleCase{"OneRowMoreThanTheHint", 299, 299},
                                           SampleCase{"SmallSample", 10, 10},
                                           SampleCase{"NoRows", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Equals also compares the row order, which the set-based checks above can't see. The hint equals
// the row count, the smallest hint that still reads the whole column.
TEST_F(Training, ReadsTheWholeColumnInRowOrderUpToTheHint) {
  ASSERT_OK_AND_ASSIGN(auto all, utils::maybe_sample_training_data(dataset_, "vec", kRows));
  EXPECT_TRUE(all->Equals(*vectors_));
}

// The hint of 10 is below the 300 rows, so this asks for a sample, not a full read, of a column
// that doesn't exist.
TEST_F(Training, AMissingColumnFailsTheProjection) {
  EXPECT_ERROR_CODE(utils::maybe_sample_training_data(dataset_, "nothing", 10), ErrorKind::Schema);
}

// The training sample is partitions times sample_rate rows: 4 partitions at the default 256 ask
// for 1024. That is more than the 300 rows of the fixture, so the default rate reads the whole
// column.
IvfBuildParams ivf_params(std::uint64_t partitions, std::uint64_t sample_rate = 256) {
  IvfBuildParams p;
  p.num_partitions = partitions;
  p.max_iters = 20;
  p.sample_rate = sample_rate;
  return p;
}

// The number of partitions is far above the number of groups on purpose. If the groups are of
// equal size, 32 random starts miss a given one with a chance of at most (3/4)^32, about 1 in
// 10,000; with 4 starts a miss would be common.
TEST_F(Training, CentroidsLandOnTheGroupsOfTheData) {
  // 32 random starts over four far apart groups: every group gets a centroid (all but surely),
  // and a centroid that starts in a group stays there.
  ASSERT_OK_AND_ASSIGN(
      auto model, ivf::build_ivf_model(dataset_, "vec", kDim, DistanceType::L2, ivf_params(32)));
  EXPECT_EQ(model.num_partitions(), 32u);
  EXPECT_EQ(model.dimension(), static_cast<std::size_t>(kDim));
  // Training yields centroids and nothing about the rows of a partition, so offsets and lengths
  // must still be empty.
  EXPECT_TRUE(model.offsets.empty());
  EXPECT_TRUE(model.lengths.empty());
  // Four rows over four groups serve as one sample point per group, in place of the true centres.
  const auto groups = rows_of(*float_lists(clustered_values(4, kDim, 4), kDim));
  const auto centroids = rows_of(*model.centroids);
  // The search runs from group to centroid, so it proves that a group has a centroid close by.
  // Several centroids may share a group without failing the test.
  for (const auto& g : groups) {
    float nearest = 1e9f;
    for (const auto& centroid : centroids) {
      float d = 0;
      for (int i = 0; i < kDim; ++i) d += (g[i] - centroid[i]) * (g[i] - centroid[i]);
      nearest = std::min(nearest, d);
    }
    // The distance is squared, so the bound of 0.1 allows about 0.32 in length.
    EXPECT_LT(nearest, 0.1f);
  }
}

TEST_F(Training, TrainsAndLogsItsSteps) {
  ASSERT_OK(ivf::build_ivf_model(dataset_, "vec", kDim, DistanceType::L2, ivf_params(4)));
  // Accepts padded seconds of at least two characters, such as "03" or "0.25". A lone "3" doesn't
  // match.
  const std::string seconds = "(0[0-9]|[0-9][0-9.]+)";
  // ElementsAre fixes both the number and the order of the lines. The size of 1024 is the
  // requested 4 * 256, not the 300 rows that exist.
  EXPECT_THAT(info_lines(kIvfTarget),
              ElementsAre("Loading training data for IVF. Sample size: 1024",
                          MatchesRegex("Finished loading training data in " + seconds + " seconds"),
                          "Start to train IVF model",
                          MatchesRegex("Trained IVF model in " + seconds + " seconds")));
}

TEST_F(Training, GivenCentroidsAreSharedAndNothingIsRead) {
  IvfBuildParams params = ivf_params(2);
  params.centroids = float_lists(std::vector<float>(2 * kDim, 3.0f), kDim);
  ASSERT_OK_AND_ASSIGN(auto model,
                       ivf::build_ivf_model(dataset_, "vec", kDim, DistanceType::Cosine, params));
  // This compares pointers, not values: the model must hold the very array that was passed in. As
  // the metric is Cosine and the vectors of 3.0 are not unit length, it also shows that given
  // centroids are not normalised.
  EXPECT_EQ(model.centroids, params.centroids);
  // A single line and no loading message: the dataset was not sampled.
  EXPECT_THAT(info_lines(kIvfTarget),
              ElementsAre("Pre-computed IVF centroids is provided, skip IVF training"));

  // The same values in lists of another width become one list per partition.
  params.centroids = float_lists(std::vector<float>(2 * kDim, 3.0f), 4);
  ASSERT_OK_AND_ASSIGN(model,
                       ivf::build_ivf_model(dataset_, "vec", kDim, DistanceType::L2, params));
  EXPECT_EQ(model.num_partitions(), 2u);
  EXPECT_EQ(model.dimension(), static_cast<std::size_t>(kDim));

  // Three lists for two partitions. The message counts float values, not lists: 3 * 8 = 24 against
  // 2 * 8 = 16.
  params.centroids = float_lists(std::vector<float>(3 * kDim, 3.0f), kDim);
  const auto wrong = ivf::build_ivf_model(dataset_, "vec", kDim, DistanceType::L2, params);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ErrorKind::Index);
  EXPECT_EQ(wrong.error().message(), "IVF centroids length mismatch: 24 != 16");
}

// A mean of unit vectors has length near 1 only if they point almost the same way. With 32
// partitions over four tight groups a centroid stays inside one group; one that averaged two
// groups would come out shorter and miss the 0.01 tolerance.
TEST_F(Training, CosineTrainsUnderL2OnTheNormalisedSample) {
  ASSERT_OK_AND_ASSIGN(auto model, ivf::build_ivf_model(dataset_, "vec", kDim, DistanceType::Cosine,
                                                        ivf_params(32)));
  for (const auto& centroid : rows_of(*model.centroids)) {
    float norm = 0;
    for (float v : centroid) norm += v * v;
    EXPECT_NEAR(std::sqrt(norm), 1.0f, 0.01f);
  }
}

// The inputs that decide the sample size, and the exact error they must lead to.
struct TrainFailure {
  const char* name;
  std::uint64_t partitions;
  std::uint64_t sample_rate;
  ErrorKind kind;
  const char* message;
};

class IvfTrainingFailure : public Training, public ::testing::WithParamInterface<TrainFailure> {};

TEST_P(IvfTrainingFailure, ReportsTheCounts) {
  const auto& c = GetParam();
  const auto result = ivf::build_ivf_model(dataset_, "vec", kDim, DistanceType::L2,
                                           ivf_params(c.partitions, c.sample_rate));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind);
  EXPECT_EQ(result.error().message(), c.message);
}

// In the first case 301 * 256 exceeds the row count, so the 300 rows are read and are one too few.
// In the second 4 * 0 gives a hint of 0, so the sample is empty and the limit in the message is 0
// as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, IvfTrainingFailure,
    ::testing::Values(TrainFailure{"FewerRowsThanPartitions", 301, 256, ErrorKind::Index,
                                   "KMeans: can not train 301 centroids with 300 vectors, choose "
                                   "a smaller K (< 300) instead"},
                      TrainFailure{"ASampleRateOfZero", 4, 0, ErrorKind::Index,
                                   "KMeans: can not train 4 centroids with 0 vectors, choose a "
                                   "smaller K (< 0) instead"}),
    [](const auto& info) { return std::string(info.param.name); });

// Called directly, the training step takes no Cosine; build_ivf_model accepts it because it
// normalises the sample and trains under L2. The two refusals differ in kind: a bad metric is
// InvalidInput, a bad item type is Index.
TEST(TrainIvfModel, RefusesCosineAndNonFloatItems) {
  const auto floats = float_lists(clustered_values(16, 4, 2), 4);
  EXPECT_ERROR_CODE(ivf::train_ivf_model(*floats, DistanceType::Cosine, ivf_params(2)),
                    ErrorKind::InvalidInput);
  arrow::Int32Builder ints;
  // 16 integers make four vectors, enough for two partitions, so the refusal comes from the item
  // type and not from the row count.
  ASSERT_TRUE(ints.AppendValues(std::vector<std::int32_t>(16, 1)).ok());
  auto int_lists = std::static_pointer_cast<arrow::FixedSizeListArray>(
      arrow::FixedSizeListArray::FromArrays(ints.Finish().ValueOrDie(), 4).ValueOrDie());
  const auto refused = ivf::train_ivf_model(*int_lists, DistanceType::L2, ivf_params(2));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Index);
  EXPECT_EQ(refused.error().message(), "Unsupported data type");
}

TEST(TrainIvfModel, AnIterationLimitBeyondThirtyTwoBitsStillTrains) {
  // 2^32 has no low bits: truncated, it would run no iteration and give no centroids.
  IvfBuildParams params = ivf_params(2);
  // The test relies on training stopping when it converges: running 2^32 iterations would take far
  // too long.
  params.max_iters = std::uint64_t{1} << 32;
  ASSERT_OK_AND_ASSIGN(auto model, ivf::train_ivf_model(*float_lists(clustered_values(64, 4, 2), 4),
                                                        DistanceType::L2, params));
  EXPECT_EQ(model.num_partitions(), 2u);
}

TEST(TrainIvfModel, SixteenBitVectorsGiveSixteenBitCentroids) {
  const auto floats = float_lists(clustered_values(64, 4, 2), 4);
  // Casts the flat child values, because the lists are then rebuilt around them: 256 half floats
  // in lists of 4 are again 64 vectors.
  auto halves = arrow::compute::Cast(*floats->values(), arrow::float16()).ValueOrDie();
  auto lists = std::static_pointer_cast<arrow::FixedSizeListArray>(
      arrow::FixedSizeListArray::FromArrays(halves, 4).ValueOrDie());
  ASSERT_OK_AND_ASSIGN(auto model, ivf::train_ivf_model(*lists, DistanceType::L2, ivf_params(2)));
  // The centroids keep the item type of the input and are not widened to 32 bits.
  EXPECT_EQ(model.centroids->value_type()->id(), arrow::Type::HALF_FLOAT);
  EXPECT_EQ(model.num_partitions(), 2u);
}

TEST(TrainIvfModel, ADotTrainingDoesNotStopAtItsFirstIteration) {
  // Positive vectors: every dot distance (the negated product) is negative, and so is the loss.
  std::vector<float> values(64 * 4);
  // Values run from 1 to 7, so the product of two rows is at least 4 and its negation at most -4.
  // A convergence test that takes the loss to be positive could be met at once.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0f + static_cast<float>(i % 7);
  // This test has no fixture to clear the log, and lines of an earlier training would otherwise be
  // picked up below.
  platform::testing::LogCapture::instance().take();
  IvfBuildParams params = ivf_params(2);
  params.max_iters = 50;
  ASSERT_OK(ivf::train_ivf_model(*float_lists(values, 4), DistanceType::Dot, params));
  const auto lines = platform::testing::LogCapture::instance().take_messages("KMeans training:");
  // Must stay an ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back(), "KMeans training: converged at iteration 1 / 50, redo=1");
}

// 100 vectors in two groups near (0, 0) and (10, 10), and 20 null rows whose slots hold
// (1000, 1000): a null vector is no data.
std::shared_ptr<arrow::FixedSizeListArray> with_null_rows() {
  std::vector<float> values;
  // The bitmap starts with its bits at zero, which means null, so the loop sets a bit just for the
  // rows that hold data.
  auto validity = arrow::AllocateEmptyBitmap(120).ValueOrDie();
  for (int r = 0; r < 120; ++r) {
    // Rows 5, 11, ... 119 are null, 20 in number and all odd. That leaves 60 rows near (0, 0) and
    // 40 near (10, 10).
    const bool null_row = r % 6 == 5;
    const float base = null_row ? 1000.0f : (r % 2 == 0 ? 0.0f : 10.0f);
    // A small spread keeps the rows of a group apart: row 4 becomes (0.1, 0.4).
    values.push_back(base + static_cast<float>(r % 3) * 0.1f);
    values.push_back(base + static_cast<float>(r % 5) * 0.1f);
    if (!null_row) arrow::bit_util::SetBit(validity->mutable_data(), r);
  }
  // A fixed-size list keeps its slot when the row is null, so the child has 120 * 2 = 240 values.
  // The child has no validity of its own, so code that reads it without the parent's bitmap sees
  // the 1000s as data.
  auto child = std::make_shared<arrow::FloatArray>(240, arrow::Buffer::FromVector(values));
  return std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::float32()), 2), 120, child,
      std::move(validity), 20);
}

TEST(TrainIvfModel, NullVectorsAreLeftOutOfTraining) {
  const auto data = with_null_rows();
  ASSERT_EQ(data->null_count(), 20);
  // Random starts: every run of several must keep clear of the null rows' slots.
  for (int run = 0; run < 3; ++run) {
    ASSERT_OK_AND_ASSIGN(auto model, ivf::train_ivf_model(*data, DistanceType::L2, ivf_params(4)));
    const auto& centroids = static_cast<const arrow::FloatArray&>(*model.centroids->values());
    for (std::int64_t i = 0; i < centroids.length(); ++i) {
      // Valid coordinates go up to 10.4, and so do their means. A centroid that settled on the
      // null slots would be at 1000.
      EXPECT_LT(centroids.Value(i), 100.0f) << "run " << run << ", value " << i;
    }
  }
}

// ---- product quantiser ----

PQBuildParams pq_params(std::uint64_t m) {
  PQBuildParams p;
  p.num_sub_vectors = m;
  p.max_iters = 5;
  return p;
}

TEST_F(Training, PqTrainingLogsItsSteps) {
  ASSERT_OK(pq::build_pq_model(dataset_, "vec", kDim, DistanceType::Cosine, pq_params(2), nullptr));
  const auto lines = info_lines(kPqTarget);
  const std::string seconds = "(0[0-9]|[0-9][0-9.]+)";
  // The size of 65536 is the sample rate of 256 times 256 codewords, while 300 rows are really
  // loaded. Normalising comes after the loading, and the final time is unpadded, so a single digit
  // matches there.
  EXPECT_THAT(
      lines,
      ElementsAre("Start to train PQ code: PQ2, bits=8",
                  "Loading training data for PQ. Sample size: 65536",
                  MatchesRegex("Finished loading training data in " + seconds + " seconds"),
                  "starting to compute partitions for PQ training, sample size: 300",
                  "Normalize training data for PQ training: Cosine",
                  "Start train PQ: params=PQBuildParams {\n    num_sub_vectors: 2,\n    num_bits: "
                  "8,\n    use_opq: false,\n    max_iters: 5,\n    max_opq_iters: 50,\n    "
                  "codebook: None,\n    sample_rate: 256,\n}",
                  MatchesRegex("Trained PQ in: [0-9][0-9.]* seconds")));
}

// Index metric and the metric the quantiser must end up with. They differ for Cosine.
struct CodebookCase {
  const char* name;
  DistanceType index_metric;
  DistanceType quantizer_metric;
};

class GivenCodebook : public Training, public ::testing::WithParamInterface<CodebookCase> {};

TEST_P(GivenCodebook, SkipsSamplingAndTraining) {
  PQBuildParams params = pq_params(2);
  // 256 codewords * 2 sub-vectors * 4 floats = 2048 values, the same as 256 * kDim.
  params.codebook = testing::ivf::floats(std::vector<float>(256 * kDim, 0.5f));
  ASSERT_OK_AND_ASSIGN(
      auto pq, pq::build_pq_model(dataset_, "vec", kDim, GetParam().index_metric, params, nullptr));
  EXPECT_EQ(pq->metric_type(), GetParam().quantizer_metric);
  EXPECT_EQ(pq->num_sub_vectors(), 2u);
  // The loop allows the normalising line and no other, so a line about loading or training fails
  // the test. An empty list passes.
  for (const auto& line : info_lines(kPqTarget)) {
    EXPECT_EQ(line, "Normalize training data for PQ training: Cosine");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenCodebook,
    ::testing::Values(CodebookCase{"L2", DistanceType::L2, DistanceType::L2},
                      CodebookCase{"CosineBecomesL2", DistanceType::Cosine, DistanceType::L2},
                      CodebookCase{"Dot", DistanceType::Dot, DistanceType::Dot}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Training, ACodebookOfIntegersIsRefused) {
  PQBuildParams params = pq_params(2);
  arrow::Int32Builder ints;
  // Has the 2048 values of a valid codebook, so its type is what gets it refused, not its length.
  ASSERT_TRUE(ints.AppendValues(std::vector<std::int32_t>(256 * kDim, 1)).ok());
  params.codebook = ints.Finish().ValueOrDie();
  const auto refused = pq::build_pq_model(dataset_, "vec", kDim, DistanceType::L2, params, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Index);
  EXPECT_EQ(refused.error().message(), "Wrong codebook data type: Int32");
}

struct SecondsCase {
  const char* name;
  std::chrono::nanoseconds elapsed;
  bool pad;
  const char* text;
};

class SecondsText : public ::testing::TestWithParam<SecondsCase> {};

// Padding fills the text to two characters: "3" becomes "03", while "0.25" is long enough and
// stays. A microsecond must be written out as 0.000001 and not as 1e-06.
TEST_P(SecondsText, IsTheShortestFloatWithoutExponent) {
  EXPECT_EQ(utils::seconds_text(GetParam().elapsed, GetParam().pad), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondsText,
    ::testing::Values(SecondsCase{"Zero", std::chrono::nanoseconds(0), true, "00"},
                      SecondsCase{"WholeSeconds", std::chrono::seconds(3), true, "03"},
                      SecondsCase{"Unpadded", std::chrono::seconds(3), false, "3"},
                      SecondsCase{"Fraction", std::chrono::milliseconds(250), true, "0.25"},
                      SecondsCase{"Long", std::chrono::milliseconds(12500), true, "12.5"},
                      SecondsCase{"Tiny", std::chrono::microseconds(1), true, "0.000001"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::index::vector
