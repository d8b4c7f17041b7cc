// Residual vectors: the column swap, values by float type, null ids, and every refusal.

#include "vrell_index/vector/residual.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/assert.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"

namespace vrell_index::vector::residual {
namespace {

using testing::batch_of;
using testing::row_ids;
using testing::u32_array;
using testing::vector_array;
using vrell_core::error::ErrorKind;
using vrell_linalg::matrix::MatrixView;

// The refusal texts below spell this name out, so a change here must be made there too.
constexpr const char* kIds = "__ivf_part_id";

// Centroid 0 is (1, 2) and centroid 1 is (10, 20). The refusal cases run against this same step,
// so their expected numbers (2 centroids, dimension 2) come from here.
class Residuals : public ::testing::Test {
 protected:
  // Two centroids of dimension 2.
  const ResidualTransform<arrow::FloatType> step_{
      MatrixView<arrow::FloatType>(testing::float_array<arrow::FloatType>({1, 2, 10, 20}), 2), kIds,
      "vec"};
};

TEST_F(Residuals, ReplaceTheVectorColumnAtTheEnd) {
  // Each row has the centroid of its id subtracted: (1, 2) - (1, 2) = (0, 0), (11, 22) - (10, 20)
  // = (1, 2) and (0, 0) - (10, 20) = (-10, -20).
  const auto batch = batch_of({{"_rowid", row_ids(3)},
                               {"vec", vector_array<arrow::FloatType>({1, 2, 11, 22, 0, 0}, 2)},
                               {kIds, u32_array({0, 1, 1})}});
  ASSERT_OK_AND_ASSIGN(auto out, step_.transform(*batch));
  // The count stays at three because the vector column is dropped and the residual column
  // appended, which moves the id column from position 2 to 1.
  ASSERT_EQ(out->num_columns(), 3);
  EXPECT_EQ(out->schema()->field(0)->name(), "_rowid");
  EXPECT_EQ(out->schema()->field(1)->name(), kIds);
  EXPECT_EQ(out->schema()->field(2)->name(), kResidualColumn);
  EXPECT_FALSE(out->schema()->field(2)->nullable());
  // A vector equal to its centroid gives zeros.
  EXPECT_EQ(testing::flat_values<arrow::FloatType>(*out->column(2)),
            (std::vector<float>{0, 0, 1, 2, -10, -20}));
  EXPECT_EQ(step_.debug(), "ResidualTransform");
}

TEST_F(Residuals, ReadTheValueStoredUnderANullIdAndASlicedColumn) {
  // The slice leaves (11, 22) and (3, 3). Code that ignored the slice offset would start at (7, 7)
  // and give (-3, -13) for the first row.
  const auto vectors = vector_array<arrow::FloatType>({7, 7, 11, 22, 3, 3}, 2)->Slice(1, 2);
  // The second id is null, but the value stored under it is 0. The row is still computed, with
  // centroid 0: (3, 3) - (1, 2) = (2, 1).
  const auto batch = batch_of({{"vec", vectors}, {kIds, u32_array({1, 0}, {true, false})}});
  ASSERT_OK_AND_ASSIGN(auto out, step_.transform(*batch));
  EXPECT_EQ(testing::flat_values<arrow::FloatType>(*out->column(1)),
            (std::vector<float>{1, 2, 2, 1}));
}

TEST(Residual, SixteenAndSixtyFourBitVectors) {
  using H = arrow::HalfFloatType;
  // Half floats travel as their 16-bit patterns, so the comparison below is on bits. The inputs
  // and results, 3 - 1 = 2 and -1 - 0.5 = -1.5, are exact in this format.
  const auto half = [](float v) { return vrell_arrow::floats::f16_from_f32(v); };
  const MatrixView<H> centroids(testing::float_array<H>({half(1.0f), half(0.5f)}), 2);
  const auto vectors = vector_array<H>({half(3.0f), half(-1.0f)}, 2);
  ASSERT_OK_AND_ASSIGN(auto out, compute_residual<H>(centroids, *vectors, *u32_array({0}), "t"));
  EXPECT_EQ(testing::flat_values<H>(*out), (std::vector<std::uint16_t>{half(2.0f), half(-1.5f)}));
  using D = arrow::DoubleType;
  // 1e300 does not fit in a 32-bit float. A detour through that type would give infinity minus
  // infinity, which is NaN and not the expected 0.
  const MatrixView<D> wide(testing::float_array<D>({0.25, 1e300}), 2);
  ASSERT_OK_AND_ASSIGN(
      out, compute_residual<D>(wide, *vector_array<D>({1, 1e300}, 2), *u32_array({0}), "t"));
  EXPECT_EQ(testing::flat_values<D>(*out), (std::vector<double>{0.75, 0}));
}

// The batch is held as a function, so its arrays are built inside the running test and not when
// the cases are registered.
struct RefusalCase {
  const char* name;
  std::function<std::shared_ptr<arrow::RecordBatch>()> batch;
  const char* text;
};

// Residuals already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ResidualRefusal : public Residuals, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ResidualRefusal, IsAnIndexErrorNamingTheColumnOrTheNumbers) {
  const auto result = step_.transform(*GetParam().batch());
  // This has to stop the test on failure, since the lines after it read the error of the result.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  // The whole message is compared, so any change of wording in the transform must be repeated in
  // the cases.
  EXPECT_EQ(result.error().message(), GetParam().text);
}

std::shared_ptr<arrow::Array> two_vectors() {
  return vector_array<arrow::FloatType>({1, 2, 3, 4}, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResidualRefusal,
    ::testing::Values(
        RefusalCase{"NoIdColumn",
                    [] {
                      return batch_of({{"vec", two_vectors()}});
                    },
                    "Compute residual vector: partition id column not found: __ivf_part_id"},
        RefusalCase{"NoVectorColumn",
                    [] {
                      return batch_of({{kIds, u32_array({0, 0})}});
                    },
                    "Compute residual vector: original vector column not found: vec"},
        RefusalCase{"NotAList",
                    [] {
                      // The ids are valid here, so the type of the vector column is the sole
                      // reason for the refusal.
                      return batch_of({{"vec", row_ids(2)}, {kIds, u32_array({0, 0})}});
                    },
                    "Compute residual vector: original vector column vec is not fixed size list: "
                    "UInt64"},
        RefusalCase{"AnotherFloatType",
                    [] {
                      // The dimension matches the centroids and just the value type differs; the
                      // vectors are refused, not cast to float32.
                      return batch_of({{"vec", vector_array<arrow::DoubleType>({1, 2}, 2)},
                                       {kIds, u32_array({0})}});
                    },
                    "Compute residual vector: original vector column vec is not expected type: "
                    "expect: float32, got Float64"},
        RefusalCase{"IdsOfAnotherType",
                    [] {
                      return batch_of({{"vec", two_vectors()}, {kIds, row_ids(2)}});
                    },
                    "Compute residual vector: partition id column __ivf_part_id is not UInt32: "
                    "UInt64"},
        RefusalCase{"AnIdPastTheCentroids",
                    [] {
                      // Id 1 of row 0 is the last valid one for two centroids; id 2 of row 1 is
                      // the first past the end. Rows are counted from 0 in the message.
                      return batch_of({{"vec", two_vectors()}, {kIds, u32_array({1, 2})}});
                    },
                    "Compute residual vector: partition id 2 of row 1 is not below the number of "
                    "centroids 2"},
        RefusalCase{"AnotherDimension",
                    [] {
                      return batch_of({{"vec", vector_array<arrow::FloatType>({1, 2, 3}, 3)},
                                       {kIds, u32_array({0})}});
                    },
                    "Compute residual vector: vectors have dimension 3, but the centroids have 2"},
        RefusalCase{"DimensionZero",
                    [] {
                      // The batch has no rows, so the dimension is checked even when there is no
                      // vector to subtract from.
                      return batch_of(
                          {{"vec", vector_array<arrow::FloatType>({}, 0)}, {kIds, u32_array({})}});
                    },
                    "Compute residual vector: vectors have dimension 0, but the centroids have "
                    "2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_index::vector::residual
