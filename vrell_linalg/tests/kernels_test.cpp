/*
 * Pins the edge cases of the argmin, bottom-k and normalisation kernels with small inputs whose
 * results can be worked out by hand. Most of them concern values that ordinary comparison or
 * division handles badly: NaN, infinities, nulls, the largest finite float and sums beyond the
 * 16-bit range. Normalisation is checked both on a flat array and on fixed-size lists, where each
 * row has its own norm, and its refusals are checked by their full error text.
 */
#include "vrell_linalg/kernels.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/testing/assert.hpp"
#include "vrell_linalg/tests/vector_arrays.hpp"

namespace vrell_linalg::kernels {
namespace {

using testing::float_array;
using testing::vector_array;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One input with the results of two searches that differ in their starting value. For {FLT_MAX},
// argmin finds nothing because FLT_MAX is not below its start, while argmin_value_float returns
// index 0. An input of only +inf gives nothing in either.
struct ArgminCase {
  const char* name;
  std::vector<float> values;
  std::optional<std::uint32_t> argmin;
  std::optional<IdDistance> with_value;
};

class Argmin : public ::testing::TestWithParam<ArgminCase> {};

TEST_P(Argmin, KeepsTheFirstStrictMinimumBelowItsStart) {
  const ArgminCase& c = GetParam();
  EXPECT_EQ(argmin(std::span<const float>(c.values)), c.argmin);
  EXPECT_EQ(argmin_value_float(std::span<const float>(c.values)), c.with_value);
}

// NaN never compares below the running minimum, so it is skipped without hiding later values:
// {NaN, 4, NaN, 2} gives index 3. Equal minima keep the first index because the comparison is
// strict.
INSTANTIATE_TEST_SUITE_P(
    Cases, Argmin,
    ::testing::Values(ArgminCase{"FirstOfEqualMinima", {3, 1, 1, 2}, 1, IdDistance{1, 1.0f}},
                      ArgminCase{"OnlyNaN", {kNaN, kNaN}, std::nullopt, std::nullopt},
                      ArgminCase{"Empty", {}, std::nullopt, std::nullopt},
                      ArgminCase{"LargestFinite", {FLT_MAX}, std::nullopt, IdDistance{0, FLT_MAX}},
                      ArgminCase{"InfinityThenFive", {kInf, 5}, 1, IdDistance{1, 5.0f}},
                      ArgminCase{"OnlyInfinity", {kInf}, std::nullopt, std::nullopt},
                      ArgminCase{"NaNIsSkipped", {kNaN, 4, kNaN, 2}, 3, IdDistance{3, 2.0f}},
                      ArgminCase{"NegativeInfinity", {0, -kInf}, 1, IdDistance{1, -kInf}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BottomK, SortsNumbersThenNaNThenNulls) {
  const auto values = float_array<arrow::FloatType>({5, kNaN, 1, 0, kInf, 3},
                                                    {true, true, true, false, true, true});
  // More indices are requested than there are values, so the result is capped at 6. Nulls and NaN
  // are ranked last, not dropped.
  auto all = *bottom_k_indices(*values, 10);
  EXPECT_EQ(all->length(), 6);
  // By index the input is 5, NaN, 1, null, inf, 3. The numbers sort as 1, 3, 5, inf at indices 2,
  // 5, 0, 4; then come the NaN at 1 and the null at 3.
  const std::vector<std::uint64_t> expected = {2, 5, 0, 4, 1, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(all->Value(i), expected[i]) << i;
  auto none = *bottom_k_indices(*values, 0);
  EXPECT_EQ(none->length(), 0);
}

TEST(NormalizeArrow, DividesByTheSequentialNorm) {
  ASSERT_OK_AND_ASSIGN(auto unit, normalize_arrow(*float_array<arrow::FloatType>({3, 4})));
  const auto& f = static_cast<const arrow::FloatArray&>(*unit);
  // The norm is sqrt(9 + 16) = 5, and 3 / 5 rounds to the same float as the literal, so exact
  // equality holds.
  EXPECT_EQ(f.Value(0), 0.6f);
  EXPECT_EQ(f.Value(1), 0.8f);
  ASSERT_OK_AND_ASSIGN(auto zeros, normalize_arrow(*float_array<arrow::DoubleType>({0, 0, 0})));
  // A zero vector has norm 0, and 0 / 0 gives NaN, not an error or zeros.
  EXPECT_TRUE(std::isnan(static_cast<const arrow::DoubleArray&>(*zeros).Value(1)));
  ASSERT_OK_AND_ASSIGN(auto empty, normalize_arrow(*float_array<arrow::FloatType>({})));
  EXPECT_EQ(empty->length(), 0);
}

// The validity bitmap is ignored. The 4 stored under the null still enters the norm, which stays
// 5, and comes back as a valid 0.8; without it the first value would be 1.
TEST(NormalizeArrow, NullSlotsComeBackAsValidValues) {
  ASSERT_OK_AND_ASSIGN(auto unit,
                       normalize_arrow(*float_array<arrow::FloatType>({3, 4}, {true, false})));
  EXPECT_EQ(unit->null_count(), 0);
  EXPECT_EQ(static_cast<const arrow::FloatArray&>(*unit).Value(1), 0.8f);
}

// 16-bit vectors are normalised in 32-bit arithmetic and rounded once at the end: a sum of
// squares past 65504 (the largest 16-bit value) must not become an infinite norm.
struct HalfNormCase {
  const char* name;
  std::vector<float> values;
  std::vector<float> expected;  // each divided by the 32-bit norm, then rounded to 16 bits
};

// gtest finds this by argument-dependent lookup and prints the case name on failure; its default
// for such a struct is a dump of raw bytes.
void PrintTo(const HalfNormCase& c, std::ostream* os) { *os << c.name; }

class HalfNormalize : public ::testing::TestWithParam<HalfNormCase> {};

TEST_P(HalfNormalize, SumsAndDividesInThirtyTwoBits) {
  using vrell_arrow::floats::f16_from_f32;
  using vrell_arrow::floats::f16_to_f32;
  const HalfNormCase& c = GetParam();
  std::vector<std::uint16_t> halves;
  for (const float v : c.values) halves.push_back(f16_from_f32(v));
  ASSERT_OK_AND_ASSIGN(auto unit, normalize_arrow(*float_array<arrow::HalfFloatType>(halves)));
  // The same values form a single row as wide as the whole input, so the flat and the row-wise
  // code must give the same 16-bit results.
  ASSERT_OK_AND_ASSIGN(auto rows, normalize_fsl(*vector_array<arrow::HalfFloatType>(
                                      halves, static_cast<std::int32_t>(halves.size()))));
  const auto& h = static_cast<const arrow::HalfFloatArray&>(*unit);
  const auto& r = static_cast<const arrow::HalfFloatArray&>(*rows->values());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    const auto at = static_cast<std::int64_t>(i);
    const std::uint16_t want = f16_from_f32(c.expected[i]);
    // NaN has many bit patterns, so it is tested after widening; the other results are compared as
    // exact 16-bit patterns.
    if (std::isnan(c.expected[i])) {
      EXPECT_TRUE(std::isnan(f16_to_f32(h.Value(at)))) << i;
      EXPECT_TRUE(std::isnan(f16_to_f32(r.Value(at)))) << i;
    } else {
      EXPECT_EQ(h.Value(at), want) << i << ": " << f16_to_f32(h.Value(at));
      EXPECT_EQ(r.Value(at), want) << i << ": " << f16_to_f32(r.Value(at));
    }
  }
}

// In the last case the norm is infinite: 200 / inf is 0, while inf / inf is NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, HalfNormalize,
    ::testing::Values(
        // 200^2 + 200^2 = 80000 is past the 16-bit range.
        HalfNormCase{"SquaresPastTheHalfRange", {200, 200}, {0.70710677f, 0.70710677f}},
        HalfNormCase{"ThreeFourFive", {3, 4}, {0.6f, 0.8f}},
        // 0.1 rounds to 0.0999755859375 in 16 bits; seven of them have the norm sqrt(7) times it.
        HalfNormCase{"SevenTenths",
                     std::vector<float>(7, 0.1f),
                     std::vector<float>(7, 0.37796447f)},
        HalfNormCase{"AnInfiniteValue", {200, kInf}, {0.0f, kNaN}}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows of 2 values (3, 4), (6, 8), (5, 12), (8, 15): each normalised row is compared with a
// plain division by its norm, and a row is null exactly where the input's row is.
struct NormalizeRowsCase {
  const char* name;
  std::vector<bool> valid;  ///< per row; empty for an array without validity
  std::int64_t offset;      ///< the input is the slice of the rows from here on
};

void PrintTo(const NormalizeRowsCase& c, std::ostream* os) { *os << c.name; }

class NormalizeFslRows : public ::testing::TestWithParam<NormalizeRowsCase> {};

// The rows have norms 5, 10, 13 and 17. Values are checked in null rows too, so a null row must
// still hold its normalised numbers.
TEST_P(NormalizeFslRows, DivideEachRowByItsNormAndKeepTheNullRows) {
  const auto& c = GetParam();
  const std::vector<float> stored = {3, 4, 6, 8, 5, 12, 8, 15};
  const auto whole = vector_array<arrow::FloatType>(stored, 2, c.valid);
  const auto input = std::static_pointer_cast<arrow::FixedSizeListArray>(
      whole->Slice(c.offset, whole->length() - c.offset));
  ASSERT_OK_AND_ASSIGN(auto unit, normalize_fsl(*input));
  ASSERT_EQ(unit->length(), input->length());
  EXPECT_EQ(unit->list_type()->value_field()->name(), "item");
  EXPECT_EQ(unit->null_count(), input->null_count());
  const auto& values = static_cast<const arrow::FloatArray&>(*unit->values());
  for (std::int64_t r = 0; r < input->length(); ++r) {
    EXPECT_EQ(unit->IsNull(r), input->IsNull(r)) << r;
    // The expected values are read from the unsliced data. With offset 1, row 0 starts at
    // stored[2] and is (6, 8), giving 0.6 and 0.8.
    const float x = stored[2 * (c.offset + r)];
    const float y = stored[2 * (c.offset + r) + 1];
    const float norm = std::sqrt(x * x + y * y);
    // value_offset gives the row's position in the child array, so the check does not assume that
    // the result starts at offset 0.
    EXPECT_FLOAT_EQ(values.Value(unit->value_offset(r)), x / norm) << r;
    EXPECT_FLOAT_EQ(values.Value(unit->value_offset(r) + 1), y / norm) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeFslRows,
    ::testing::Values(NormalizeRowsCase{"NoValidity", {}, 0},
                      NormalizeRowsCase{"ANullRow", {true, false, true, true}, 0},
                      NormalizeRowsCase{"ASliceWithNullRows", {false, true, false, true}, 1},
                      NormalizeRowsCase{"AllNull", {false, false, false, false}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeErrors, NameTheType) {
  arrow::StringBuilder b;
  (void)b.Append("x");
  const auto strings = *b.Finish();
  const auto a = normalize_arrow(*strings);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().to_string(), "Schema error: Normalize only supports float array, got: Utf8");
  // The list type itself is acceptable here; the Utf8 child must trigger the same message as the
  // flat array does.
  const auto list = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::utf8()), 1), 1, strings);
  const auto f = normalize_fsl(*list);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().to_string(), "Schema error: Normalize only supports float array, got: Utf8");
  // Width 0 is refused while the matrix view is built, so the error carries that inner message
  // after its own prefix.
  const auto zero = normalize_fsl(*vector_array<arrow::FloatType>({}, 0));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(),
            "Schema error: Convert FixedSizeList to MatrixView failed: Invalid argument error: "
            "Vector dimension must be at least 1, got list size 0");
}

}  // namespace
}  // namespace vrell_linalg::kernels
