/*
 * Covers the cast rules for fixed-size lists and the hand-over to Arrow's own casts for other
 * types. One group asks only whether a pair of types can be cast; the other casts real arrays and
 * checks null lists, the item field of the target and the errors. A type pair that is castable can
 * still fail on its data.
 */
#include "vrell_arrow/cast.hpp"

#include <gtest/gtest.h>

#include "vrell_arrow/arrays.hpp"
#include "vrell_arrow/tests/fixtures.hpp"

namespace vrell_arrow::cast {
namespace {

// The item's nullability is part of the list type, so it can be varied to make a cast fail on
// nulls.
std::shared_ptr<arrow::DataType> vectors(std::shared_ptr<arrow::DataType> item, int size,
                                         bool item_nullable = true) {
  return arrow::fixed_size_list(arrow::field("item", std::move(item), item_nullable), size);
}

struct CanCastCase {
  const char* name;
  std::shared_ptr<arrow::DataType> from;
  std::shared_ptr<arrow::DataType> to;
  bool expected;
};

class CanCast : public ::testing::TestWithParam<CanCastCase> {};

TEST_P(CanCast, FollowsListSizesThenArrowRules) {
  EXPECT_EQ(can_cast_types(*GetParam().from, *GetParam().to), GetParam().expected);
}

// List sizes must agree at every level. In nested_other_inner_size both outer sizes are 2, but the
// inner 4 and 3 differ, so the check has to descend into the items.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanCast,
    ::testing::Values(
        CanCastCase{"same_size_float_to_half", vectors(arrow::float32(), 8),
                    vectors(arrow::float16(), 8), true},
        CanCastCase{"other_size", vectors(arrow::float32(), 8), vectors(arrow::float16(), 4),
                    false},
        CanCastCase{"nested_lists", vectors(vectors(arrow::float32(), 4), 2),
                    vectors(vectors(arrow::float64(), 4), 2), true},
        CanCastCase{"nested_other_inner_size", vectors(vectors(arrow::float32(), 4), 2),
                    vectors(vectors(arrow::float64(), 3), 2), false},
        CanCastCase{"plain_arrow_rule", arrow::int32(), arrow::float64(), true},
        CanCastCase{"list_to_scalar", vectors(arrow::float32(), 2), arrow::int32(), false}),
    [](const auto& info) { return std::string(info.param.name); });

std::shared_ptr<arrow::Array> vectors_with_null_list() {
  // Two lists of 8 floats, the second one null.
  auto values = testing::iota_floats(16);
  auto validity = arrow::AllocateBitmap(2).ValueOrDie();
  // Bit 0 is set and bit 1 clear, so only the first list is valid.
  validity->mutable_data()[0] = 0b01;
  // A fixed-size list has no offsets, only validity; its child must hold 2 * 8 = 16 floats,
  // including the 8 under the null list. The final 1 is the null count.
  auto data = arrow::ArrayData::Make(vectors(arrow::float32(), 8), 2, {std::move(validity)},
                                     {values->data()}, 1);
  return arrow::MakeArray(data);
}

TEST(CastWithOptions, CastsVectorItemsKeepingNullListsAndTheTargetItemField) {
  // The item is named "element" here but "item" in the source, so the result shows which side the
  // field came from.
  auto target = arrow::fixed_size_list(arrow::field("element", arrow::float16(), true), 8);
  auto result = cast_with_options(vectors_with_null_list(), target);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  const auto& out = static_cast<const arrow::FixedSizeListArray&>(**result);
  EXPECT_TRUE(out.type()->Equals(target));
  EXPECT_EQ(out.list_type()->value_field()->name(), "element");
  EXPECT_TRUE(out.IsValid(0));
  EXPECT_TRUE(out.IsNull(1));
  const auto& halves = static_cast<const arrow::HalfFloatArray&>(*out.values());
  EXPECT_EQ(halves.Value(1), 0x3C00);  // 1.0
}

TEST(CastWithOptions, OtherCastsAreArrowsOwn) {
  auto result = cast_with_options(testing::int32s({1, 2}), arrow::float64());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)->type_id(), arrow::Type::DOUBLE);
  // The text "x" is not a number, and the cast reports this as an error instead of giving a null.
  EXPECT_FALSE(cast_with_options(testing::strings({"x"}), arrow::int32()).ok());
}

TEST(CastWithOptions, UnmaskedNullsUnderANonNullableItemFail) {
  // Both values form one valid list, so no null list covers the null item, and a non-nullable
  // target item cannot hold it.
  auto values = testing::floats({1, std::nullopt});
  auto source = *try_new_fixed_size_list_array(values, 2);
  auto result = cast_with_options(source, vectors(arrow::float64(), 2, /*item_nullable=*/false));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.status().message().find("unmasked nulls"), std::string::npos);
}

}  // namespace
}  // namespace vrell_arrow::cast
