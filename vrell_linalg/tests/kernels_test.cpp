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
  auto all = *bottom_k_indices(*values, 10);
  EXPECT_EQ(all->length(), 6);
  const std::vector<std::uint64_t> expected = {2, 5, 0, 4, 1, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(all->Value(i), expected[i]) << i;
  auto none = *bottom_k_indices(*values, 0);
  EXPECT_EQ(none->length(), 0);
}

TEST(NormalizeArrow, DividesByTheSequentialNorm) {
  ASSERT_OK_AND_ASSIGN(auto unit, normalize_arrow(*float_array<arrow::FloatType>({3, 4})));
  const auto& f = static_cast<const arrow::FloatArray&>(*unit);
  EXPECT_EQ(f.Value(0), 0.6f);
  EXPECT_EQ(f.Value(1), 0.8f);
  ASSERT_OK_AND_ASSIGN(auto zeros, normalize_arrow(*float_array<arrow::DoubleType>({0, 0, 0})));
  EXPECT_TRUE(std::isnan(static_cast<const arrow::DoubleArray&>(*zeros).Value(1)));
  ASSERT_OK_AND_ASSIGN(auto empty, normalize_arrow(*float_array<arrow::FloatType>({})));
  EXPECT_EQ(empty->length(), 0);
}

TEST(NormalizeArrow, NullSlotsComeBackAsValidValues) {
  ASSERT_OK_AND_ASSIGN(auto unit,
                       normalize_arrow(*float_array<arrow::FloatType>({3, 4}, {true, false})));
  EXPECT_EQ(unit->null_count(), 0);
  EXPECT_EQ(static_cast<const arrow::FloatArray&>(*unit).Value(1), 0.8f);
}

TEST(NormalizeArrow, HalfPrecisionSumsOverflowToAnInfiniteNorm) {
  // 200^2 = 40000 fits in 16 bits; two of them (80000) round to infinity.
  const std::uint16_t h200 = vrell_arrow::floats::f16_from_f32(200.0f);
  const std::uint16_t hinf = 0x7C00;
  ASSERT_OK_AND_ASSIGN(auto unit,
                       normalize_arrow(*float_array<arrow::HalfFloatType>({h200, h200})));
  const auto& h = static_cast<const arrow::HalfFloatArray&>(*unit);
  EXPECT_EQ(h.Value(0), 0u);  // 200 / inf = +0
  ASSERT_OK_AND_ASSIGN(auto with_inf,
                       normalize_arrow(*float_array<arrow::HalfFloatType>({h200, hinf})));
  EXPECT_TRUE(std::isnan(vrell_arrow::floats::f16_to_f32(
      static_cast<const arrow::HalfFloatArray&>(*with_inf).Value(1))));
}

TEST(NormalizeArrow, RoundsEveryHalfPrecisionStep) {
  // 0.1 has no exact 16-bit form: each square and partial sum is rounded to 16 bits.
  const std::uint16_t tenth = vrell_arrow::floats::f16_from_f32(0.1f);
  std::vector<std::uint16_t> values(7, tenth);
  ASSERT_OK_AND_ASSIGN(auto unit, normalize_arrow(*float_array<arrow::HalfFloatType>(values)));
  using vrell_arrow::floats::f16_from_f32;
  using vrell_arrow::floats::f16_to_f32;
  std::uint16_t sum = 0;
  for (int i = 0; i < 7; ++i) {
    const std::uint16_t sq = f16_from_f32(f16_to_f32(tenth) * f16_to_f32(tenth));
    sum = f16_from_f32(f16_to_f32(sum) + f16_to_f32(sq));
  }
  const std::uint16_t norm = f16_from_f32(std::sqrt(f16_to_f32(sum)));
  const std::uint16_t expected = f16_from_f32(f16_to_f32(tenth) / f16_to_f32(norm));
  EXPECT_EQ(static_cast<const arrow::HalfFloatArray&>(*unit).Value(3), expected);
}

TEST(NormalizeFsl, ReturnsValidUnitRows) {
  const auto vectors = vector_array<arrow::FloatType>({3, 4, 6, 8}, 2, {true, false});
  ASSERT_OK_AND_ASSIGN(auto unit, normalize_fsl(*vectors));
  EXPECT_EQ(unit->length(), 2);
  EXPECT_EQ(unit->null_count(), 0);
  EXPECT_EQ(unit->list_type()->value_field()->name(), "item");
  const auto& values = static_cast<const arrow::FloatArray&>(*unit->values());
  EXPECT_EQ(values.Value(2), 0.6f);
  EXPECT_EQ(values.Value(3), 0.8f);
}

TEST(NormalizeErrors, NameTheType) {
  arrow::StringBuilder b;
  (void)b.Append("x");
  const auto strings = *b.Finish();
  const auto a = normalize_arrow(*strings);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().to_string(), "Schema error: Normalize only supports float array, got: Utf8");
  const auto list = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::utf8()), 1), 1, strings);
  const auto f = normalize_fsl(*list);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().to_string(), "Schema error: Normalize only supports float array, got: Utf8");
  const auto zero = normalize_fsl(*vector_array<arrow::FloatType>({}, 0));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(),
            "Schema error: Convert FixedSizeList to MatrixView failed: Invalid argument error: "
            "Vector dimension must be at least 1, got list size 0");
}

}  // namespace
}  // namespace vrell_linalg::kernels
