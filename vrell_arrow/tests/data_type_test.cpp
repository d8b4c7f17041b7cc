/*
 * Checks the width in bytes of one value for a table of Arrow types, with an empty optional where
 * a type has no fixed whole-byte width.
 */
#include "vrell_arrow/data_type.hpp"

#include <gtest/gtest.h>

namespace vrell_arrow {
namespace {

struct WidthCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  // An empty optional differs from a width of 0, so the comparison keeps "no width" apart from
  // "zero bytes".
  std::optional<std::size_t> expected;
};

class ByteWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ByteWidth, IsTheBytesPerValue) {
  EXPECT_EQ(byte_width(*GetParam().type), GetParam().expected);
}

// Widths multiply through nested fixed-size lists: 8 lists of 4 floats of 4 bytes give 8 * 4 * 4 =
// 128. Booleans have no byte width because Arrow packs them as bits, and a fixed-size list of
// strings has none because its items have none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteWidth,
    ::testing::Values(
        WidthCase{"int8", arrow::int8(), 1}, WidthCase{"uint16", arrow::uint16(), 2},
        WidthCase{"float16", arrow::float16(), 2}, WidthCase{"date32", arrow::date32(), 4},
        WidthCase{"time32", arrow::time32(arrow::TimeUnit::SECOND), 4},
        WidthCase{"timestamp", arrow::timestamp(arrow::TimeUnit::NANO), 8},
        WidthCase{"duration", arrow::duration(arrow::TimeUnit::MILLI), 8},
        WidthCase{"decimal128", arrow::decimal128(10, 2), 16},
        WidthCase{"decimal256", arrow::decimal256(50, 2), 32},
        WidthCase{"fixed_size_binary", arrow::fixed_size_binary(2), 2},
        WidthCase{"vector_of_halves", arrow::fixed_size_list(arrow::float16(), 8), 16},
        WidthCase{"list_of_lists",
                  arrow::fixed_size_list(arrow::fixed_size_list(arrow::float32(), 4), 8), 128},
        WidthCase{"boolean", arrow::boolean(), std::nullopt},
        WidthCase{"string", arrow::utf8(), std::nullopt},
        WidthCase{"list", arrow::list(arrow::int32()), std::nullopt},
        WidthCase{"vector_of_strings", arrow::fixed_size_list(arrow::utf8(), 2), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_arrow
