// Training a quantiser (layout, row counts, float types, refusals, the window's order and
// failures) and its stored form (from_proto cases, the round trip).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell_index/pb.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_index/vector/pq/builder.hpp"
#include "vrell_index/vector/pq/builder_internal.hpp"
#include "vrell_index/vector/pq/utils.hpp"

namespace vrell_index::vector::pq::builder {
namespace {

using testing::float_array;
using testing::vector_array;
using vrell_core::Error;
using vrell_core::error::ErrorKind;
using F = arrow::FloatType;

// `rows` distinct vectors: row r holds r + j / 1000 at position j.
std::vector<float> distinct_rows(std::size_t rows, std::size_t dim) {
  // Within a row the values spread by less than 1 as long as dim is at most 1000, so rows never
  // overlap: with dim 384, row 5 runs from 5.000 to 5.383.
  std::vector<float> v(rows * dim);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < dim; ++j) v[r * dim + j] = float(r) + float(j) / 1000.0f;
  }
  return v;
}

// Leaves num_bits at its default of 8, which means 256 centroids for each sub-vector.
PQBuildParams params(std::uint64_t m, std::uint64_t max_iters = 3) {
  PQBuildParams p;
  p.num_sub_vectors = m;
  p.max_iters = max_iters;
  return p;
}

// T has to be the float type of the trained data, because the downcast gives null for any other.
// The reference points into the quantizer, so the caller must keep `pq` alive while using it.
template <typename T = F>
const ProductQuantizerImpl<T>& impl(const ProductQuantizerPtr& pq) {
  const auto* typed = pq->as_any().downcast<ProductQuantizerImpl<T>>();
  EXPECT_NE(typed, nullptr);
  return *typed;
}

TEST(PQBuild, TrainsEveryPositionIntoItsBlock) {
  // With exactly 256 distinct rows every row is a cluster of its own, so block j holds the
  // rows' sub-vectors j in some order.
  constexpr std::size_t kDim = 384;
  const auto data = distinct_rows(256, kDim);
  // Dimension 384 in 24 sub-vectors makes each 16 values wide, so the codebook holds 24 * 256 * 16
  // = 98304 values.
  ASSERT_OK_AND_ASSIGN(auto pq, params(24).build(*vector_array<F>(data, kDim), DistanceType::L2));
  EXPECT_EQ(pq->num_sub_vectors(), 24u);
  EXPECT_EQ(pq->dimension(), kDim);
  EXPECT_EQ(pq->num_bits(), 8u);
  const auto& codebook = *impl(pq).codebook();
  ASSERT_EQ(codebook.length(), 98304);
  const std::span<const float> book(codebook.raw_values(), 98304);
  const auto last = utils::get_sub_vector_centroids<float>(book, kDim, 8, 24, 23);
  // Blocks are stored one position after another, each 256 * 16 = 4096 values long, so block 23
  // starts at 23 * 4096 = 94208.
  EXPECT_EQ(last.data() - book.data(), 94208);
  // Training may number the centroids in any order, so the values are compared as sets. Exact
  // float equality holds because the mean of a single row is that row.
  std::set<float> firsts, expected;
  for (std::size_t c = 0; c < 256; ++c) firsts.insert(last[c * 16]);
  // The first value of sub-vector 23 is at position 23 * 16 = 368 of its row, so row r contributes
  // about r + 0.368.
  for (std::size_t r = 0; r < 256; ++r) expected.insert(data[r * kDim + 23 * 16]);
  EXPECT_EQ(firsts, expected);
}

TEST(PQBuild, KRowsTrainAndOneFewerFailsWithTheFirstPositionsText) {
  constexpr std::size_t kDim = 8;
  // Eight bits give 256 centroids and each needs a row, so 256 rows are the smallest input that
  // trains.
  ASSERT_OK(params(2).build(*vector_array<F>(distinct_rows(256, kDim), kDim), DistanceType::L2));
  const auto short_of_one =
      params(2).build(*vector_array<F>(distinct_rows(255, kDim), kDim), DistanceType::L2);
  ASSERT_FALSE(short_of_one.has_value());
  EXPECT_EQ(short_of_one.error().kind(), ErrorKind::Index);
  EXPECT_EQ(short_of_one.error().message(),
            "KMeans: can not train 256 centroids with 255 vectors, choose a smaller K (< 255) "
            "instead");
  // An array without rows gets the same refusal with a count of 0, not a separate one.
  const auto none = params(2).build(*vector_array<F>({}, kDim), DistanceType::L2);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "KMeans: can not train 256 centroids with 0 vectors, choose a smaller K (< 0) instead");
}

