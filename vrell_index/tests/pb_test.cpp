/*
 * Checks a tensor message in three ways: filled from a matrix view or a fixed-size list, encoded
 * to and decoded from wire bytes, and turned back into an Arrow list. The shape is rows then
 * columns, and the data holds the items' raw bytes row by row. Test lists count upwards from 1, so
 * an item in the wrong place changes the result. Two parameterised suites cover the item types
 * that convert both ways and the tensors that are refused with an exact text.
 */
#include "vrell_index/pb.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_core/error.hpp"

namespace vrell_index::pb {
namespace {

std::shared_ptr<arrow::FloatArray> floats(std::vector<float> values) {
  // The length must be read before the move below, which leaves the vector without a size to rely
  // on.
  const auto n = static_cast<std::int64_t>(values.size());
  return std::make_shared<arrow::FloatArray>(n, arrow::Buffer::FromVector(std::move(values)));
}

TEST(Tensor, FromAViewOfTwoRowsAndThreeColumns) {
  const vrell_linalg::matrix::MatrixView<arrow::FloatType> view(floats({1, 2, 3, 4, 5, 6}), 3);
  const Tensor tensor = tensor_from(view);
  EXPECT_EQ(tensor.data_type, static_cast<std::int32_t>(tensor::DataType::Float32));
  EXPECT_EQ(tensor.shape, (std::vector<std::uint32_t>{2, 3}));
  ASSERT_EQ(tensor.data.size(), 24u);
  float first;
  // The data is a byte vector, so the float is copied out rather than read through a cast pointer.
  // Bytes 4 to 7 are the second item of row 0.
  std::memcpy(&first, tensor.data.data() + 4, 4);
  EXPECT_EQ(first, 2.0f);
  EXPECT_EQ(tensor.data[0], 0x00);  // 1.0f little-endian: 00 00 80 3F
  EXPECT_EQ(tensor.data[3], 0x3F);
}

// The transposed view reads the same six values as rows (1, 4), (2, 5), (3, 6). The second item in
// row-major order is therefore 4; copying the underlying buffer as it stands would give 2.
TEST(Tensor, FromATransposedViewInRowMajorOrder) {
  const vrell_linalg::matrix::MatrixView<arrow::FloatType> view(floats({1, 2, 3, 4, 5, 6}), 3,
                                                                /*transpose=*/true);
  const Tensor tensor = tensor_from(view);
  EXPECT_EQ(tensor.shape, (std::vector<std::uint32_t>{3, 2}));
  float second;
  std::memcpy(&second, tensor.data.data() + 4, 4);
  EXPECT_EQ(second, 4.0f);
}

TEST(Tensor, EncodesFieldsInOrderWithAPackedShape) {
  // Packed means that both shape values sit behind a single key and a single byte count.
  const Tensor tensor{2, {2, 3}, {1, 2, 3, 4}};
  EXPECT_EQ(
      vrell_core::proto::encode(tensor),
      (std::vector<std::uint8_t>{0x08, 0x02, 0x12, 0x02, 0x02, 0x03, 0x1A, 0x04, 1, 2, 3, 4}));
  // Defaults are left out: a Bfloat16 tensor without data is empty on the wire.
  EXPECT_TRUE(vrell_core::proto::encode(Tensor{}).empty());
}

TEST(Tensor, DecodesPackedOrUnpackedShapesAndKeepsUnknownTypes) {
  // Here the shape comes as two entries under the same key, 0x10, and the decoder has to append 4
  // and then 5 instead of keeping the last.
  const std::vector<std::uint8_t> unpacked = {0x08, 0x09, 0x10, 0x04, 0x10, 0x05, 0x1A, 0x01, 7};
  ASSERT_OK_AND_ASSIGN(auto tensor, vrell_core::proto::decode<Tensor>(unpacked));
  // Decoding keeps a type number it has no name for. The refusal comes later, in
  // fixed_size_list_from, as the UnknownType case below shows.
  EXPECT_EQ(tensor.data_type, 9);
  EXPECT_EQ(tensor.shape, (std::vector<std::uint32_t>{4, 5}));
  EXPECT_EQ(tensor.data, (std::vector<std::uint8_t>{7}));
  // A varint byte carries seven bits, so 70000 and the data length of 300 both need several bytes,
  // which the small values above do not exercise.
  const Tensor original{3, {70000, 1}, std::vector<std::uint8_t>(300, 9)};
  ASSERT_OK_AND_ASSIGN(auto again,
                       vrell_core::proto::decode<Tensor>(vrell_core::proto::encode(original)));
  EXPECT_EQ(again, original);
}

TEST(Tensor, ATruncatedMessageFailsNamingTheField) {
  // The length byte promises five bytes but only two follow.
  const std::vector<std::uint8_t> truncated = {0x1A, 0x05, 1, 2};
  const auto decoded = vrell_core::proto::decode<Tensor>(truncated);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().detail().find("Tensor.data"), std::string::npos)
      << decoded.error().detail();
}

/// A fixed-size list of `rows` lists of `columns` items of `type`, item i holding i + 1.
std::shared_ptr<arrow::FixedSizeListArray> counting_lists(
    const std::shared_ptr<arrow::DataType>& type, std::int32_t rows, std::int32_t columns) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
  for (std::int32_t i = 0; i < rows * columns; ++i) {
    // Each number starts as an int64 scalar and is cast to the wanted type, so one loop serves
    // every item type. ValueOrDie aborts the test program if a type has no such cast.
    auto scalar = arrow::MakeScalar(arrow::int64(), i + 1).ValueOrDie()->CastTo(type).ValueOrDie();
    EXPECT_TRUE(builder->AppendScalar(*scalar).ok());
  }
  auto items = builder->Finish().ValueOrDie();
  // FromArrays takes only the list width and derives the row count from the items: 12 items in
  // lists of 4 give 3 rows.
  return std::static_pointer_cast<arrow::FixedSizeListArray>(
      arrow::FixedSizeListArray::FromArrays(items, columns).ValueOrDie());
}

