// The IVF model: its constructors' refusals, the chain of an IVF_PQ build per distance type (with
// and without a partition range), assignment, residuals and probing.

#include "vrell_index/vector/ivf/ivf.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "platform/testing/assert.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_index/vector/pq/transform.hpp"
#include "vrell_index/vector/residual.hpp"

namespace vrell_index::vector::ivf {
namespace {

using testing::batch_of;
using testing::float_array;
using testing::row_ids;
using testing::u32_array;
using testing::u32_values;
using testing::vector_array;
using vrell_core::error::ErrorKind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Four 2-d centroids at the corners of a square of side 10.
std::shared_ptr<arrow::Array> corners() {
  // A corner's id is its position in this list: 0 is (0, 0), 1 is (10, 0), 2 is (0, 10) and 3 is
  // (10, 10).
  return float_array<arrow::FloatType>({0, 0, 10, 0, 0, 10, 10, 10});
}

// Two sub-vectors of one value each with 8-bit codes need 2 * 256 * 1 codebook floats. The fixed
// seed gives the same codebook on every call, so models built for the same metric encode alike.
pq::ProductQuantizerPtr quantizer(DistanceType metric) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-12, 12);
  std::vector<float> codebook(2 * 256 * 1);
  for (auto& v : codebook) v = dist(rng);
  return pq::ProductQuantizerImpl<arrow::FloatType>::try_new(
             2, 8, 2, float_array<arrow::FloatType>(codebook), metric)
      .value();
}

// A Cosine model gives its quantizer L2, because its chain normalises the vectors first and works
// in L2 from there on. The model itself still reports Cosine.
IvfPtr model(DistanceType metric, std::optional<PartitionRange> range = std::nullopt) {
  const auto pq_metric = metric == DistanceType::Cosine ? DistanceType::L2 : metric;
  return new_ivf_with_pq(corners(), 2, metric, "vec", quantizer(pq_metric), range).value();
}

// Rows 3 and 4 share corner 3 but differ in their residuals: (9, 9) leaves (-1, -1) and (12, 12)
// leaves (2, 2).
std::shared_ptr<arrow::RecordBatch> rows() {
  // Nearest corners: 0, 1, 2, 3, 3.
  return batch_of({{"_rowid", row_ids(5)},
                   {"vec", vector_array<arrow::FloatType>({1, 1, 9, 1, 1, 9, 9, 9, 12, 12}, 2)}});
}

std::vector<std::string> names(const arrow::RecordBatch& batch) {
  std::vector<std::string> out;
  for (const auto& f : batch.schema()->fields()) out.push_back(f->name());
  return out;
}

// dynamic_cast on a pointer yields null for another type, so a mismatch or an empty pointer reads
// as false.
template <typename Step>
bool is(const vector::transform::TransformerPtr& step) {
  return dynamic_cast<const Step*>(step.get()) != nullptr;
}

// Two integers would make one 2-d centroid, so the element type alone causes the first two
// refusals, and the message prefix names the constructor that was called. The last call has float
// centroids, so its dimension of 0 is what fails.
TEST(NewIvf, RefusesCentroidsThatAreNotFloats) {
  const auto ints = std::make_shared<arrow::Int32Array>(
      2, arrow::Buffer::FromVector(std::vector<std::int32_t>{1, 2}));
  auto bare = new_ivf(ints, 2, DistanceType::L2, {});
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().kind(), ErrorKind::Index);
  EXPECT_EQ(bare.error().message(), "new_ivf: centroids is not expected type: Int32");
  auto with_pq = new_ivf_with_pq(ints, 2, DistanceType::L2, "vec", quantizer(DistanceType::L2));
  ASSERT_FALSE(with_pq.has_value());
  EXPECT_EQ(with_pq.error().message(), "new_ivf_with_pq: centroids is not expected type: Int32");
  bare = new_ivf(corners(), 0, DistanceType::L2, {});
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().message(), "new_ivf: dimension must be at least 1");
}