TEST(PQBuild, LeavesNullVectorsOut) {
  constexpr std::size_t kDim = 4;
  // Of the 266 rows, the ten at 0, 20, ..., 180 become null, which leaves exactly the 256 that
  // training needs.
  auto data = distinct_rows(266, kDim);
  std::vector<bool> valid(266, true);
  for (std::size_t r = 0; r < 10; ++r) {
    valid[r * 20] = false;
    data[r * 20 * kDim] = 1e9f;  // a slot no centroid may come from
  }
  ASSERT_OK_AND_ASSIGN(auto pq,
                       params(2).build(*vector_array<F>(data, kDim, valid), DistanceType::L2));
  const auto& codebook = *impl(pq).codebook();
  // Real values stay below 266. A single null slot would show even when averaged over all rows,
  // since 1e9 / 266 is still about 3.8 million.
  EXPECT_LT(*std::max_element(codebook.raw_values(), codebook.raw_values() + codebook.length()),
            1e6f);
  // Row 1 is not among the ten nulls above, so this takes one more row away. The count in the
  // error is of valid rows, not of the array's length.
  valid[1] = false;  // 255 valid rows left
  const auto short_of_one = params(2).build(*vector_array<F>(data, kDim, valid), DistanceType::L2);
  ASSERT_FALSE(short_of_one.has_value());
  EXPECT_NE(short_of_one.error().message().find("with 255 vectors"), std::string::npos);
}

TEST(PQBuild, TheValuesPastTheLastWholeSubVectorTakeNoPart) {
  // d = 10, m = 3: w = 3, the tenth value of every row belongs to no sub-vector.
  auto data = distinct_rows(256, 10);
  // Sub-vectors cover positions 0 to 8. The huge value at position 9 would push a centroid past
  // the limit below if it were read.
  for (std::size_t r = 0; r < 256; ++r) data[r * 10 + 9] = 1e9f;
  ASSERT_OK_AND_ASSIGN(auto pq, params(3).build(*vector_array<F>(data, 10), DistanceType::L2));
  const auto& codebook = *impl(pq).codebook();
  // Three positions of 256 centroids, 3 values each: 2304 values, not the 2560 that the full
  // dimension of 10 would give.
  EXPECT_EQ(codebook.length(), 3 * 256 * 3);
  EXPECT_LT(*std::max_element(codebook.raw_values(), codebook.raw_values() + codebook.length()),
            1e6f);
}

TEST(PQBuild, SixteenAndSixtyFourBitDataGiveCodebooksOfTheirType) {
  std::vector<std::uint16_t> halves;
  std::vector<double> doubles;
  for (const float v : distinct_rows(256, 4)) {
    // Divided by 16, the values stay below 16, where half precision has steps of at most 1/128.
    // Neighbouring rows are 1/16 apart, so all 256 remain distinct after rounding.
    halves.push_back(vrell_arrow::floats::f16_from_f32(v / 16.0f));
    doubles.push_back(v);
  }
  ASSERT_OK_AND_ASSIGN(
      auto h, params(2).build(*vector_array<arrow::HalfFloatType>(halves, 4), DistanceType::L2));
  // Two sub-vectors of 256 centroids with 2 values each.
  EXPECT_EQ(impl<arrow::HalfFloatType>(h).codebook()->length(), 1024);
  ASSERT_OK_AND_ASSIGN(
      auto d, params(2).build(*vector_array<arrow::DoubleType>(doubles, 4), DistanceType::Dot));
  EXPECT_EQ(impl<arrow::DoubleType>(d).codebook()->length(), 1024);
  EXPECT_EQ(d->metric_type(), DistanceType::Dot);
}

TEST(PQBuild, OpqSettingsChangeNothing) {
  const auto data = vector_array<F>(distinct_rows(256, 4), 4);
  PQBuildParams opq = params(2);
  opq.use_opq = true;
  opq.max_opq_iters = 7;
  ASSERT_OK_AND_ASSIGN(auto plain, params(2).build(*data, DistanceType::L2));
  ASSERT_OK_AND_ASSIGN(auto with_opq, opq.build(*data, DistanceType::L2));
  // Two trainings may order their centroids differently, so only the sorted values are comparable.
  // With 256 distinct rows they are fixed: each row is its own centroid.
  const auto sorted = [](const ProductQuantizerPtr& pq) {
    const auto& book = *impl(pq).codebook();
    std::vector<float> v(book.raw_values(), book.raw_values() + book.length());
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(plain), sorted(with_opq));
  EXPECT_EQ(opq.debug(),
            "PQBuildParams { num_sub_vectors: 2, num_bits: 8, use_opq: true, max_iters: 3, "
            "max_opq_iters: 7, codebook: None, sample_rate: 256 }");
}