// One Arrow item type and the tensor type it has to map to. The name becomes the test's suffix,
// where GoogleTest accepts only letters, digits and underscores.
struct ElementCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  tensor::DataType data_type;
};

class TensorElementTypes : public ::testing::TestWithParam<ElementCase> {};

TEST_P(TensorElementTypes, ConvertBothWaysWithTheSameItems) {
  const auto& c = GetParam();
  const auto lists = counting_lists(c.type, 3, 4);
  ASSERT_OK_AND_ASSIGN(const Tensor tensor, tensor_from(*lists));
  EXPECT_EQ(tensor.data_type, static_cast<std::int32_t>(c.data_type));
  EXPECT_EQ(tensor.shape, (std::vector<std::uint32_t>{3, 4}));
  // Twelve items times the item width: 12 bytes for Uint8, 24 for Float16, 96 for Float64.
  EXPECT_EQ(tensor.data.size(), 12u * static_cast<std::size_t>(c.type->byte_width()));
  ASSERT_OK_AND_ASSIGN(const auto back, fixed_size_list_from(tensor));
  EXPECT_TRUE(back->Equals(*lists)) << back->ToString();
  EXPECT_EQ(back->list_type()->value_field()->name(), "item");
  EXPECT_TRUE(back->list_type()->value_field()->nullable());
  EXPECT_EQ(back->null_count(), 0);
  // Taking the tensor over gives the same array.
  Tensor owned = tensor;
  ASSERT_OK_AND_ASSIGN(const auto moved, fixed_size_list_from(std::move(owned)));
  EXPECT_TRUE(moved->Equals(*lists));
}

