#include "vrell_index/pb.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"

namespace vrell_index::pb {
namespace {

std::shared_ptr<arrow::FloatArray> floats(std::vector<float> values) {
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
  std::memcpy(&first, tensor.data.data() + 4, 4);
  EXPECT_EQ(first, 2.0f);
  EXPECT_EQ(tensor.data[0], 0x00);  // 1.0f little-endian: 00 00 80 3F
  EXPECT_EQ(tensor.data[3], 0x3F);
}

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
  const Tensor tensor{2, {2, 3}, {1, 2, 3, 4}};
  EXPECT_EQ(
      vrell_core::proto::encode(tensor),
      (std::vector<std::uint8_t>{0x08, 0x02, 0x12, 0x02, 0x02, 0x03, 0x1A, 0x04, 1, 2, 3, 4}));
  // Defaults are left out: a Bfloat16 tensor without data is empty on the wire.
  EXPECT_TRUE(vrell_core::proto::encode(Tensor{}).empty());
}

TEST(Tensor, DecodesPackedOrUnpackedShapesAndKeepsUnknownTypes) {
  const std::vector<std::uint8_t> unpacked = {0x08, 0x09, 0x10, 0x04, 0x10, 0x05, 0x1A, 0x01, 7};
  ASSERT_OK_AND_ASSIGN(auto tensor, vrell_core::proto::decode<Tensor>(unpacked));
  EXPECT_EQ(tensor.data_type, 9);
  EXPECT_EQ(tensor.shape, (std::vector<std::uint32_t>{4, 5}));
  EXPECT_EQ(tensor.data, (std::vector<std::uint8_t>{7}));
  const Tensor original{3, {70000, 1}, std::vector<std::uint8_t>(300, 9)};
  ASSERT_OK_AND_ASSIGN(auto again,
                       vrell_core::proto::decode<Tensor>(vrell_core::proto::encode(original)));
  EXPECT_EQ(again, original);
}

TEST(Tensor, ATruncatedMessageFailsNamingTheField) {
  const std::vector<std::uint8_t> truncated = {0x1A, 0x05, 1, 2};
  const auto decoded = vrell_core::proto::decode<Tensor>(truncated);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().detail().find("Tensor.data"), std::string::npos)
      << decoded.error().detail();
}

}  // namespace
}  // namespace vrell_index::pb
