/*
 * Checks that MatrixView reads a fixed-size-list column, or a plain float array, as rows and
 * columns over the same memory. Most tests build a small column with vector_array, pass it to
 * try_from and then probe rows, shape and stored values; the transpose and debug tests call the
 * constructor directly instead. The error cases run as one parameterised test that compares both
 * the kind and the full message, so a changed wording fails here.
 */
#include "vrell_linalg/matrix.hpp"

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_linalg/tests/vector_arrays.hpp"

namespace vrell_linalg::matrix {
namespace {

using testing::float_array;
using testing::vector_array;

TEST(MatrixView, ViewsAVectorColumnWithoutCopying) {
  std::vector<float> values(1000 * 384);
  // Each value equals its own index, so a wrong row start shows up at once. The largest is
  // 383,999, below 2^24, so every index is exact as a float.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  const auto vectors = vector_array<arrow::FloatType>(values, 384);
  ASSERT_OK_AND_ASSIGN(auto view, MatrixView<arrow::FloatType>::try_from(*vectors));
  EXPECT_EQ(view.num_rows(), 1000u);
  EXPECT_EQ(view.num_columns(), 384u);
  const auto last = view.row(999);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->front(), 999.0f * 384);
  // Comparing addresses, not values, is what proves that nothing was copied: the last row must lie
  // 999 * 384 values into the column's own buffer.
  EXPECT_EQ(last->data(), vectors->values()->data()->GetValues<float>(1) + 999 * 384);
  EXPECT_FALSE(view.row(1000).has_value());
  // Without a transpose data() must hand back the very array that is stored; the transpose test
  // below covers the case where the order differs.
  EXPECT_EQ(view.data().get(), view.stored().get());
}

TEST(MatrixView, ASlicedColumnStartsAtItsValueOffset) {
  const auto vectors = vector_array<arrow::FloatType>({1, 2, 3, 4, 5, 6, 7, 8}, 2);
  // Skips row 0, so the slice holds rows {3, 4} and {5, 6} and its values start at offset 2 of the
  // child.
  const auto sliced = std::static_pointer_cast<arrow::FixedSizeListArray>(vectors->Slice(1, 2));
  ASSERT_OK_AND_ASSIGN(auto view, MatrixView<arrow::FloatType>::try_from(*sliced));
  EXPECT_EQ(view.num_rows(), 2u);
  EXPECT_EQ((*view.row(0))[0], 3.0f);
  // Two rows of two values: the stored array is cut to the slice and does not keep all 8 child
  // values.
  EXPECT_EQ(view.stored()->length(), 4);
}

TEST(MatrixView, AnEmptyColumnIsAnEmptyView) {
  const auto vectors = vector_array<arrow::FloatType>({}, 4);
  ASSERT_OK_AND_ASSIGN(auto view, MatrixView<arrow::FloatType>::try_from(*vectors));
  EXPECT_EQ(view.num_rows(), 0u);
  EXPECT_FALSE(view.row(0).has_value());
  EXPECT_EQ(view.data()->length(), 0);
  EXPECT_EQ(view.normalize().num_rows(), 0u);
}

TEST(MatrixView, NullVectorsAreViewedWithTheirSlots) {
  // Row 0 is null but its slots still hold 1 and 2. The view reads them regardless, so a caller
  // that cares about nulls must consult the column's validity itself.
  const auto vectors = vector_array<arrow::FloatType>({1, 2, 3, 4}, 2, {false, true});
  ASSERT_OK_AND_ASSIGN(auto view, MatrixView<arrow::FloatType>::try_from(*vectors));
  EXPECT_EQ((*view.row(0))[1], 2.0f);
}

struct ViewErrorCase {
  const char* name;
  std::shared_ptr<arrow::FixedSizeListArray> vectors;
  ArrowErrorKind kind;
  const char* text;
};

class MatrixViewErrors : public ::testing::TestWithParam<ViewErrorCase> {};

TEST_P(MatrixViewErrors, NameTheValueType) {
  // The view always asks for doubles. Float32 and Int16 children therefore fail on their type,
  // while the ListSizeZero case has a double child and so gets as far as the dimension check.
  const auto view = MatrixView<arrow::DoubleType>::try_from(*GetParam().vectors);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().kind(), GetParam().kind);
  EXPECT_EQ(view.error().to_string(), GetParam().text);
}

