/*
 * Runs the same code units through the lossy and the strict decoder, then checks separately how
 * raw bytes are assembled into units.
 */
#include "platform/text/utf16.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::text::utf16_bytes_to_utf8_lossy;
using platform::text::utf16_to_utf8_lossy;
using platform::text::utf16_to_utf8_strict;

// Where a surrogate is unpaired, strict holds no value and lossy has U+FFFD in its place.
struct UnitsCase {
  std::string name;
  std::vector<std::uint16_t> units;
  std::string lossy;
  std::optional<std::string> strict;
};

class Utf16Units : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(Utf16Units, DecodeBothWays) {
  const auto& c = GetParam();
  EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
  EXPECT_EQ(utf16_to_utf8_strict(c.units), c.strict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Units,
    ::testing::Values(UnitsCase{"Empty", {}, "", ""},
                      UnitsCase{"Bmp", {0x41, 0x20AC}, "A\u20AC", "A\u20AC"},
                      UnitsCase{"Pair", {0xD83D, 0xDE00}, "\U0001F600", "\U0001F600"},
                      UnitsCase{"LoneHigh", {0xD83D, 0x41}, "\uFFFDA", std::nullopt},
                      UnitsCase{"LoneLowAtEnd", {0x41, 0xDE00}, "A\uFFFD", std::nullopt},
                      UnitsCase{"SwappedPair", {0xDE00, 0xD83D}, "\uFFFD\uFFFD", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Explicit lengths keep the zero bytes in the input. In the last case 00 41 forms "A" and the
// leftover byte becomes U+FFFD.
TEST(Utf16Bytes, ByteOrderAndOddLength) {
  EXPECT_EQ(utf16_bytes_to_utf8_lossy(std::string("\x00\x41\x20\xAC", 4), /*big_endian=*/true),
            "A\u20AC");
  EXPECT_EQ(utf16_bytes_to_utf8_lossy(std::string("\x41\x00", 2), /*big_endian=*/false), "A");
  EXPECT_EQ(utf16_bytes_to_utf8_lossy(std::string("\x00\x41\x00", 3), /*big_endian=*/true),
            "A\uFFFD");
}

}  // namespace
