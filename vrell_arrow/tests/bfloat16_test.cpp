/*
 * Checks how bfloat16 values live in Arrow: a two-byte fixed-size binary field marked by extension
 * metadata, and an array class over the same storage. The field cases feed one predicate, while
 * the array tests build values from raw bits or small integers and then inspect the bytes, slices
 * and debug text.
 */
#include "vrell_arrow/bfloat16.hpp"

#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

namespace vrell_arrow::bfloat16 {
namespace {

// The name becomes part of the test's name, so within a suite it must be unique and use only
// letters, digits and underscores.
struct FieldCase {
  const char* name;
  std::shared_ptr<arrow::Field> field;
  bool expected;
};

class IsBFloat16Field : public ::testing::TestWithParam<FieldCase> {};

TEST_P(IsBFloat16Field, RecognisesOnlyMarkedTwoByteFields) {
  EXPECT_EQ(is_bfloat16_field(*GetParam().field), GetParam().expected);
}

// Keys and values are paired by position, so both vectors must have the same length.
std::shared_ptr<arrow::Field> fsb_field(int width, std::vector<std::string> keys,
                                        std::vector<std::string> values) {
  return arrow::field("x", arrow::fixed_size_binary(width), true,
                      arrow::key_value_metadata(std::move(keys), std::move(values)));
}

// Each refused case breaks one condition: the marker is absent, the width is 3, the extension name
// differs, or the storage is variable-length binary. The accepted ones show that the marker may
// sit behind other keys and that the library's own field passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsBFloat16Field,
    ::testing::Values(
        FieldCase{"no_metadata", arrow::field("x", arrow::fixed_size_binary(2)), false},
        FieldCase{"width_three", fsb_field(3, {"ARROW:extension:name"}, {"vrell.bfloat16"}), false},
        FieldCase{"other_name", fsb_field(2, {"ARROW:extension:name"}, {"vrell.bfloat17"}), false},
        FieldCase{"among_other_metadata",
                  fsb_field(2, {"a", "ARROW:extension:name"}, {"b", "vrell.bfloat16"}), true},
        FieldCase{
            "binary_type",
            arrow::field("x", arrow::binary(), true,
                         arrow::key_value_metadata({"ARROW:extension:name"}, {"vrell.bfloat16"})),
            false},
        FieldCase{"built_field", bfloat16_field("item", true), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BFloat16Field, CarriesBothExtensionKeys) {
  auto f = bfloat16_field("item", true);
  // A fatal check, because the next lines dereference the metadata.
  ASSERT_NE(f->metadata(), nullptr);
  EXPECT_EQ(f->metadata()->size(), 2);
  EXPECT_EQ(*f->metadata()->Get("ARROW:extension:metadata"), "");
}

// Small integers are exact in bfloat16, so the element at position i prints as i and the debug
// tests can tell which elements were left out.
std::shared_ptr<BFloat16Array> array_of(int n) {
  std::vector<BFloat16> values;
  for (int i = 0; i < n; ++i) values.push_back(BFloat16::from_f32(static_cast<float>(i)));
  return BFloat16Array::from_values(values);
}

TEST(BFloat16Array, StoresLittleEndianPairsInOneAlignedBuffer) {
  auto array = BFloat16Array::from_values(std::vector<BFloat16>{{0x3F80}, {0xC020}});
  ASSERT_EQ(array->length(), 2);
  EXPECT_TRUE(array->type()->Equals(arrow::fixed_size_binary(2)));
  const auto& buffer = array->data()->buffers[1];
  // The address must be a multiple of 64, and so must the capacity, although two values fill only
  // 4 bytes.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 64, 0u);
  EXPECT_EQ(buffer->capacity() % 64, 0);
  // The low byte comes first: 0x3F80 is stored as 80 3F.
  EXPECT_EQ(buffer->data()[0], 0x80);
  EXPECT_EQ(buffer->data()[1], 0x3F);
  EXPECT_EQ(array->value(1).bits, 0xC020);
  EXPECT_EQ(array->null_count(), 0);
  // The reported size is the allocated capacity, not the 4 bytes in use.
  EXPECT_EQ(array->buffer_memory_size(), buffer->capacity());
}

TEST(BFloat16Array, SlicesArePlainFixedSizeBinaryArrays) {
  // Arrow's Slice builds the new array from the data type, which is plain fixed-size binary, so
  // the subclass is lost.
  std::shared_ptr<arrow::Array> slice = array_of(4)->Slice(1, 2);
  EXPECT_EQ(std::dynamic_pointer_cast<BFloat16Array>(slice), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<arrow::FixedSizeBinaryArray>(slice), nullptr);
  EXPECT_EQ(slice->length(), 2);
}

TEST(BFloat16Array, DebugTextListsUpToTwentyElements) {
  EXPECT_EQ(array_of(3)->debug_string(), "BFloat16Array\n[\n  0.0,\n  1.0,\n  2.0,\n]");
  const std::string twenty = array_of(20)->debug_string();
  EXPECT_EQ(twenty.find("..."), std::string::npos);
  EXPECT_NE(twenty.find("  19.0,\n]"), std::string::npos);

  // Above twenty, the first ten and last ten elements stay: of 21 only element 10 is hidden, of 25
  // elements 10 to 14.
  const std::string text = array_of(21)->debug_string();
  EXPECT_NE(text.find("  9.0,\n  ...1 elements...,\n  11.0,\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("  10.0,"), std::string::npos);

  const std::string many = array_of(25)->debug_string();
  EXPECT_NE(many.find("  9.0,\n  ...5 elements...,\n  15.0,\n"), std::string::npos) << many;
}

TEST(BFloat16Array, DebugTextShowsNullsAndNaN) {
  // The copy is shallow: it shares the buffers, but its buffer list can be changed without
  // touching the source array.
  auto data = array_of(2)->data()->Copy();
  auto validity = arrow::AllocateBitmap(2).ValueOrDie();
  // Validity bits run from the lowest bit up, and 1 means valid: element 0 is valid, element 1
  // null.
  validity->mutable_data()[0] = 0b01;
  data->buffers[0] = std::move(validity);
  // The stored count must agree with the bitmap, as Arrow uses a known count without counting the
  // bits again.
  data->null_count = 1;
  BFloat16Array with_null(data);
  EXPECT_EQ(with_null.debug_string(), "BFloat16Array\n[\n  0.0,\n  null,\n]");
  auto nan = BFloat16Array::from_values(std::vector<BFloat16>{{0x7FC0}});
  EXPECT_EQ(nan->debug_string(), "BFloat16Array\n[\n  NaN,\n]");
}

}  // namespace
}  // namespace vrell_arrow::bfloat16