// Built by hand because vector_array accepts float types only.
std::shared_ptr<arrow::FixedSizeListArray> int16_vectors() {
  arrow::Int16Builder b;
  (void)b.AppendValues({1, 2, 3, 4});
  auto child = *b.Finish();
  return std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::field("item", arrow::int16()), 2), 2, child);
}

// The last argument supplies the test name suffix, which GoogleTest requires to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixViewErrors,
    ::testing::Values(
        ViewErrorCase{"Float32Items", vector_array<arrow::FloatType>({1, 2}, 2),
                      ArrowErrorKind::Cast, "Cast error: Can not convert from Float32"},
        ViewErrorCase{"Int16Items", int16_vectors(), ArrowErrorKind::Cast,
                      "Cast error: Can not convert from Int16"},
        ViewErrorCase{"ListSizeZero", vector_array<arrow::DoubleType>({}, 0),
                      ArrowErrorKind::InvalidArgument,
                      "Invalid argument error: Vector dimension must be at least 1, got list "
                      "size 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MatrixView, NormalizeScalesEveryRowToUnitLength) {
  // Row 0 has length 5, giving 3/5 and 4/5. Row 1 has length 0, so its values become 0/0, which is
  // NaN and not an error.
  const auto vectors = vector_array<arrow::FloatType>({3, 4, 0, 0}, 2);
  ASSERT_OK_AND_ASSIGN(auto view, MatrixView<arrow::FloatType>::try_from(*vectors));
  const auto unit = view.normalize();
  EXPECT_EQ((*unit.row(0))[0], 0.6f);
  EXPECT_EQ((*unit.row(0))[1], 0.8f);
  EXPECT_TRUE(std::isnan((*unit.row(1))[0]));
  EXPECT_EQ((*view.row(0))[0], 3.0f);  // the source is unchanged
}

TEST(MatrixView, RoundTripsThroughAFixedSizeList) {
  // The half floats are given and compared as raw 16-bit patterns, so no conversion can hide a
  // changed bit. The single row is marked null.
  const auto vectors = vector_array<arrow::HalfFloatType>({0x3C00, 0x4000, 0x4200}, 3, {false});
  ASSERT_OK_AND_ASSIGN(auto view, MatrixView<arrow::HalfFloatType>::try_from(*vectors));
  // The view is moved from here, so the remaining checks go through the list.
  ASSERT_OK_AND_ASSIGN(auto list, std::move(view).into_fixed_size_list());
  EXPECT_EQ(list->list_type()->list_size(), 3);
  EXPECT_EQ(list->list_type()->value_field()->name(), "item");
  EXPECT_TRUE(list->list_type()->value_field()->nullable());
  // The row went in as null and comes out valid: the view does not carry the column's validity
  // into the new list.
  EXPECT_EQ(list->null_count(), 0);
  ASSERT_OK_AND_ASSIGN(auto again, MatrixView<arrow::HalfFloatType>::try_from(*list));
  EXPECT_EQ((*again.row(0))[2], 0x4200);
}

TEST(MatrixView, ATransposedViewPresentsTheTranspose) {
  const auto data = float_array<arrow::FloatType>({1, 2, 3, 4, 5, 6});
  // The stored order is two rows of 3, {1, 2, 3} and {4, 5, 6}. With the flag set, the 3 given as
  // num_columns is reported as the row count.
  const MatrixView<arrow::FloatType> view(data, 3, /*transpose=*/true);
  EXPECT_EQ(view.num_rows(), 3u);
  EXPECT_EQ(view.num_columns(), 2u);
  const auto t = view.data();
  EXPECT_EQ(std::vector<float>(t->raw_values(), t->raw_values() + 6),
            (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

TEST(MatrixView, DebugTextNamesItsFields) {
  const MatrixView<arrow::FloatType> view(float_array<arrow::FloatType>({1, 0.5f}), 2);
  EXPECT_EQ(view.debug(),
            "MatrixView { data: PrimitiveArray<Float32>\n[\n  1.0,\n  0.5,\n], num_columns: 2, "
            "transpose: false }");
}

}  // namespace
}  // namespace vrell_linalg::matrix
