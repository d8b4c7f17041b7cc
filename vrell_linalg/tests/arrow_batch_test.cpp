// The array functions: dispatch on element type, shared validity, slices, and each function's
// own errors.

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/tests/kernel_fixtures.hpp"
#include "vrell_linalg/tests/reference_kernels.hpp"
#include "vrell_linalg/tests/vector_arrays.hpp"

namespace vrell_linalg::distance {
namespace {

using testing::float_array;
using testing::same_bits;
using testing::vector_array;

// query is a plain Array so that a case can pass a type the kernels reject; vectors is already a
// fixed-size list, so a case can vary only its item type, list size and rows.
struct ErrorCase {
  const char* name;
  DistanceType metric;
  std::shared_ptr<arrow::Array> query;
  std::shared_ptr<arrow::FixedSizeListArray> vectors;
  ArrowErrorKind kind;
  const char* text;
};

std::shared_ptr<arrow::Array> int32_query() {
  arrow::Int32Builder b;
  (void)b.AppendValues({1, 2, 3, 4});
  return *b.Finish();
}
std::shared_ptr<arrow::Array> utf8_query() {
  arrow::StringBuilder b;
  (void)b.Append("a");
  return *b.Finish();
}
std::shared_ptr<arrow::Array> f32_query(std::size_t n) {
  return float_array<arrow::FloatType>(std::vector<float>(n, 1.0f));
}
// Half floats travel as raw 16-bit patterns; 0x3C00 is 1.0 in IEEE binary16.
std::shared_ptr<arrow::Array> f16_query() {
  return float_array<arrow::HalfFloatType>(std::vector<std::uint16_t>(4, 0x3C00));
}
std::shared_ptr<arrow::FixedSizeListArray> f32_vectors() {
  return vector_array<arrow::FloatType>(std::vector<float>(8, 2.0f), 4);
}
std::shared_ptr<arrow::FixedSizeListArray> f64_vectors() {
  return vector_array<arrow::DoubleType>(std::vector<double>(8, 2.0), 4);
}

class ArrayFunctionErrors : public ::testing::TestWithParam<ErrorCase> {};

// The text is compared whole, so a change of punctuation or type spelling in a message fails here.
// The ASSERT stops the test before error() is read from a result that holds a value.
TEST_P(ArrayFunctionErrors, KeepTheirOwnKindAndWording) {
  const ErrorCase& c = GetParam();
  const auto result = array_kernel(c.metric)(*c.query, *c.vectors);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), c.kind);
  EXPECT_EQ(result.error().message(), c.text);
}