// The range is half-open: {1, 3} admits ids 1 and 2, so of the rows with ids 0, 1, 2, 3, 3 the
// list in kept holds rows 1 and 2. residual says whether a residual step is expected before
// encoding.
struct ChainCase {
  const char* name;
  DistanceType metric;
  std::optional<PartitionRange> range;
  std::vector<std::uint64_t> kept;
  bool residual;
};

class IvfPqChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(IvfPqChain, EndsWithIdsAndCodes) {
  const auto& c = GetParam();
  const auto ivf = model(c.metric, c.range);
  const auto& impl = static_cast<const IvfImpl<arrow::FloatType>&>(*ivf);
  EXPECT_EQ(ivf->metric_type(), c.metric);
  EXPECT_EQ(impl.ivf_transform()->metric_type(),
            c.metric == DistanceType::Cosine ? DistanceType::L2 : c.metric);
  // normalise?, assign, filter?, residual?, encode
  const auto& chain = impl.transforms();
  // i moves on past the optional steps a case has, so later positions shift with it: L2 without a
  // range has three steps, Cosine with a range has five. Comparing i with the chain's size at the
  // end rules out extra steps.
  std::size_t i = 0;
  if (c.metric == DistanceType::Cosine) {
    EXPECT_TRUE(is<vector::transform::NormalizeTransformer>(chain[i++]));
  }
  EXPECT_EQ(chain[i++].get(), impl.ivf_transform().get());
  if (c.range) { EXPECT_TRUE(is<transform::PartitionFilter>(chain[i++])); }
  if (c.residual) { EXPECT_TRUE(is<residual::ResidualTransform<arrow::FloatType>>(chain[i++])); }
  EXPECT_TRUE(is<pq::transform::PQTransformer>(chain[i++]));
  EXPECT_EQ(i, chain.size());

  const auto batch = rows();
  ASSERT_OK_AND_ASSIGN(auto out, ivf->transform(*batch));
  // Encoding removes the vector column and puts the codes last, while the partition id stays. The
  // cases that keep no rows expect the same three columns, so an empty result still has the full
  // schema.
  EXPECT_EQ(names(*out), (std::vector<std::string>{"_rowid", "__ivf_part_id", "__pq_code"}));
  EXPECT_EQ(testing::u64_values(*out->column(0)), c.kept);
  EXPECT_EQ(names(*batch), (std::vector<std::string>{"_rowid", "vec"})) << "input untouched";
}