// One input that build must refuse, with the kind and the whole text of the error.
struct BuildRefusal {
  const char* name;
  PQBuildParams params;
  std::shared_ptr<arrow::Array> data;
  DistanceType metric;
  ErrorKind kind;
  const char* text;
};

class PQBuildRefusal : public ::testing::TestWithParam<BuildRefusal> {};

// If a check were missing, the single row of few() would reach training and fail there with the
// KMeans text instead, so the message comparison also proves the order.
TEST_P(PQBuildRefusal, ComesBeforeAnyTraining) {
  const auto& c = GetParam();
  const auto result = c.params.build(*c.data, c.metric);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind);
  EXPECT_EQ(result.error().message(), c.text);
}

// For cases that need a bit count other than the default.
PQBuildParams with(std::uint64_t m, std::uint64_t bits, std::uint64_t iters) {
  PQBuildParams p = params(m, iters);
  p.num_bits = bits;
  return p;
}

// Too few rows to train: any refusal seen is one made before training.
std::shared_ptr<arrow::Array> few() { return vector_array<F>({1, 2, 3, 4}, 4); }

// Sub-vector counts 0 and 5 lie just outside the accepted range of 1 to 4 for dimension 4. Bad
// parameter values give InvalidInput, while an unsupported metric or data type gives Index.
INSTANTIATE_TEST_SUITE_P(
    Cases, PQBuildRefusal,
    ::testing::Values(
        BuildRefusal{"Cosine", params(2), few(), DistanceType::Cosine, ErrorKind::Index,
                     "PQ code does not support cosine"},
        BuildRefusal{"FourBits", with(2, 4, 3), few(), DistanceType::L2, ErrorKind::InvalidInput,
                     "PQ builder: num_bits must be 8, got 4"},
        BuildRefusal{"NoSubVectors", params(0), few(), DistanceType::L2, ErrorKind::InvalidInput,
                     "PQ builder: num_sub_vectors must be between 1 and the dimension 4, got 0"},
        BuildRefusal{"MoreSubVectorsThanValues", params(5), few(), DistanceType::L2,
                     ErrorKind::InvalidInput,
                     "PQ builder: num_sub_vectors must be between 1 and the dimension 4, got 5"},
        BuildRefusal{"NoIterations", params(2, 0), few(), DistanceType::L2, ErrorKind::InvalidInput,
                     "PQ builder: max_iters must be at least 1"},
        BuildRefusal{"NotAList", params(2), float_array<F>({1, 2}), DistanceType::L2,
                     ErrorKind::Index, "PQ builder: input is not a FixedSizeList: Float32"},
        BuildRefusal{"IntegerLists", params(2),
                     std::make_shared<arrow::FixedSizeListArray>(
                         arrow::fixed_size_list(arrow::int32(), 2), 1,
                         std::make_shared<arrow::Int32Array>(
                             2, arrow::Buffer::FromVector(std::vector<std::int32_t>{1, 2}))),
                     DistanceType::L2, ErrorKind::Index,
                     "PQ builder: unsupported data type: Int32"}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls build_from_matrix directly, because an Arrow list passed to build has no way to ask for a
// transposed view.
TEST(PQBuild, RefusesATransposedMatrix) {
  const vrell_linalg::matrix::MatrixView<F> transposed(float_array<F>({1, 2, 3, 4}), 2,
                                                       /*transpose=*/true);
  const auto result = params(1).build_from_matrix<F>(transposed, DistanceType::L2);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(result.error().message(), "PQ builder: the training matrix must not be transposed");
}

// A job whose positions take longer the earlier they are, recording how many run at once.
struct SlowFirstJobs {
  // The counters are atomic because several positions run this object's call operator at the same
  // time.
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  // Positions that return an error once their sleep is over. The set is read without a lock, so it
  // has to be filled before training starts.
  std::set<std::size_t> fail;

  vrell_core::Result<internal::Centroids<F>> operator()(std::size_t position, std::size_t count) {
    const int now = ++running;
    // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, and the loop ends
    // as soon as another thread has recorded a value at least as high.
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // With 12 positions, position 0 sleeps 24 ms and position 11 only 2 ms, so within a window
    // later positions tend to finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - position)));
    --running;
    if (fail.contains(position)) {
      return std::unexpected(Error::index("position " + std::to_string(position)));
    }
    // Three copies of the position number, so every value in the joined codebook tells which job
    // wrote it.
    return vrell_linalg::vectors::array_from<F>(std::vector<float>(3, float(position)));
  }
};

TEST(TrainingWindow, KeepsPositionOrderWhenLaterPositionsFinishFirst) {
  constexpr std::size_t kPositions = 12;
  SlowFirstJobs jobs;
  const internal::PositionJob<F> job = [&](std::size_t p) { return jobs(p, kPositions); };
  // Twelve positions, at most four at once, and 12 * 3 = 36 values in the joined codebook.
  ASSERT_OK_AND_ASSIGN(auto codebook, internal::train_positions<F>(kPositions, 4, 36, job));
  std::vector<float> expected;
  for (std::size_t p = 0; p < kPositions; ++p) expected.insert(expected.end(), 3, float(p));
  EXPECT_EQ(std::vector<float>(codebook->raw_values(), codebook->raw_values() + 36), expected);
  // How many jobs really overlap depends on the scheduler, so only the upper limit can be checked.
  EXPECT_LE(jobs.most.load(), 4);
}

TEST(TrainingWindow, TheFirstFailingPositionIsTheError) {
  SlowFirstJobs jobs;
  // Position 2 sleeps 16 ms and position 3 only 14 ms, so 3 may well fail first. The reported
  // error must still be that of the lowest position, not of the earliest failure.
  jobs.fail = {2, 3};
  std::atomic<std::size_t> started = 0;
  const internal::PositionJob<F> job = [&](std::size_t p) {
    ++started;
    return jobs(p, 10);
  };
  const auto result = internal::train_positions<F>(10, 2, 30, job);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "position 2");
  EXPECT_LT(started.load(), 10u) << "positions past the window never start";
}

// The message comes from a function, so it is built when the test runs and not while the suite is
// being registered. For accepted cases `kind` is never looked at.
struct FromProtoCase {
  const char* name;
  std::function<pb::Pq()> proto;
  DistanceType metric;
  ErrorKind kind;
  const char* text;  // empty: accepted
};

// The older stored form, with the codebook as a plain list of 32-bit floats. The value count is
// independent of m and dim so that a case can make it too short; a complete codebook needs 256 *
// dim values.
pb::Pq legacy(std::uint32_t m, std::uint32_t dim, std::size_t values) {
  pb::Pq proto;
  proto.num_bits = 8;
  proto.num_sub_vectors = m;
  proto.dimension = dim;
  proto.codebook.assign(values, 0.5f);
  return proto;
}

// The newer form: the float list stays empty and a tensor carries the codebook, 256 rows by the
// dimension of 4. The element size has to match the data type, for example 2 bytes for type 1 and
// 8 for type 3.
pb::Pq with_tensor(std::int32_t data_type, std::size_t element_bytes) {
  pb::Pq proto = legacy(2, 4, 0);
  pb::Tensor tensor;
  tensor.data_type = data_type;
  tensor.shape = {256, 4};
  tensor.data = std::vector<std::uint8_t>(256 * 4 * element_bytes, 0);
  proto.codebook_tensor = std::move(tensor);
  return proto;
}

class FromProto : public ::testing::TestWithParam<FromProtoCase> {};

TEST_P(FromProto, RebuildsOrRefusesTheStoredQuantizer) {
  const auto& c = GetParam();
  const auto result = from_proto(c.proto(), c.metric);
  // An empty text marks a case that must be accepted, so there is no error to compare.
  if (std::string_view(c.text).empty()) {
    ASSERT_OK(result);
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind);
  EXPECT_EQ(result.error().message(), c.text);
}

// Uint8 converts as a tensor but is no float type, so here the quantizer refuses it. DimensionZero
// also breaks the sub-vector range, and its text shows that the dimension is checked first. A
// wrong bit count gives Index here, where the builder gives InvalidInput.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromProto,
    ::testing::Values(
        FromProtoCase{"Legacy", [] { return legacy(2, 4, 1024); }, DistanceType::L2,
                      ErrorKind::Index, ""},
        FromProtoCase{"Float16Tensor", [] { return with_tensor(1, 2); }, DistanceType::L2,
                      ErrorKind::Index, ""},
        FromProtoCase{"Float64Tensor", [] { return with_tensor(3, 8); }, DistanceType::Dot,
                      ErrorKind::Index, ""},
        FromProtoCase{"Uint8Tensor", [] { return with_tensor(4, 1); }, DistanceType::L2,
                      ErrorKind::Index, "PQ builder: unsupported data type: 4"},
        FromProtoCase{"FourBits",
                      [] {
                        auto p = legacy(2, 4, 1024);
                        p.num_bits = 4;
                        return p;
                      },
                      DistanceType::L2, ErrorKind::Index,
                      "PQ builder: num_bits 4 is not supported, only 8"},
        FromProtoCase{"DimensionZero", [] { return legacy(1, 0, 1024); }, DistanceType::L2,
                      ErrorKind::Index, "Product quantizer: dimension must be at least 1, got 0"},
        FromProtoCase{"NoSubVectors", [] { return legacy(0, 4, 1024); }, DistanceType::L2,
                      ErrorKind::Index,
                      "Product quantizer: num_sub_vectors 0 is not between 1 and the dimension 4"},
        FromProtoCase{"MoreSubVectorsThanValues", [] { return legacy(8, 4, 1024); },
                      DistanceType::L2, ErrorKind::Index,
                      "Product quantizer: num_sub_vectors 8 is not between 1 and the dimension 4"},
        FromProtoCase{"ShortLegacyCodebook", [] { return legacy(2, 4, 1000); }, DistanceType::L2,
                      ErrorKind::Index,
                      "Product quantizer: the codebook holds 1000 values, fewer than the 1024 of "
                      "256 centroids of 2 sub-vectors of 2 values"},
        FromProtoCase{"ShortTensor",
                      [] {
                        auto p = with_tensor(2, 4);
                        // Only the shape shrinks; the data still holds all 1024 floats. The count
                        // of 512 in the text therefore comes from the shape, 128 * 4, and not from
                        // the bytes.
                        p.codebook_tensor->shape = {128, 4};
                        return p;
                      },
                      DistanceType::L2, ErrorKind::Index,
                      "Product quantizer: the codebook holds 512 values, fewer than the 1024 of "
                      "256 centroids of 2 sub-vectors of 2 values"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cosine is accepted when a stored quantizer is loaded, and L2 takes its place, whereas training
// with Cosine is refused. The element type follows the stored form: the float list gives 32 bits,
// a tensor gives its own type.
TEST(FromProto, ALegacyCosineMessageGivesA32BitL2Quantizer) {
  ASSERT_OK_AND_ASSIGN(auto pq, from_proto(legacy(2, 4, 1024), DistanceType::Cosine));
  EXPECT_EQ(pq->metric_type(), DistanceType::L2);
  EXPECT_NE(pq->as_any().downcast<ProductQuantizerImpl<F>>(), nullptr);
  ASSERT_OK_AND_ASSIGN(auto half, from_proto(with_tensor(1, 2), DistanceType::L2));
  EXPECT_NE(half->as_any().downcast<ProductQuantizerImpl<arrow::HalfFloatType>>(), nullptr);
}

TEST(ToProto, RoundTripsTheCodebookBytes) {
  // Three sub-vectors, 256 centroids, 2 values each: 1536 doubles for dimension 6.
  std::vector<double> values(3 * 256 * 2);
  // The fixed seed gives the same values on each run of a given build.
  std::mt19937 rng(3);
  std::normal_distribution<double> dist;
  for (auto& v : values) v = dist(rng);
  ASSERT_OK_AND_ASSIGN(auto pq,
                       ProductQuantizerImpl<arrow::DoubleType>::try_new(
                           3, 8, 6, float_array<arrow::DoubleType>(values), DistanceType::Dot));
  ASSERT_OK_AND_ASSIGN(auto proto, to_proto(*pq));
  // Writing uses only the tensor; the plain float list could not hold doubles without losing bits.
  EXPECT_TRUE(proto.codebook.empty());
  ASSERT_TRUE(proto.codebook_tensor.has_value());
  EXPECT_EQ(proto.codebook_tensor->shape, (std::vector<std::uint32_t>{256, 6}));
  // Going through the wire bytes also covers the nested tensor's encoding, which passing the
  // message straight to from_proto would skip.
  ASSERT_OK_AND_ASSIGN(auto decoded, pb::proto::decode<pb::Pq>(pb::proto::encode(proto)));
  ASSERT_OK_AND_ASSIGN(auto back, from_proto(decoded, DistanceType::Dot));
  const auto* typed = back->as_any().downcast<ProductQuantizerImpl<arrow::DoubleType>>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->num_bits(), 8u);
  EXPECT_EQ(typed->num_sub_vectors(), 3u);
  EXPECT_EQ(typed->dimension(), 6u);
  // Compares bit patterns, which is stricter than comparing values: a changed zero sign or a
  // conversion through 32 bits would show.
  EXPECT_EQ(std::memcmp(typed->codebook()->raw_values(), values.data(), values.size() * 8), 0);
}

}  // namespace
}  // namespace vrell_index::vector::pq::builder
