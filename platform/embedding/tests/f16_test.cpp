/*
 * Checks conversion between 16-bit half floats and 32-bit floats, in both directions and in bulk.
 * Tables of known pairs pin down exact values and rounding, then loops over the 16-bit patterns
 * cover what the tables leave out. Comparisons are made on bits where float equality would hide a
 * difference, and NaNs are only required to stay NaNs.
 */
#include "platform/embedding/f16.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace platform::embedding {
namespace {

struct HalfCase {
  const char* name;
  std::uint16_t bits;
  // Must be exactly representable as a half, since the test compares both directions for equality.
  // For 0x3555 the exponent field is 13 and the fraction 341, giving (1 + 341/1024) / 4 =
  // 0.333251953125.
  float value;
};

const HalfCase kHalfCases[] = {
    {"Zero", 0x0000, 0.0f},
    {"One", 0x3c00, 1.0f},
    {"MinusTwo", 0xc000, -2.0f},
    {"OneThird", 0x3555, 0.333251953125f},
    {"LargestNormal", 0x7bff, 65504.0f},
    {"SmallestNormal", 0x0400, 0x1p-14f},
    {"SmallestSubnormal", 0x0001, 0x1p-24f},
    {"LargestSubnormal", 0x03ff, 0x3ffp-24f},
    {"NegativeSubnormal", 0x8200, -0x200p-24f},
    {"Infinity", 0x7c00, std::numeric_limits<float>::infinity()},
    {"MinusInfinity", 0xfc00, -std::numeric_limits<float>::infinity()},
};

class HalfTest : public ::testing::TestWithParam<HalfCase> {};

TEST_P(HalfTest, ConvertsBothWays) {
  const HalfCase& c = GetParam();
  EXPECT_EQ(half_to_float(c.bits), c.value);
  EXPECT_EQ(float_to_half(c.value), c.bits);
}

INSTANTIATE_TEST_SUITE_P(Values, HalfTest, ::testing::ValuesIn(kHalfCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Half, NegativeZeroKeepsItsSign) {
  EXPECT_EQ(float_to_half(-0.0f), 0x8000);
  // Checks the sign bit because -0.0f == 0.0f is true, so a lost sign would pass an equality test.
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
}

TEST(Half, NaNStaysNaN) {
  EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
  EXPECT_TRUE(std::isnan(half_to_float(0xfc01)));
  // An exponent of all ones with a non-zero fraction is a NaN; a zero fraction would be infinity.
  // The payload is left open.
  EXPECT_EQ(float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x7c00, 0x7c00);
  EXPECT_NE(float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x03ff, 0);
}

struct RoundCase {
  const char* name;
  float value;
  std::uint16_t bits;
};

// Halfway cases go to the even neighbour; just past halfway goes up.
const RoundCase kRoundCases[] = {
    {"TieDownToEven", 1.0f + 0x1p-11f, 0x3c00},
    {"TieUpToEven", 1.0f + 3 * 0x1p-11f, 0x3c02},
    {"PastHalfway", 1.0f + 0x1p-11f + 0x1p-20f, 0x3c01},
    {"CarriesIntoExponent", 2.0f - 0x1p-12f, 0x4000},
    {"OverflowsToInfinity", 65520.0f, 0x7c00},
    {"StaysBelowInfinity", 65519.0f, 0x7bff},
    {"SubnormalTieToEven", 0x3p-25f, 0x0002},
    {"HalfOfSmallestIsZero", 0x1p-25f, 0x0000},
    {"AboveHalfOfSmallest", 0x1.2p-25f, 0x0001},
    {"RoundsUpToSmallestNormal", 0x3ffp-24f + 0x1.8p-25f, 0x0400},
};

class HalfRoundingTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(HalfRoundingTest, RoundsToNearestEven) {
  // Above 1 halves are 2^-10 apart, so 1 + 2^-11 is a tie and goes to the even 0x3c00. Near the
  // top they are 32 apart: 65520 lies halfway between 65504 and 65536 and becomes infinity, while
  // 65519 rounds back to 65504.
  EXPECT_EQ(float_to_half(GetParam().value), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Values, HalfRoundingTest, ::testing::ValuesIn(kRoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Half, EveryFiniteHalfSurvivesARoundTrip) {
  // The counter is wider than 16 bits because a 16-bit one would wrap at 0xffff and never end the
  // loop.
  for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
    if ((bits & 0x7c00) == 0x7c00) continue;  // infinities and NaNs
    const auto h = static_cast<std::uint16_t>(bits);
    ASSERT_EQ(float_to_half(half_to_float(h)), h) << "bits " << bits;
  }
}

TEST(Half, BulkConversionAgreesWithScalarForEveryPatternAndAlignment) {
  std::vector<std::uint16_t> all(0x10000);
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i);
  // One byte of offset makes every value unaligned; lengths that are not a multiple of 8
  // exercise the tail after the vector loop.
  std::vector<std::byte> bytes(2 * all.size() + 1);
  std::memcpy(bytes.data() + 1, all.data(), 2 * all.size());
  // The full length is a multiple of 8 and leaves no tail; 13 leaves five values for it.
  for (std::size_t length : {all.size(), std::size_t{13}}) {
    std::vector<float> out(length);
    half_to_float(std::span<const std::byte>(bytes).subspan(1, 2 * length), out);
    for (std::size_t i = 0; i < length; ++i) {
      const float expected = half_to_float(all[i]);
      // Comparing bits tells -0 from +0, and two NaNs match whatever their payloads.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]) == std::bit_cast<std::uint32_t>(expected) ||
                    (std::isnan(out[i]) && std::isnan(expected)),
                true)
          << "bits " << i;
    }
  }
}

}  // namespace
}  // namespace platform::embedding
