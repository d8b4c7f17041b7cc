/*
 * Checks conversions between binary32 and the two 16-bit float formats, then the code built on
 * them: display names, the mapping from Arrow types and the conversion of whole vectors. Half
 * conversions are compared with the compiler's _Float16 over boundaries, sweeps and limits, while
 * bfloat16 rounding is pinned by bit patterns. The vector tests share one input whose middle value
 * is exact in half precision but a tie in bfloat16.
 */
#include "vrell_arrow/floats.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "vrell_arrow/bfloat16.hpp"
#include "vrell_arrow/tests/fixtures.hpp"

namespace vrell_arrow::floats {
namespace {

// The cast rounds to nearest even under the default rounding mode; the bits are returned so that
// signed zeros can be told apart.
std::uint16_t reference_f16(float f) {
  return std::bit_cast<std::uint16_t>(static_cast<_Float16>(f));
}

// NaN means all five exponent bits set and a nonzero fraction. 0x7C00 is infinity and gives false,
// 0x7E00 gives true; the sign bit is ignored.
bool is_f16_nan(std::uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0; }

void expect_same_as_reference(float f) {
  const std::uint16_t got = f16_from_f32(f);
  // NaN payloads need not match the reference, so only NaN-ness and the quiet bit, the top
  // fraction bit, are required.
  if (std::isnan(f)) {
    EXPECT_TRUE(is_f16_nan(got)) << std::hex << std::bit_cast<std::uint32_t>(f);
    EXPECT_NE(got & 0x0200, 0) << "quiet bit";
    return;
  }
  ASSERT_EQ(got, reference_f16(f)) << std::hex << "f32 bits " << std::bit_cast<std::uint32_t>(f);
}

// Every half value, the exact half-way points between neighbours (ties) and one binary32 step on
// each side of them: the places where rounding can go wrong.
TEST(Float16, ConversionFromFloat32RoundsToNearestEvenAtEveryBoundary) {
  // Stopping before 0x7C00 keeps h + 1 at infinity or below. At h = 0x7BFF the neighbour is
  // infinity and so is the midpoint; the finite overflow boundary, 65520, has its own check in a
  // later test.
  for (std::uint32_t h = 0; h < 0x7C00; ++h) {
    for (const std::uint32_t sign : {0u, 0x8000u}) {
      const float value = f16_to_f32(static_cast<std::uint16_t>(h | sign));
      const float next = f16_to_f32(static_cast<std::uint16_t>((h + 1) | sign));
      const float mid = (value + next) / 2;  // exact in binary32
      expect_same_as_reference(value);
      expect_same_as_reference(mid);
      expect_same_as_reference(std::nextafter(mid, 0.0f));
      // The infinity takes the sign of the value, so this step leads away from zero, while the one
      // before leads towards it.
      expect_same_as_reference(
          std::nextafter(mid, std::numeric_limits<float>::infinity() * (sign ? -1.0f : 1.0f)));
    }
  }
}

TEST(Float16, ConversionFromFloat32MatchesReferenceOnASweepOfAllBitPatterns) {
  // The counter has 64 bits because a 32-bit one would wrap and never exceed the limit. The odd
  // step varies the low bits too and leaves about a million patterns.
  for (std::uint64_t bits = 0; bits <= 0xFFFF'FFFFu; bits += 4099) {
    expect_same_as_reference(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
}

TEST(Float16, ConversionToFloat32IsExactForEveryValue) {
  // A 16-bit counter would wrap after 0xFFFF and loop forever.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const auto bits = static_cast<std::uint16_t>(h);
    const float got = f16_to_f32(bits);
    const float expected = static_cast<float>(std::bit_cast<_Float16>(bits));
    if (is_f16_nan(bits)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      // Comparing bits also separates -0 from +0, which compare equal as floats.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected)) << h;
    }
  }
}

TEST(Float16, OutOfRangeValuesBecomeInfinities) {
  // The candidates are 0x7BFF and 0x7C00; the tie goes to the even one, which is infinity.
  EXPECT_EQ(f16_from_f32(65520.0f), 0x7C00);  // half-way above the largest half rounds up
  EXPECT_EQ(f16_from_f32(65504.0f), 0x7BFF);  // the largest half
  EXPECT_EQ(f16_from_f32(-1e10f), 0xFC00);
  EXPECT_EQ(f16_from_f32(std::numeric_limits<float>::infinity()), 0x7C00);
  // The smallest subnormal is 2^-24, about 6e-8. The input is below half of that, so it rounds to
  // zero and keeps its sign.
  EXPECT_EQ(f16_from_f32(1e-10f), 0x0000);  // below the smallest subnormal
  EXPECT_EQ(f16_from_f32(-1e-10f), 0x8000);
}

struct BFloat16Case {
  const char* name;
  std::uint32_t f32_bits;
  std::uint16_t expected;
};

class BFloat16Rounding : public ::testing::TestWithParam<BFloat16Case> {};

TEST_P(BFloat16Rounding, GivesTheExpectedBits) {
  const float value = std::bit_cast<float>(GetParam().f32_bits);
  EXPECT_EQ(bfloat16::BFloat16::from_f32(value).bits, GetParam().expected);
}

// The upper 16 bits are the candidate and the lower 16 decide: below 0x8000 rounds down, above it
// up, and exactly 0x8000 goes to the even candidate. So 0x3F808000 stays at 0x3F80, but 0x3F818000
// becomes 0x3F82. For NaN, 0x0040 is set in the upper half: 0xFF81 becomes 0xFFC1. Without that
// bit, 0x7F800001 would turn into infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, BFloat16Rounding,
    ::testing::Values(BFloat16Case{"one", 0x3F800000, 0x3F80},
                      BFloat16Case{"tie_to_even_down", 0x3F808000, 0x3F80},
                      BFloat16Case{"tie_to_even_up", 0x3F818000, 0x3F82},
                      BFloat16Case{"just_above_half", 0x3F808001, 0x3F81},
                      BFloat16Case{"just_below_half", 0x3F807FFF, 0x3F80},
                      BFloat16Case{"negative_tie", 0xBF818000, 0xBF82},
                      BFloat16Case{"infinity", 0x7F800000, 0x7F80},
                      BFloat16Case{"largest_float_rounds_to_infinity", 0x7F7FFFFF, 0x7F80},
                      BFloat16Case{"signalling_nan_becomes_quiet", 0x7F800001, 0x7FC0},
                      BFloat16Case{"negative_nan_keeps_sign", 0xFF812345, 0xFFC1},
                      BFloat16Case{"negative_zero", 0x80000000, 0x8000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BFloat16, WidensExactly) {
  // The 16 bits become the upper half of the binary32 value and the lower half is zero.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(bfloat16::BFloat16{0x3F82}.to_f32()), 0x3F820000u);
}

TEST(FloatType, DisplayNames) {
  EXPECT_EQ(to_string(FloatType::BFloat16), "bfloat16");
  EXPECT_EQ(to_string(FloatType::Float16), "float16");
  EXPECT_EQ(to_string(FloatType::Float32), "float32");
  EXPECT_EQ(to_string(FloatType::Float64), "float64");
}

TEST(FloatType, ComesFromTheThreeFloatTypesOnly) {
  EXPECT_EQ(*float_type_from(*arrow::float16()), FloatType::Float16);
  EXPECT_EQ(*float_type_from(*arrow::float32()), FloatType::Float32);
  EXPECT_EQ(*float_type_from(*arrow::float64()), FloatType::Float64);
  // Two-byte fixed-size binary is the storage of bfloat16, but the type alone does not count as a
  // float.
  for (const auto& type : {arrow::int32(), arrow::fixed_size_binary(2)}) {
    auto result = float_type_from(*type);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.status().IsInvalid());
    EXPECT_EQ(result.status().message(), type->ToString() + " is not a floating type");
  }
}

class Coerce : public ::testing::Test {
 protected:
  // 1.00390625 is 1 + 2^-8: it fits the 10 fraction bits of a half, but lies half-way between two
  // bfloat16 values, which have 7.
  std::shared_ptr<arrow::FloatArray> input =
      std::static_pointer_cast<arrow::FloatArray>(testing::floats({1.0f, 1.00390625f, -2.5f}));
};

TEST_F(Coerce, ToFloat32ReturnsTheInputItself) {
  auto out = coerce_float_vector(input, FloatType::Float32);
  ASSERT_TRUE(out.ok());
  // The same pointer comes back, so no values are copied.
  EXPECT_EQ(out->get(), input.get());
}

TEST_F(Coerce, ToFloat64WidensEachValue) {
  auto out = coerce_float_vector(input, FloatType::Float64);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ((*out)->type_id(), arrow::Type::DOUBLE);
  const auto& doubles = static_cast<const arrow::DoubleArray&>(**out);
  EXPECT_EQ(doubles.Value(1), 1.00390625);
  EXPECT_EQ(doubles.null_count(), 0);
  // An absent validity buffer means that all values are valid.
  EXPECT_EQ(doubles.data()->buffers[0], nullptr);
}

TEST_F(Coerce, ToFloat16GivesHalfFloatBits) {
  auto out = coerce_float_vector(input, FloatType::Float16);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ((*out)->type_id(), arrow::Type::HALF_FLOAT);
  const auto& halves = static_cast<const arrow::HalfFloatArray&>(**out);
  EXPECT_EQ(halves.Value(0), 0x3C00);
  // 2^-8 is 4 units of 2^-10, hence 0x3C00 + 4.
  EXPECT_EQ(halves.Value(1), 0x3C04);
  EXPECT_EQ(halves.Value(2), 0xC100);
}

TEST_F(Coerce, ToBFloat16GivesABFloat16Array) {
  auto out = coerce_float_vector(input, FloatType::BFloat16);
  ASSERT_TRUE(out.ok());
  // The result is typed as a general array; the cast proves that it is the bfloat16 class and not
  // bare fixed-size binary.
  auto bf16 = std::dynamic_pointer_cast<bfloat16::BFloat16Array>(*out);
  ASSERT_NE(bf16, nullptr);
  EXPECT_TRUE(bf16->type()->Equals(arrow::fixed_size_binary(2)));
  EXPECT_EQ(bf16->value(0).bits, 0x3F80);
  // The tie between 0x3F80 and 0x3F81 goes to the even 0x3F80.
  EXPECT_EQ(bf16->value(1).bits, 0x3F80);
  EXPECT_EQ(bf16->value(2).bits, 0xC020);
}

}  // namespace
}  // namespace vrell_arrow::floats
