/*
 * Exercises the builders that turn flat values into fixed-size lists, offset-based lists and
 * fixed-size binary arrays, and the typed views that narrow a generic array pointer. Inputs come
 * from the shared fixtures, where each float equals its position. Accepted input is judged by the
 * shape, item field and buffer addresses of the result, refused input by a failed status.
 */
#include "vrell_arrow/arrays.hpp"

#include <gtest/gtest.h>

#include "vrell_arrow/tests/fixtures.hpp"

namespace vrell_arrow {
namespace {

using testing::int32s;
using testing::iota_floats;

TEST(FixedSizeListFromValues, SplitsTheValuesIntoListsOfTheGivenSize) {
  auto values = iota_floats(768);
  // 768 values in lists of 384 give 768 / 384 = 2 lists.
  auto result = try_new_fixed_size_list_array(values, 384);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  const auto& list = **result;
  EXPECT_EQ(list.length(), 2);
  EXPECT_EQ(list.null_count(), 0);
  const auto& item = list.list_type()->value_field();
  EXPECT_EQ(item->name(), "item");
  EXPECT_TRUE(item->nullable());
  EXPECT_TRUE(item->type()->Equals(arrow::float32()));
  // The values are shared, not copied.
  EXPECT_EQ(list.values()->data()->buffers[1]->data(), values->data()->buffers[1]->data());
}

TEST(FixedSizeListFromValues, RefusesANegativeSize) {
  auto result = try_new_fixed_size_list_array(iota_floats(4), -1);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.status().IsInvalid());
  EXPECT_EQ(result.status().message(), "Size cannot be negative, got -1");
}

// Five values leave one over after two lists of 2. With size 0, no list count can be derived from
// four values.
TEST(FixedSizeListFromValues, RefusesValuesThatDoNotFormWholeLists) {
  EXPECT_FALSE(try_new_fixed_size_list_array(iota_floats(5), 2).ok());
  EXPECT_FALSE(try_new_fixed_size_list_array(iota_floats(4), 0).ok());
}

TEST(GenericListArray, ThirtyTwoBitOffsetsGiveAList) {
  // n + 1 offsets bound n lists: 0, 2, 5 give entries 0 to 1 and 2 to 4, so the lengths are 2 and
  // 3.
  auto offsets = std::static_pointer_cast<arrow::Int32Array>(int32s({0, 2, 5}));
  auto result = try_new_generic_list_array(iota_floats(5), *offsets);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  const auto& list = **result;
  EXPECT_EQ(list.type_id(), arrow::Type::LIST);
  ASSERT_EQ(list.length(), 2);
  EXPECT_EQ(list.value_length(0), 2);
  EXPECT_EQ(list.value_length(1), 3);
  EXPECT_EQ(list.list_type()->value_field()->name(), "item");
  EXPECT_TRUE(list.list_type()->value_field()->nullable());
}

TEST(GenericListArray, SixtyFourBitOffsetsGiveALargeList) {
  // The width of the offsets alone selects the list type; the offset values match the 32-bit test.
  auto offsets = std::static_pointer_cast<arrow::Int64Array>(testing::int64s({0, 2, 5}));
  auto result = try_new_generic_list_array(iota_floats(5), *offsets);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  EXPECT_EQ((*result)->type_id(), arrow::Type::LARGE_LIST);
  EXPECT_EQ((*result)->value_length(1), 3);
}

TEST(GenericListArray, RefusesOffsetsBeyondTheValuesOrOutOfOrder) {
  // The last offset, 6, points past the five values.
  auto beyond = std::static_pointer_cast<arrow::Int32Array>(int32s({0, 6}));
  EXPECT_FALSE(try_new_generic_list_array(iota_floats(5), *beyond).ok());
  // The second list would run from 3 back to 1.
  auto backwards = std::static_pointer_cast<arrow::Int32Array>(int32s({0, 3, 1}));
  EXPECT_FALSE(try_new_generic_list_array(iota_floats(5), *backwards).ok());
  // Even zero lists need one offset, so an empty offsets array is refused.
  auto empty = std::static_pointer_cast<arrow::Int32Array>(int32s({}));
  EXPECT_FALSE(try_new_generic_list_array(iota_floats(5), *empty).ok());
}

TEST(FixedSizeBinaryFromValues, DropsTrailingBytes) {
  auto bytes =
      std::static_pointer_cast<arrow::UInt8Array>(testing::uint8s({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Ten bytes hold two whole values of width 4; bytes 8 and 9 belong to neither.
  auto result = try_new_fixed_size_binary_array(*bytes, 4);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  ASSERT_EQ((*result)->length(), 2);
  EXPECT_EQ((*result)->byte_width(), 4);
  EXPECT_EQ((*result)->GetValue(1)[0], 4);
  // Equal addresses show that the bytes are shared with the input.
  EXPECT_EQ((*result)->GetValue(0), bytes->raw_values());
  EXPECT_FALSE(try_new_fixed_size_binary_array(*bytes, 0).ok());
}

TEST(TypedViews, AnswerNullForAnotherKind) {
  // Held as the base type, so that the views have to find the concrete kind at run time.
  std::shared_ptr<arrow::Array> list = *try_new_fixed_size_list_array(iota_floats(4), 2);
  EXPECT_NE(as_fixed_size_list_array(list), nullptr);
  EXPECT_EQ(as_fixed_size_binary_array(list), nullptr);
  EXPECT_EQ(as_fixed_size_list_array(iota_floats(2)), nullptr);
}

}  // namespace
}  // namespace vrell_arrow
