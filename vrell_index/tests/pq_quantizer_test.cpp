// The product quantiser: encoding (the layout fixture, ties, NaN, refusals, concurrent calls),
// distance tables and their sums in the stated order, the codebook as lists, and PQTransformer.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_index/vector/pq/distance.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_index/vector/pq/transform.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"

namespace vrell_index::vector::pq {
namespace {

using testing::batch_of;
using testing::float_array;
using testing::row_ids;
using testing::vector_array;
using vrell_core::error::ErrorKind;
using F = arrow::FloatType;
using Quantizer = std::shared_ptr<const ProductQuantizerImpl<F>>;

// A quiet NaN, so computing with it raises no floating-point exception. The cases below put it in
// one sub-vector to show that a distance which cannot be ordered is refused rather than turned
// into a code.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Centroid j of sub-vector i is (i × 256 + j) repeated over the width of 2.
Quantizer layout_fixture(DistanceType metric = DistanceType::L2) {
  // The codebook ends up with 2 × 256 × 2 = 1024 values. Block 0 holds centroids 0 to 255 and
  // block 1 holds 256 to 511, so an expected code can be read straight off the input: 300 in block
  // 1 is code 300 - 256 = 44.
  std::vector<float> codebook;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 256; ++j) codebook.insert(codebook.end(), 2, float(i * 256 + j));
  }
  return ProductQuantizerImpl<F>::try_new(2, 8, 4, float_array<F>(codebook), metric).value();
}