INSTANTIATE_TEST_SUITE_P(
    Types, TensorElementTypes,
    ::testing::Values(ElementCase{"Float16", arrow::float16(), tensor::DataType::Float16},
                      ElementCase{"Float32", arrow::float32(), tensor::DataType::Float32},
                      ElementCase{"Float64", arrow::float64(), tensor::DataType::Float64},
                      ElementCase{"Uint8", arrow::uint8(), tensor::DataType::Uint8},
                      ElementCase{"Uint16", arrow::uint16(), tensor::DataType::Uint16},
                      ElementCase{"Uint32", arrow::uint32(), tensor::DataType::Uint32},
                      ElementCase{"Uint64", arrow::uint64(), tensor::DataType::Uint64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tensor, FromASlicedListTakesTheSlicesItems) {
  // The rows are (1, 2), (3, 4), (5, 6), (7, 8), and the slice keeps the middle two. A sliced list
  // still shares the whole child array, so the conversion has to skip 1 * 2 items itself;
  // otherwise the data would start with 1.
  const auto lists = counting_lists(arrow::uint8(), 4, 2);
  const auto sliced = std::static_pointer_cast<arrow::FixedSizeListArray>(lists->Slice(1, 2));
  ASSERT_OK_AND_ASSIGN(const Tensor tensor, tensor_from(*sliced));
  EXPECT_EQ(tensor.shape, (std::vector<std::uint32_t>{2, 2}));
  EXPECT_EQ(tensor.data, (std::vector<std::uint8_t>{3, 4, 5, 6}));
}

// A tensor that must not convert, with the exact error it gives.
struct BadTensor {
  const char* name;
  Tensor tensor;
  vrell_core::error::ErrorKind kind;
  std::string message;
};

class TensorRefusals : public ::testing::TestWithParam<BadTensor> {};

TEST_P(TensorRefusals, NameTheProblem) {
  const auto& c = GetParam();
  const auto array = fixed_size_list_from(c.tensor);
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().kind(), c.kind) << array.error().to_string();
  EXPECT_EQ(array.error().message(), c.message);
}

// The shortfall is computed from the shape: 2 * 3 * 4 = 24 bytes against 20. In HugeShape the item
// count still fits in 64 bits but eight times that count does not, so the size in the text needs
// wider arithmetic. Bfloat16 has a name and is refused by it, while 9 and -1 have none and appear
// as numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, TensorRefusals,
    ::testing::Values(
        BadTensor{"OneDimension", Tensor{2, {4}, std::vector<std::uint8_t>(16)},
                  vrell_core::error::ErrorKind::Index, "only accept 2-D tensor shape, got: [4]"},
        BadTensor{"ThreeDimensions", Tensor{2, {1, 2, 3}, {}}, vrell_core::error::ErrorKind::Index,
                  "only accept 2-D tensor shape, got: [1, 2, 3]"},
        BadTensor{"DataShorterThanTheShape", Tensor{2, {2, 3}, std::vector<std::uint8_t>(20)},
                  vrell_core::error::ErrorKind::Arrow,
                  "Invalid argument error: Need at least 24 bytes in buffers[1] in array of type "
                  "Float32, but got 20"},
        BadTensor{"HugeShape", Tensor{3, {4294967295u, 4294967295u}, std::vector<std::uint8_t>(8)},
                  vrell_core::error::ErrorKind::Arrow,
                  "Invalid argument error: Need at least 147573952520956936200 bytes in buffers[1] "
                  "in array of type Float64, but got 8"},
        BadTensor{"Bfloat16", Tensor{0, {1, 1}, {0, 0}}, vrell_core::error::ErrorKind::Index,
                  "pb tensor type not supported: Bfloat16"},
        BadTensor{"UnknownType", Tensor{9, {1, 1}, {0, 0, 0, 0}},
                  vrell_core::error::ErrorKind::Index, "pb tensor type not supported: 9"},
        BadTensor{"NegativeType", Tensor{-1, {1, 1}, {0}}, vrell_core::error::ErrorKind::Index,
                  "pb tensor type not supported: -1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tensor, BytesBeyondTheShapeAreIgnored) {
  std::vector<std::uint8_t> data(28, 0);
  const float six = 6.0f;
  // The shape needs 24 of the 28 bytes. Offset 20 is item 5, the last one inside the shape, so
  // reading it back shows that the cut falls after it and not before.
  std::memcpy(data.data() + 20, &six, 4);
  ASSERT_OK_AND_ASSIGN(const auto array, fixed_size_list_from(Tensor{2, {2, 3}, data}));
  EXPECT_EQ(array->length(), 2);
  EXPECT_EQ(array->value_length(), 3);
  EXPECT_EQ(array->values()->length(), 6);
  EXPECT_EQ(std::static_pointer_cast<arrow::FloatArray>(array->values())->Value(5), 6.0f);
  // Zero rows need no data at all.
  ASSERT_OK_AND_ASSIGN(const auto empty, fixed_size_list_from(Tensor{4, {0, 5}, {}}));
  EXPECT_EQ(empty->length(), 0);
}

// The refusal in the other direction: the text names the Arrow type, since there is no tensor
// number to report.
TEST(Tensor, AListOfAnUnsupportedItemTypeIsRefused) {
  const auto lists = counting_lists(arrow::int32(), 2, 2);
  const auto tensor = tensor_from(*lists);
  ASSERT_FALSE(tensor.has_value());
  EXPECT_EQ(tensor.error().kind(), vrell_core::error::ErrorKind::Index);
  EXPECT_EQ(tensor.error().message(), "pb tensor type not supported: Int32");
}

TEST(Tensor, DebugFormListsEveryField) {
  EXPECT_EQ((Tensor{2, {1, 2}, {0, 0, 128, 63}}).debug(),
            "Tensor { data_type: 2, shape: [1, 2], data: [0, 0, 128, 63] }");
}

}  // namespace
}  // namespace vrell_index::pb