// Dot assigns by the largest product: (1, 1) gives 0, 10, 10 and 20 against the four corners, and
// as all coordinates are positive, corner 3 wins every row. The range {0, 1} holds just id 0, so
// nothing is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, IvfPqChain,
    ::testing::Values(
        ChainCase{"L2", DistanceType::L2, std::nullopt, {0, 1, 2, 3, 4}, true},
        ChainCase{"L2WithRange", DistanceType::L2, PartitionRange{1, 3}, {1, 2}, true},
        ChainCase{"Cosine", DistanceType::Cosine, std::nullopt, {0, 1, 2, 3, 4}, true},
        // Normalised first, every vector lies nearest corner 0.
        ChainCase{"CosineWithRange", DistanceType::Cosine, PartitionRange{1, 4}, {}, true},
        ChainCase{"Dot", DistanceType::Dot, std::nullopt, {0, 1, 2, 3, 4}, false},
        ChainCase{"DotWithRange", DistanceType::Dot, PartitionRange{0, 1}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Recomputes the codes outside the chain: ids, then residuals, then codes under L2, but the input
// vectors directly under Dot. The quantizer comes from the model's own last step, so both sides
// use one codebook.
TEST(IvfPq, EncodesResidualsUnderL2AndRawVectorsUnderDot) {
  const auto batch = rows();
  const auto& vectors = static_cast<const arrow::FixedSizeListArray&>(*batch->column(1));
  for (const auto metric : {DistanceType::L2, DistanceType::Dot}) {
    const auto ivf = model(metric);
    ASSERT_OK_AND_ASSIGN(auto out, ivf->transform(*batch));
    const auto& step = static_cast<const pq::transform::PQTransformer&>(
        *static_cast<const IvfImpl<arrow::FloatType>&>(*ivf).transforms().back());
    std::shared_ptr<arrow::FixedSizeListArray> encoded;
    if (metric == DistanceType::L2) {
      ASSERT_OK_AND_ASSIGN(auto ids, ivf->compute_partitions(vectors));
      ASSERT_OK_AND_ASSIGN(auto residuals, ivf->compute_residual(vectors, ids.get()));
      ASSERT_OK_AND_ASSIGN(encoded, step.quantizer()->transform(*residuals));
    } else {
      ASSERT_OK_AND_ASSIGN(encoded, step.quantizer()->transform(vectors));
    }
    EXPECT_TRUE(out->column(2)->Equals(*encoded)) << vrell_linalg::distance::debug(metric);
  }
}

// A distance to (NaN, 2) is NaN and never compares as smaller, so row 1 gets no partition. It must
// go before the residual step, which needs a centroid to subtract.
TEST(IvfPq, ARowNoCentroidCanTakeIsLeftOutBeforeEncoding) {
  const auto batch = batch_of(
      {{"_rowid", row_ids(3)}, {"vec", vector_array<arrow::FloatType>({1, 1, kNaN, 2, 9, 9}, 2)}});
  ASSERT_OK_AND_ASSIGN(auto out, model(DistanceType::L2)->transform(*batch));
  EXPECT_EQ(testing::u64_values(*out->column(0)), (std::vector<std::uint64_t>{0, 2}));
}

// A residual is the vector minus its centroid: (8, 1) goes to corner 1 at (10, 0) and leaves (-2,
// 1). Without ids, compute_residual finds the partitions itself. The explicit id 2 gives row 0
// (10, 10) - (0, 10) = (10, 0), although corner 3 is nearer.
TEST(Ivf, ComputesPartitionsAndResiduals) {
  ASSERT_OK_AND_ASSIGN(auto ivf, new_ivf(corners(), 2, DistanceType::L2, {}));
  EXPECT_EQ(ivf->num_partitions(), 4u);
  EXPECT_EQ(ivf->dimension(), 2u);
  const auto vectors = vector_array<arrow::FloatType>({10, 10, 1, 2, 8, 1}, 2);
  ASSERT_OK_AND_ASSIGN(auto ids, ivf->compute_partitions(*vectors));
  EXPECT_EQ(u32_values(*ids), (std::vector<std::uint32_t>{3, 0, 1}));
  ASSERT_OK_AND_ASSIGN(auto computed, ivf->compute_residual(*vectors));
  EXPECT_EQ(testing::flat_values<arrow::FloatType>(*computed),
            (std::vector<float>{0, 0, 1, 2, -2, 1}));
  // Explicit ids, fewer than the rows: one residual per id.
  ASSERT_OK_AND_ASSIGN(auto given, ivf->compute_residual(*vectors, u32_array({2}).get()));
  EXPECT_EQ(testing::flat_values<arrow::FloatType>(*given), (std::vector<float>{10, 0}));
  // A bare model's chain is empty: the batch comes back unchanged.
  ASSERT_OK_AND_ASSIGN(auto same, ivf->transform(*rows()));
  EXPECT_TRUE(same->Equals(*rows()));
}

// Data must have the centroids' float type; it is refused, not converted. Explicit ids must lie
// below the number of centroids, so with four corners 3 is the last valid id.
TEST(Ivf, RefusesDataOfAnotherFloatType) {
  ASSERT_OK_AND_ASSIGN(auto ivf, new_ivf(corners(), 2, DistanceType::L2, {}));
  const auto wide = vector_array<arrow::DoubleType>({1, 2}, 2);
  auto ids = ivf->compute_partitions(*wide);
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().message(),
            "Ivf::compute_partitions: data is not expected type: float32 got Float64");
  auto residual = ivf->compute_residual(*wide);
  ASSERT_FALSE(residual.has_value());
  EXPECT_EQ(residual.error().message(),
            "Ivf::compute_residual: original is not expected type: float32 got Float64");
  residual =
      ivf->compute_residual(*vector_array<arrow::FloatType>({1, 2}, 2), u32_array({4}).get());
  ASSERT_FALSE(residual.has_value());
  EXPECT_EQ(
      residual.error().message(),
      "Ivf::compute_residual: partition id 4 of row 0 is not below the number of centroids 4");
}

// The squared distances from (9, 2) to corners 0 to 3 are 85, 5, 145 and 65, hence the order 1, 3,
// 0, 2. Asking for 9 partitions gives the four there are. Under Dot, (1, 2) has the products 0,
// 10, 20 and 30.
TEST(Ivf, FindsTheNearestPartitionsFirst) {
  ASSERT_OK_AND_ASSIGN(auto ivf, new_ivf(corners(), 2, DistanceType::L2, {}));
  ASSERT_OK_AND_ASSIGN(auto two, ivf->find_partitions(*float_array<arrow::FloatType>({9, 2}), 2));
  EXPECT_EQ(u32_values(*two), (std::vector<std::uint32_t>{1, 3}));
  ASSERT_OK_AND_ASSIGN(auto all, ivf->find_partitions(*float_array<arrow::FloatType>({9, 2}), 9));
  EXPECT_EQ(u32_values(*all), (std::vector<std::uint32_t>{1, 3, 0, 2}));
  // Dot: the largest product first.
  ASSERT_OK_AND_ASSIGN(auto dot, new_ivf(corners(), 2, DistanceType::Dot, {}));
  ASSERT_OK_AND_ASSIGN(auto by_dot,
                       dot->find_partitions(*float_array<arrow::FloatType>({1, 2}), 1));
  EXPECT_EQ(u32_values(*by_dot), std::vector<std::uint32_t>{3});
}

// From (4, 0) the squared distances are 9 and 1, so id 1 leads. A query scaled to unit length
// would be (1, 0), equal to the first centroid, and the order would flip.
TEST(Ivf, ACosineModelRanksByL2WithoutNormalising) {
  ASSERT_OK_AND_ASSIGN(
      auto ivf, new_ivf(float_array<arrow::FloatType>({1, 0, 5, 0}), 2, DistanceType::Cosine, {}));
  // Both centroids point the same way; the query as given is nearer the second.
  ASSERT_OK_AND_ASSIGN(auto ids, ivf->find_partitions(*float_array<arrow::FloatType>({4, 0}), 2));
  EXPECT_EQ(u32_values(*ids), (std::vector<std::uint32_t>{1, 0}));
}

// The kinds differ because the length is refused in KMeans, as an Arrow error, and the float type
// in Ivf, as an Index error. The double query has the right length, so its type is the sole
// reason.
TEST(Ivf, RefusesAQueryOfAnotherTypeOrLength) {
  ASSERT_OK_AND_ASSIGN(auto ivf, new_ivf(corners(), 2, DistanceType::L2, {}));
  auto ids = ivf->find_partitions(*float_array<arrow::FloatType>({1, 2, 3}), 1);
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().kind(), ErrorKind::Arrow);
  EXPECT_EQ(ids.error().message(),
            "Invalid argument error: KMeans::find_partitions: query dimension mismatch: 3 != 2");
  ids = ivf->find_partitions(*float_array<arrow::DoubleType>({1, 2}), 1);
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().kind(), ErrorKind::Index);
  EXPECT_EQ(ids.error().message(),
            "Ivf::find_partition: query is not expected type: float32 got Float64");
}

// Slice(2) skips the two values of 99, so the count must come from the slice: four values make two
// centroids, (0, 0) and (4, 4). From (3, 3) the squared distances are 18 and 2, which gives id 1.
TEST(Ivf, SixteenBitCentroidsFromASlicedArray) {
  using H = arrow::HalfFloatType;
  const auto half = [](float v) { return vrell_arrow::floats::f16_from_f32(v); };
  const auto centroids =
      float_array<H>({half(99), half(99), half(0), half(0), half(4), half(4)})->Slice(2);
  ASSERT_OK_AND_ASSIGN(auto ivf, new_ivf(centroids, 2, DistanceType::L2, {}));
  EXPECT_EQ(ivf->num_partitions(), 2u);
  ASSERT_OK_AND_ASSIGN(auto ids, ivf->compute_partitions(*vector_array<H>({half(3), half(3)}, 2)));
  EXPECT_EQ(u32_values(*ids), std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace vrell_index::vector::ivf