// A fixed seed makes the values the same on each call within a run. The tests derive their
// expectations from these values at run time, so they do not depend on which numbers a standard
// library's distribution yields.
std::vector<float> random_values(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

// The codebook size uses the whole-number width d / m. For m = 3 and d = 10 the width is 3, which
// gives 3 × 256 × 3 = 2304 values; the codebook-as-lists test relies on that uneven case being
// accepted here.
Quantizer random_quantizer(std::size_t m, std::size_t d, DistanceType metric, std::uint32_t seed) {
  return ProductQuantizerImpl<F>::try_new(
             m, 8, d, float_array<F>(random_values(m * 256 * (d / m), seed)), metric)
      .value();
}

// Reads the child array whole. values() does not apply a list array's own offset, so this gives
// the right bytes for unsliced codes; for a sliced array it would also return the codes outside
// the slice.
std::vector<std::uint8_t> code_bytes(const arrow::FixedSizeListArray& codes) {
  const auto& bytes = static_cast<const arrow::UInt8Array&>(*codes.values());
  return {bytes.raw_values(), bytes.raw_values() + bytes.length()};
}

TEST(ProductQuantizer, EncodesToTheNearestCentroidOfEachBlock) {
  const auto pq = layout_fixture();
  // Two rows of two blocks: row 0 matches centroid 0 in both blocks, and row 1 gives 5 and 300 -
  // 256 = 44. The flat expectation {0, 0, 5, 44} also fixes the layout, with all codes of one row
  // before those of the next.
  ASSERT_OK_AND_ASSIGN(auto codes,
                       pq->transform(*vector_array<F>({0, 0, 256, 256, 5, 5, 300, 300}, 4)));
  EXPECT_EQ(codes->list_type()->list_size(), 2);
  EXPECT_EQ(codes->null_count(), 0);
  EXPECT_EQ(code_bytes(*codes), (std::vector<std::uint8_t>{0, 0, 5, 44}));
  // The metric decides whether residuals are used: true for L2, false for Dot.
  EXPECT_TRUE(pq->use_residual());
  EXPECT_FALSE(layout_fixture(DistanceType::Dot)->use_residual());
}

// Centroids 2 and 3 are both at squared distance 0.25 + 0.25 = 0.5 from {2.5, 2.5}, so the result
// depends on the tie rule alone. The row of nines sits before the slice: an encoder that ignored
// the offset would return 9 for block 0 instead of 2.
TEST(ProductQuantizer, TiesGoToTheLowerCentroidAndNullRowsAreEncodedFromTheirSlots) {
  const auto pq = layout_fixture();
  // 2.5 lies between centroids 2 and 3 of block 0; the sliced, null row still gets codes.
  const auto vectors =
      vector_array<F>({9, 9, 9, 9, 2.5f, 2.5f, 256, 256}, 4, {true, false})->Slice(1, 1);
  ASSERT_OK_AND_ASSIGN(auto codes, pq->transform(*vectors));
  EXPECT_EQ(code_bytes(*codes), (std::vector<std::uint8_t>{2, 0}));
}

// With {1, 1} the product with centroid value c is 2c, largest at c = 255. With {-1, -1} in block
// 1 it is -2c, largest at the smallest value there, 256, which is code 0. Nearest by L2 would give
// code 1 for the first block, so the two metrics cannot be confused here.
TEST(ProductQuantizer, DotEncodesByTheLargestProduct) {
  const auto pq = layout_fixture(DistanceType::Dot);
  ASSERT_OK_AND_ASSIGN(auto codes, pq->transform(*vector_array<F>({1, 1, -1, -1}, 4)));
  EXPECT_EQ(code_bytes(*codes), (std::vector<std::uint8_t>{255, 0}));
}

// One input that cannot be encoded. The name becomes the suffix of the test's name, so it must be
// unique and hold only letters, digits and underscores; the text is compared as the whole message,
// not as a part of it.
struct EncodeRefusal {
  const char* name;
  std::shared_ptr<arrow::Array> input;
  const char* text;
};

class Encoding : public ::testing::TestWithParam<EncodeRefusal> {};

TEST_P(Encoding, RefusesWhatItCannotEncode) {
  const auto result = layout_fixture()->transform(*GetParam().input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  EXPECT_EQ(result.error().message(), GetParam().text);
}

// Each input breaks one expectation of the 4-value float quantiser: not a list, a list of doubles,
// lists of 3. In the NaN case row 0 and the first block of row 1 are valid, so the message has to
// single out the sub-vector {NaN, 2.5}.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encoding,
    ::testing::Values(
        EncodeRefusal{"PlainFloats", float_array<F>({1, 2, 3, 4}),
                      "Expect to be a FixedSizeList<float> vector array, got: Float32 array"},
        EncodeRefusal{"AnotherFloatType", vector_array<arrow::DoubleType>({1, 2, 3, 4}, 4),
                      "Expect to be a float vector array, got: Float64"},
        EncodeRefusal{"AShorterList", vector_array<F>({1, 2, 3}, 3),
                      "PQ encoding: vectors have dimension 3, but the quantizer has 4"},
        EncodeRefusal{"NaN", vector_array<F>({0, 0, 1, 1, 1, 1, kNaN, 2.5f}, 4),
                      "Failed to assign PQ code: it is likely that distance is NaN or Inf, "
                      "sub-vector=[\n    NaN,\n    2.5,\n]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Six threads share one const quantiser without a lock, so transform must keep no mutable state
// between calls. Each thread encodes its own 500 rows of 16 values, and a mix-up between calls
// would show as codes that differ from the sequential ones.
TEST(ProductQuantizer, ConcurrentEncodesGiveTheSequentialCodes) {
  const auto pq = random_quantizer(4, 16, DistanceType::L2, 1);
  std::vector<std::shared_ptr<arrow::FixedSizeListArray>> inputs;
  std::vector<std::vector<std::uint8_t>> expected;
  for (std::uint32_t t = 0; t < 6; ++t) {
    inputs.push_back(vector_array<F>(random_values(16 * 500, 10 + t), 16));
    // The expected codes are computed before a thread starts, so they come from calls that ran
    // alone.
    expected.push_back(code_bytes(*pq->transform(*inputs.back()).value()));
  }
  // Sized up front so that each thread assigns to its own element. Growing the vector from the
  // threads would move elements while others write to them.
  std::vector<std::vector<std::uint8_t>> got(inputs.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before these locals are
    // read or destroyed.
    threads.emplace_back([&, t] { got[t] = code_bytes(*pq->transform(*inputs[t]).value()); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(got, expected);
}

// Each row's sum in the stated order, from the table alone.
std::vector<float> reference_l2_sums(const std::vector<float>& table, std::size_t m,
                                     const std::vector<std::uint8_t>& codes) {
  // Float addition is not associative, so the order of the sums is part of the result. Full blocks
  // of 64 rows add up groups of 8 sub-vectors separately and then add each partial sum to the
  // row's total; the rows left over add entry by entry. With 70 rows, rows 0 to 63 take the first
  // way and rows 64 to 69 the second.
  const std::size_t rows = codes.size() / m;
  std::vector<float> out(rows, 0.0f);
  std::size_t r = 0;
  for (; r + 64 <= rows; r += 64) {
    for (std::size_t g = 0; g < m; g += 8) {
      for (std::size_t b = 0; b < 64; ++b) {
        float partial = 0.0f;
        // The bound is clamped for a last group that is not full: with m = 20 the groups are 0 to
        // 7, 8 to 15 and 16 to 19.
        for (std::size_t i = g; i < std::min(g + 8, m); ++i) {
          partial += table[i * 256 + codes[(r + b) * m + i]];
        }
        out[r + b] += partial;
      }
    }
  }
  // r carries on from the last full block, so with fewer than 64 rows this loop does all the work.
  for (; r < rows; ++r) {
    for (std::size_t i = 0; i < m; ++i) out[r] += table[i * 256 + codes[r * m + i]];
  }
  return out;
}

std::vector<std::uint8_t> random_codes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Drawn as int and narrowed afterwards, since the standard does not allow an 8-bit type as the
  // distribution's result type.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> codes(n);
  for (auto& c : codes) c = static_cast<std::uint8_t>(byte(rng));
  return codes;
}

// The array owns a copy of the bytes, so callers may pass a temporary vector.
std::shared_ptr<arrow::UInt8Array> u8_array(const std::vector<std::uint8_t>& codes) {
  return std::make_shared<arrow::UInt8Array>(static_cast<std::int64_t>(codes.size()),
                                             arrow::Buffer::FromVector(codes));
}

// Compares bits rather than values, so 0.0 and -0.0 count as different and a one-bit rounding
// difference fails. The lengths are compared first, which keeps memcmp inside both arrays.
bool same_bits(const std::vector<float>& a, const arrow::FloatArray& b) {
  // An empty array may hold no buffer at all, and memcmp takes no null pointer even for 0 bytes.
  return static_cast<std::int64_t>(a.size()) == b.length() &&
         (a.empty() || std::memcmp(a.data(), b.raw_values(), a.size() * sizeof(float)) == 0);
}

// The parameter is the number of rows. Instantiated tests run under the name Rows/L2Sums, which
// lets the plain test further down use the suite name L2Sums as well.
class L2Sums : public ::testing::TestWithParam<std::size_t> {};

TEST_P(L2Sums, EqualTheStatedOrderBitForBit) {
  constexpr std::size_t kM = 20;  // groups of 8, 8 and 4
  constexpr std::size_t kDim = 40;
  const auto pq = random_quantizer(kM, kDim, DistanceType::L2, 3);
  const auto query = random_values(kDim, 4);
  const auto codes = random_codes(GetParam() * kM, 5);
  ASSERT_OK_AND_ASSIGN(auto sums, pq->compute_distances(*float_array<F>(query), *u8_array(codes)));
  EXPECT_EQ(sums->null_count(), 0);
  // A view of memory that pq owns, valid as long as pq lives: 20 sub-vectors × 256 centroids × 2
  // values.
  const std::span<const float> book(pq->codebook()->raw_values(), kM * 256 * 2);
  const auto table = distance::l2_distance_table<F>(book, 8, kM, query);
  // Every entry is the kernels' squared L2 of a query piece and a centroid.
  EXPECT_EQ(table[7 * 256 + 9], vrell_linalg::distance::l2::l2(std::span(query).subspan(14, 2),
                                                               book.subspan((7 * 256 + 9) * 2, 2)));
  EXPECT_TRUE(same_bits(reference_l2_sums(table, kM, codes), *sums));
}

// 0 rows cover empty codes, 70 one full block and 6 leftover rows, and 128 two full blocks with
// nothing left over.
INSTANTIATE_TEST_SUITE_P(Rows, L2Sums, ::testing::Values(0, 70, 128),
                         [](const auto& info) { return std::to_string(info.param) + "Rows"; });

TEST(L2Sums, TheBlockOrderIsNotAPlainRowSum) {
  // Guards the test above: with these values the two orders differ somewhere.
  constexpr std::size_t kM = 20;
  const auto table = random_values(kM * 256, 6);
  std::vector<float> scaled(table.size());
  // Making every seventh entry 10,000 times larger mixes magnitudes within a row, so rounding
  // depends on the order of addition.
  for (std::size_t i = 0; i < table.size(); ++i) scaled[i] = table[i] * (i % 7 == 0 ? 1e4f : 1.0f);
  // Exactly one block of 64 rows, so no row falls into the leftover loop, where the order is the
  // plain one.
  const auto codes = random_codes(64 * kM, 7);
  const auto blocks = distance::compute_l2_distance(scaled, 8, kM, codes);
  const auto plain = distance::compute_dot_distance(scaled, 8, kM, codes);
  EXPECT_NE(blocks, plain);
  EXPECT_EQ(blocks, reference_l2_sums(scaled, kM, codes));
}

// The product is negated so that a smaller distance means a better match, as with L2. The
// expectation is built from the kernel directly, without the distance table, and compared bit for
// bit, so it must add in the same order: sub-vector 0 first, starting from 0.
TEST(DotSums, AreTheNegatedProductsInSubVectorOrder) {
  constexpr std::size_t kM = 3;
  constexpr std::size_t kDim = 12;
  const auto pq = random_quantizer(kM, kDim, DistanceType::Dot, 8);
  const auto query = random_values(kDim, 9);
  const auto codes = random_codes(70 * kM, 10);
  ASSERT_OK_AND_ASSIGN(auto sums, pq->compute_distances(*float_array<F>(query), *u8_array(codes)));
  const float* book = pq->codebook()->raw_values();
  std::vector<float> expected(70, 0.0f);
  for (std::size_t r = 0; r < 70; ++r) {
    for (std::size_t i = 0; i < kM; ++i) {
      const std::span<const float> piece(query.data() + i * 4, 4);
      // Each sub-vector has 12 / 3 = 4 values. Sub-vector i owns 256 centroids in a row, so code 5
      // of sub-vector 2 starts at (2 × 256 + 5) × 4 = 2068.
      const std::span<const float> centroid(book + (i * 256 + codes[r * kM + i]) * 4, 4);
      expected[r] += -vrell_linalg::distance::dot::Dot<F>::dot(piece, centroid);
    }
  }
  EXPECT_TRUE(same_bits(expected, *sums));
}

// One query and one length of codes. The metric matters because the type mismatch message names
// the table being built, L2 or Dot.
struct DistanceRefusal {
  const char* name;
  DistanceType metric;
  std::shared_ptr<arrow::Array> query;
  std::size_t code_bytes;
  const char* text;
};

class Distances : public ::testing::TestWithParam<DistanceRefusal> {};

TEST_P(Distances, RefuseAQueryOrCodesTheTableCannotServe) {
  const auto& c = GetParam();
  // The quantiser has 2 sub-vectors, so 4 code bytes are two whole rows and leave the query as the
  // only fault. The 5 bytes of the PartialRow case leave one over, with a query that is valid.
  const auto result = layout_fixture(c.metric)->compute_distances(
      *c.query, *u8_array(random_codes(c.code_bytes, 1)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  EXPECT_EQ(result.error().message(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Distances,
    ::testing::Values(
        DistanceRefusal{"L2Float64", DistanceType::L2, float_array<arrow::DoubleType>({1, 2, 3, 4}),
                        4, "Build L2 distance table, type mismatch: Float64"},
        DistanceRefusal{"DotFloat64", DistanceType::Dot,
                        float_array<arrow::DoubleType>({1, 2, 3, 4}), 4,
                        "Build Dot distance table, type mismatch: Float64"},
        DistanceRefusal{"ShortQuery", DistanceType::L2, float_array<F>({1, 2, 3}), 4,
                        "PQ distances: the query has 3 values, but the quantizer's dimension is 4"},
        DistanceRefusal{"PartialRow", DistanceType::Dot, float_array<F>({1, 2, 3, 4}), 5,
                        "PQ distances: 5 code bytes are not whole rows of 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments for one refused construction. The codebook member is a number of values, not the
// values themselves.
struct NewRefusal {
  const char* name;
  std::size_t m;
  std::uint32_t bits;
  std::size_t dimension;
  std::size_t codebook;
  DistanceType metric;
  const char* text;
};

class NewQuantizer : public ::testing::TestWithParam<NewRefusal> {};

TEST_P(NewQuantizer, RefusesWhatItCannotServe) {
  const auto& c = GetParam();
  // The parentheses make a vector of that many zeros. The refusals depend on the sizes and the
  // metric, so the values play no part.
  const auto result = ProductQuantizerImpl<F>::try_new(
      c.m, c.bits, c.dimension, float_array<F>(std::vector<float>(c.codebook)), c.metric);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  EXPECT_EQ(result.error().message(), c.text);
}

// A valid codebook for dimension 4 has 256 × 4 = 1024 values, so ShortCodebook is one value short.
// DimensionZero also breaks the sub-vector range, since 1 is not between 1 and 0; its text shows
// that the dimension is reported first.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewQuantizer,
    ::testing::Values(
        NewRefusal{"FourBits", 2, 4, 4, 1024, DistanceType::L2, "nbits can only be 8"},
        NewRefusal{"Cosine", 2, 8, 4, 1024, DistanceType::Cosine,
                   "Product quantization does not support cosine, use normalized L2 instead"},
        NewRefusal{"DimensionZero", 1, 8, 0, 0, DistanceType::L2,
                   "Product quantizer: dimension must be at least 1, got 0"},
        NewRefusal{"NoSubVectors", 0, 8, 4, 1024, DistanceType::L2,
                   "Product quantizer: num_sub_vectors 0 is not between 1 and the dimension 4"},
        NewRefusal{"MoreSubVectorsThanValues", 5, 8, 4, 1024, DistanceType::L2,
                   "Product quantizer: num_sub_vectors 5 is not between 1 and the dimension 4"},
        NewRefusal{"ShortCodebook", 2, 8, 4, 1023, DistanceType::L2,
                   "Product quantizer: the codebook holds 1023 values, fewer than the 1024 of 256 "
                   "centroids of 2 sub-vectors of 2 values"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProductQuantizer, TheCodebookAsListsIs256RowsOfTheDimension) {
  const auto pq = layout_fixture();
  // 1024 values in lists of 4 make 256 rows. Buffer 1 of a primitive array holds its values
  // (buffer 0 is the validity bitmap), so equal pointers there prove that the list view shares the
  // codebook's memory.
  ASSERT_OK_AND_ASSIGN(auto list, pq->codebook_as_fsl());
  EXPECT_EQ(list->length(), 256);
  EXPECT_EQ(list->list_type()->list_size(), 4);
  EXPECT_EQ(list->values()->data()->buffers[1]->data(), pq->codebook()->data()->buffers[1]->data())
      << "shared, not copied";
  // Ten values in three sub-vectors of three: the codebook cannot be 256 lists of ten.
  const auto uneven = random_quantizer(3, 10, DistanceType::L2, 1);
  const auto refused = uneven->codebook_as_fsl();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Arrow);
}

// The codebook appears as its type and length, which keeps the text short however many values it
// holds.
TEST(ProductQuantizer, DebugFormListsTheFields) {
  EXPECT_EQ(layout_fixture()->debug(),
            "ProductQuantizerImpl { num_bits: 8, num_sub_vectors: 2, dimension: 4, metric_type: "
            "L2, codebook: PrimitiveArray<Float32>(1024 values) }");
}

TEST(PQTransformer, ReplacesItsInputColumnByTheCodes) {
  // The input column is dropped and the codes are appended as the last column, so _rowid moves to
  // or stays at index 0. The new field is not nullable, and field equality includes that flag.
  const transform::PQTransformer step(layout_fixture(), "__residual_vector", "__pq_code");
  const auto batch = batch_of(
      {{"_rowid", row_ids(1)}, {"__residual_vector", vector_array<F>({5, 5, 300, 300}, 4)}});
  ASSERT_OK_AND_ASSIGN(auto out, step.transform(*batch));
  ASSERT_EQ(out->num_columns(), 2);
  EXPECT_EQ(out->schema()->field(0)->name(), "_rowid");
  EXPECT_TRUE(out->schema()->field(1)->Equals(
      arrow::field("__pq_code", arrow::fixed_size_list(arrow::uint8(), 2), false)));
  EXPECT_EQ(code_bytes(static_cast<const arrow::FixedSizeListArray&>(*out->column(1))),
            (std::vector<std::uint8_t>{5, 44}));
  EXPECT_EQ(step.debug(), "PQTransformer(input=__residual_vector, output=__pq_code)");
}

// Three failures in order: no such column, a column that is not a list, and a list the encoder
// refuses. The last message starts with the encoder's own text, so the step adds no prefix to
// errors it passes on.
TEST(PQTransformer, RefusesAMissingOrFlatColumnAndPassesEncodingErrorsOn) {
  const transform::PQTransformer step(layout_fixture(), "__residual_vector", "__pq_code");
  auto result = step.transform(*batch_of({{"_rowid", row_ids(1)}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "PQ Transform: column __residual_vector not found in batch");
  result = step.transform(*batch_of({{"__residual_vector", row_ids(1)}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "PQ Transform: column __residual_vector is not a fixed size list, got UInt64");
  result = step.transform(*batch_of({{"__residual_vector", vector_array<F>({kNaN, 0, 0, 0}, 4)}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("Failed to assign PQ code"));
}

}  // namespace
}  // namespace vrell_index::vector::pq