// The same mistake gives a different kind or text per metric: for an Int32 query L2 reports
// Compute, while dot and cosine report InvalidArgument, cosine without the colon. The Utf8 query
// holds one value, not 4, yet the type error is expected, so L2 must check the type before the
// length. CosineListSizeZero pairs list size 0 with an empty query: the lengths agree, which
// leaves the dimension as the thing to reject.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayFunctionErrors,
    ::testing::Values(
        ErrorCase{"L2Int32Query", DistanceType::L2, int32_query(), f32_vectors(),
                  ArrowErrorKind::Compute, "Unsupported data type: Int32"},
        ErrorCase{"L2Utf8Query", DistanceType::L2, utf8_query(), f32_vectors(),
                  ArrowErrorKind::Compute, "Unsupported data type: Utf8"},
        ErrorCase{"L2OtherVectorType", DistanceType::L2, f32_query(4), f64_vectors(),
                  ArrowErrorKind::Compute, "Cannot downcast to the same type: float32 != Float64"},
        ErrorCase{"L2HalfQuery", DistanceType::L2, f16_query(), f32_vectors(),
                  ArrowErrorKind::Compute, "Cannot downcast to the same type: float16 != Float32"},
        ErrorCase{"DotInt32Query", DistanceType::Dot, int32_query(), f32_vectors(),
                  ArrowErrorKind::InvalidArgument, "Unsupported data type: Int32"},
        ErrorCase{"DotOtherVectorType", DistanceType::Dot, f32_query(4), f64_vectors(),
                  ArrowErrorKind::InvalidArgument, "Invalid type: expect Float32 got Float64"},
        ErrorCase{"CosineInt32Query", DistanceType::Cosine, int32_query(), f32_vectors(),
                  ArrowErrorKind::InvalidArgument, "Unsupported data type Int32"},
        ErrorCase{"CosineOtherVectorType", DistanceType::Cosine, f32_query(4), f64_vectors(),
                  ArrowErrorKind::InvalidArgument, "Unsupported data type Float64"},
        ErrorCase{"L2QueryLength", DistanceType::L2, f32_query(3), f32_vectors(),
                  ArrowErrorKind::InvalidArgument,
                  "Query vector has 3 values, but the vectors have 4"},
        ErrorCase{"DotQueryLength", DistanceType::Dot, f32_query(5), f32_vectors(),
                  ArrowErrorKind::InvalidArgument,
                  "Query vector has 5 values, but the vectors have 4"},
        ErrorCase{"CosineListSizeZero", DistanceType::Cosine, f32_query(0),
                  vector_array<arrow::FloatType>({}, 0), ArrowErrorKind::InvalidArgument,
                  "Vector dimension must be at least 1, got list size 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// message() leaves the kind out; to_string() puts the kind's prefix in front, so one message under
// two kinds displays differently.
TEST(ArrayFunctionErrors, DisplayWithTheKindsPrefix) {
  const auto l2 = l2::l2_distance_arrow_batch(*int32_query(), *f32_vectors());
  EXPECT_EQ(l2.error().to_string(), "Compute error: Unsupported data type: Int32");
  const auto dot = dot::dot_distance_arrow_batch(*int32_query(), *f32_vectors());
  EXPECT_EQ(dot.error().to_string(), "Invalid argument error: Unsupported data type: Int32");
}

template <typename T>
class ArrayFunctions : public ::testing::Test {};
using ArrowFloats = ::testing::Types<arrow::HalfFloatType, arrow::FloatType, arrow::DoubleType>;
TYPED_TEST_SUITE(ArrayFunctions, ArrowFloats);

// Runs the three metrics through array_kernel and compares each output slot with the scalar
// reference for that row. The validity list makes rows 1 and 4 null, hence null_count 2, and the
// values under them are still computed and compared.
TYPED_TEST(ArrayFunctions, GiveTheRowKernelOfEveryRowAndShareTheValidity) {
  using T = TypeParam;
  using N = Native<T>;
  for (const std::int32_t dim : {7, 8, 16, 20}) {
    SCOPED_TRACE("dim=" + std::to_string(dim));
    const auto values = testing::random_vector<N>(6 * dim, 9 + dim);
    const auto x = testing::random_vector<N>(dim, 99 + dim);
    const auto vectors = vector_array<T>(values, dim, {true, false, true, true, false, true});
    const auto query = float_array<T>(x);
    const float norm = reference::norm(x.data(), dim);
    for (const DistanceType metric : {DistanceType::L2, DistanceType::Cosine, DistanceType::Dot}) {
      ASSERT_OK_AND_ASSIGN(auto out, array_kernel(metric)(*query, *vectors));
      ASSERT_EQ(out->length(), 6);
      EXPECT_EQ(out->null_count(), 2);
      for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(out->IsNull(r), r == 1 || r == 4);
        const N* y = values.data() + r * dim;
        const float expected = metric == DistanceType::L2 ? reference::row_l2(x.data(), y, dim)
                               : metric == DistanceType::Dot
                                   ? reference::row_dot(x.data(), y, dim)
                                   : reference::row_cosine(x.data(), norm, y, dim);
        // A null row still holds the distance of its slot.
        EXPECT_TRUE(same_bits(expected, out->Value(r))) << "row " << r;
      }
    }
  }
}

// Slice(2, 3) keeps rows 2 to 4 of the parent. Row 2 is null there, so output slot 0 is null, and
// slot r is compared with the values from (r + 2) * 4 on: slot 0 starts at value 8. A kernel that
// ignored the offset would measure rows 0 to 2 instead.
TEST(ArrayFunctions, ReadASlicedListFromItsValueOffset) {
  const auto values = testing::random_vector<float>(6 * 4, 3);
  const auto x = testing::random_vector<float>(4, 4);
  const auto all = vector_array<arrow::FloatType>(values, 4, {true, true, false, true, true, true});
  const auto sliced = std::static_pointer_cast<arrow::FixedSizeListArray>(all->Slice(2, 3));
  ASSERT_OK_AND_ASSIGN(auto out,
                       l2::l2_distance_arrow_batch(*float_array<arrow::FloatType>(x), *sliced));
  ASSERT_EQ(out->length(), 3);
  EXPECT_TRUE(out->IsNull(0));
  EXPECT_FALSE(out->IsNull(1));
  for (int r = 0; r < 3; ++r) {
    EXPECT_TRUE(same_bits(reference::l2(x.data(), values.data() + (r + 2) * 4, 4), out->Value(r)));
  }
  // An offset that is not a multiple of 8 copies the validity bits; one that is shares them.
  const auto aligned = std::static_pointer_cast<arrow::FixedSizeListArray>(
      vector_array<arrow::FloatType>(std::vector<float>(20 * 4, 1.0f), 4,
                                     std::vector<bool>(20, true))
          ->Slice(8, 12));
  // Bit 8 is the first bit of the second validity byte, so the bitmap for these 12 rows can start
  // at a byte boundary without shifting bits.
  ASSERT_OK_AND_ASSIGN(auto shared,
                       l2::l2_distance_arrow_batch(*float_array<arrow::FloatType>(x), *aligned));
  EXPECT_EQ(shared->length(), 12);
  EXPECT_EQ(shared->null_count(), 0);
}

// The list size stays 4 although there are no rows, so a query of 4 values still matches and the
// result is an empty array, not an error.
TEST(ArrayFunctions, EmptyListsGiveEmptyArrays) {
  const auto empty = vector_array<arrow::FloatType>({}, 4, std::vector<bool>{});
  ASSERT_OK_AND_ASSIGN(auto out, l2::l2_distance_arrow_batch(*f32_query(4), *empty));
  EXPECT_EQ(out->length(), 0);
}

// A zero query has norm 0 and dot product 0 with each row, so the quotient is 0/0. The NaN comes
// back as a value in each slot; the call itself succeeds.
TEST(ArrayFunctions, CosineOfAZeroQueryIsNaNEverywhere) {
  const auto vectors = vector_array<arrow::FloatType>(testing::random_vector<float>(12, 1), 4);
  const auto zero = float_array<arrow::FloatType>(std::vector<float>(4, 0.0f));
  ASSERT_OK_AND_ASSIGN(auto out, cosine::cosine_distance_arrow_batch(*zero, *vectors));
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(std::isnan(out->Value(r)));
}

// Ten values in rows of 4 give two complete rows; the trailing 9 and 10 are ignored. size() counts
// the rows still to come, so taking one lowers it from 2 to 1.
TEST(RowDistances, YieldOnePerCompleteRowWithAnExactSize) {
  const std::vector<float> matrix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<float> x = {0, 0, 0, 0};
  auto it = l2::L2<arrow::FloatType>::l2_batch(x, matrix, 4);
  EXPECT_EQ(it.size(), 2u);
  EXPECT_EQ(*it.next(), 1.0f + 4 + 9 + 16);
  EXPECT_EQ(it.size(), 1u);
  // Asked to skip five with one row left, skip returns the number it really passed over, 1, and
  // next() then yields nothing.
  EXPECT_EQ(it.skip(5), 1u);
  EXPECT_FALSE(it.next().has_value());
  const std::vector<float> ones = {1, 1, 1, 1};
  auto dots = dot::dot_distance_batch<arrow::FloatType>(ones, matrix, 4);
  std::vector<float> out(2);
  dots.collect_into(out);
  // Dot distances are negated dot products: -(1 + 2 + 3 + 4) = -10 and -(5 + 6 + 7 + 8) = -26.
  EXPECT_EQ(out, (std::vector<float>{-10.0f, -26.0f}));
  EXPECT_EQ(dots.size(), 0u);
}

}  // namespace
}  // namespace vrell_linalg::distance
