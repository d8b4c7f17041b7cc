// Every kernel, on every instruction-set build this processor runs, equals the scalar reference
// written from the summation orders bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"
#include "vrell_linalg/distance/norm_l2.hpp"
#include "vrell_linalg/tests/kernel_fixtures.hpp"
#include "vrell_linalg/tests/reference_kernels.hpp"

namespace vrell_linalg {
namespace {

using testing::same_bits;

template <typename E>
class PairKernels : public ::testing::Test {};
using Elements = ::testing::Types<std::uint16_t, float, double>;
TYPED_TEST_SUITE(PairKernels, Elements);

// kernels_of picks the kernels for E from one build's table; each is compared with the scalar
// reference by bits, not by tolerance, so a changed summation order fails even if the result is as
// accurate. The trace tells which build, length and scale failed.
TYPED_TEST(PairKernels, L2DotAndNormEqualTheReferenceOnEveryBuild) {
  using E = TypeParam;
  for (const isa::Table* table : testing::runnable_tables()) {
    const auto& k = isa::kernels_of<E>(*table);
    for (const std::size_t n : testing::kernel_lengths()) {
      for (const float scale : testing::kScales) {
        SCOPED_TRACE(testing::isa_name(*table) + " n=" + std::to_string(n) +
                     " scale=" + std::to_string(scale));
        const auto x = testing::random_vector<E>(n, 17 + n, scale);
        const auto y = testing::random_vector<E>(n, 1017 + n, scale);
        EXPECT_TRUE(same_bits(reference::l2(x.data(), y.data(), n), k.l2(x.data(), y.data(), n)));
        EXPECT_TRUE(same_bits(reference::dot(x.data(), y.data(), n), k.dot(x.data(), y.data(), n)));
        EXPECT_TRUE(same_bits(reference::norm(x.data(), n), k.norm_l2(x.data(), n)));
      }
    }
  }
}

struct RowCase {
  isa::Metric metric;
  const char* name;
};

// Checks two routes to the same number for each row: the rows loop, which fills out in one call,
// and the function row_kernel returns for this metric and dimension. Both must match the
// reference, so a caller may switch between them without a change in bits.
TYPED_TEST(PairKernels, RowKernelsAndRowLoopsEqualTheReferenceForEveryDimension) {
  using E = TypeParam;
  const RowCase metrics[] = {
      {isa::Metric::L2, "l2"}, {isa::Metric::Cosine, "cosine"}, {isa::Metric::Dot, "dot"}};
  // The dimensions sit on and beside multiples of 8 and 16: 12 leaves 4 values after one group of
  // 8, 129 leaves 1 after eight groups of 16, 384 leaves none.
  const std::size_t dims[] = {1, 7, 8, 9, 12, 15, 16, 17, 20, 33, 64, 129, 384};
  constexpr std::size_t kRows = 5;
  for (const isa::Table* table : testing::runnable_tables()) {
    const auto& k = isa::kernels_of<E>(*table);
    for (const RowCase& m : metrics) {
      for (const std::size_t dim : dims) {
        SCOPED_TRACE(testing::isa_name(*table) + " " + m.name + " dim=" + std::to_string(dim));
        const auto x = testing::random_vector<E>(dim, 5 + dim);
        // Three values follow the last row, so the row count must come from kRows and not from the
        // data's length: with dim 1 there are 8 values but 5 results.
        const auto data = testing::random_vector<E>(dim * kRows + 3, 50 + dim);
        const float norm = reference::norm(x.data(), dim);
        float out[kRows];
        k.rows(m.metric, x.data(), norm, data.data(), dim, kRows, out);
        const auto row = k.row_kernel(m.metric, dim);
        for (std::size_t r = 0; r < kRows; ++r) {
          const E* y = data.data() + r * dim;
          float expected = 0;
          switch (m.metric) {
            case isa::Metric::L2:
              expected = reference::row_l2(x.data(), y, dim);
              break;
            case isa::Metric::Cosine:
              expected = reference::row_cosine(x.data(), norm, y, dim);
              break;
            case isa::Metric::Dot:
              expected = reference::row_dot(x.data(), y, dim);
              break;
          }
          EXPECT_TRUE(same_bits(expected, out[r])) << "row " << r;
          EXPECT_TRUE(same_bits(expected, row(x.data(), y, dim, norm))) << "row " << r;
        }
      }
    }
  }
}

// The row loops sum the lanes of groups of rows together; every row must still get the pair
// kernel's bits, whatever the number of rows left over after the groups and whatever the dimension
// leaves over after the whole chunks (32-bit rows of 16 values have their own one-vector kernel).
// Row 2 holds an infinity and row 3 a NaN.
TYPED_TEST(PairKernels, RowLoopsOfManyRowsEqualThePairKernel) {
  using E = TypeParam;
  // 385 is 24 * 16 + 1 and 31 leaves 15, so both short and long remainders occur. Of the row
  // counts, 37 leaves rows over for groups of 2, 4, 8 or 16.
  const std::size_t dims[] = {16, 17, 31, 32, 33, 40, 63, 64, 100, 385};
  const std::size_t row_counts[] = {1, 4, 5, 8, 16, 37};
  for (const isa::Table* table : testing::runnable_tables()) {
    const auto& k = isa::kernels_of<E>(*table);
    for (const std::size_t dim : dims) {
      for (const std::size_t rows : row_counts) {
        for (const float scale : testing::kScales) {
          SCOPED_TRACE(testing::isa_name(*table) + " dim=" + std::to_string(dim) +
                       " rows=" + std::to_string(rows) + " scale=" + std::to_string(scale));
          const auto x = testing::random_vector<E>(dim, 7 + dim, scale);
          auto data = testing::random_vector<E>(dim * rows, 70 + dim + rows, scale);
          // Row 3 must exist before it can be marked. The infinity sits mid-row and the NaN at the
          // row's start; either would spoil a neighbour's result if the lanes of a group were
          // mixed up.
          if (rows > 3) {
            data[2 * dim + dim / 2] = testing::from_float<E>(std::numeric_limits<float>::infinity());
            data[3 * dim] = testing::from_float<E>(std::numeric_limits<float>::quiet_NaN());
          }
          // 32-bit rows of 16 values have their own L2 kernel, whose last bits may differ from
          // k.l2, so the row kernel is the yardstick there. Dot is compared with the pair kernel
          // throughout.
          const bool own_kernel = sizeof(E) == 4 && dim == 16;
          const auto l2_row = k.row_kernel(isa::Metric::L2, dim);
          std::vector<float> l2(rows), dot(rows);
          k.rows(isa::Metric::L2, x.data(), 1.0f, data.data(), dim, rows, l2.data());
          k.rows(isa::Metric::Dot, x.data(), 1.0f, data.data(), dim, rows, dot.data());
          for (std::size_t r = 0; r < rows; ++r) {
            const E* y = data.data() + r * dim;
            EXPECT_TRUE(same_bits(own_kernel ? l2_row(x.data(), y, dim, 1.0f) : k.l2(x.data(), y, dim),
                                  l2[r]))
                << "l2 row " << r;
            // The row loop yields a distance, the pair kernel a plain dot product. Negation only
            // flips the sign bit, so the comparison stays exact.
            EXPECT_TRUE(same_bits(-k.dot(x.data(), y, dim), dot[r])) << "dot row " << r;
          }
        }
      }
    }
  }
}

// These two kernels are 32-bit entries of the table itself, not reached through kernels_of, hence
// a test apart from the typed suite.
TEST(Float32Kernels, CosineAndDotScalarEqualTheReferenceOnEveryBuild) {
  for (const isa::Table* table : testing::runnable_tables()) {
    for (const std::size_t n : testing::kernel_lengths()) {
      SCOPED_TRACE(testing::isa_name(*table) + " n=" + std::to_string(n));
      const auto x = testing::random_vector<float>(n, 3 + n);
      const auto y = testing::random_vector<float>(n, 303 + n);
      const float norm = reference::norm(x.data(), n);
      EXPECT_TRUE(same_bits(reference::cosine(x.data(), norm, y.data(), n),
                            table->cosine_f32(x.data(), norm, y.data(), n)));
      EXPECT_TRUE(same_bits(reference::dot_scalar(x.data(), y.data(), n),
                            table->dot_scalar_f32(x.data(), y.data(), n)));
    }
  }
}

// 71 is 4 * 16 + 7, so whole chunks and a remainder are both used. cosine_distance takes no norm,
// so it has to arrive at the reference norm by itself for the bits to match. dot_distance is
// negated, dot_scalar is not.
TEST(Float32Kernels, PublicFunctionsUseTheSameKernels) {
  const auto x = testing::random_vector<float>(71, 1);
  const auto y = testing::random_vector<float>(71, 2);
  const float norm = reference::norm(x.data(), 71);
  EXPECT_TRUE(same_bits(reference::l2(x.data(), y.data(), 71), distance::l2::l2(x, y)));
  EXPECT_TRUE(
      same_bits(-reference::dot(x.data(), y.data(), 71), distance::dot::dot_distance(x, y)));
  EXPECT_TRUE(
      same_bits(reference::dot_scalar(x.data(), y.data(), 71), distance::dot::dot_scalar(x, y)));
  EXPECT_TRUE(same_bits(reference::cosine(x.data(), norm, y.data(), 71),
                        distance::cosine::cosine_distance(x, y)));
  EXPECT_TRUE(same_bits(norm, distance::norm_l2::Normalize<arrow::FloatType>::norm_l2(x)));
}

// ---- special values --------------------------------------------------------------------------

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct SpecialCase {
  const char* name;
  std::vector<float> x;
  std::vector<float> y;
  float l2;
  float dot_distance;
  float cosine;
};

class SpecialValues : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialValues, FollowIeeeArithmetic) {
  const SpecialCase& c = GetParam();
  EXPECT_TRUE(same_bits(c.l2, distance::l2::l2(c.x, c.y)));
  EXPECT_TRUE(same_bits(c.dot_distance, distance::dot::dot_distance(c.x, c.y)));
  EXPECT_TRUE(same_bits(c.cosine, distance::cosine::cosine_distance(c.x, c.y)));
}

// A zero dot product is negated to -0.0f. ZeroQuery: 20 differences of 1 give l2 20, and the zero
// norm makes cosine 0/0. InfinityAgainstFinite: (inf - 1) squared is inf and the dot is inf,
// negated to -inf, while cosine divides inf by inf. SameInfinity: inf - inf is already NaN, so l2
// is NaN although the inputs are equal; the dot inf * inf + 1 is still inf.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialValues,
    ::testing::Values(SpecialCase{"Empty", {}, {}, 0.0f, -0.0f, kNaN},
                      SpecialCase{"ZeroQuery", std::vector<float>(20, 0.0f),
                                  std::vector<float>(20, 1.0f), 20.0f, -0.0f, kNaN},
                      SpecialCase{"ZeroRow", std::vector<float>(9, 1.0f),
                                  std::vector<float>(9, 0.0f), 9.0f, -0.0f, kNaN},
                      SpecialCase{"NaN", {1, 2, kNaN, 4}, {1, 2, 3, 4}, kNaN, kNaN, kNaN},
                      SpecialCase{
                          "InfinityAgainstFinite", {kInf, 0, 0}, {1, 0, 0}, kInf, -kInf, kNaN},
                      SpecialCase{"SameInfinity", {kInf, 1}, {kInf, 1}, kNaN, -kInf, kNaN}),
    [](const auto& info) { return std::string(info.param.name); });

// A default-constructed span has a null data pointer, so the kernels must not read from it at
// length 0. Dot::dot is the plain product, so its zero is positive.
TEST(SpecialValues, EmptyVectorsOfEveryTypeGiveZeroDistancesAndNorms) {
  const std::span<const std::uint16_t> h;
  const std::span<const double> d;
  EXPECT_TRUE(same_bits(0.0f, distance::l2::L2<arrow::HalfFloatType>::l2(h, h)));
  EXPECT_TRUE(same_bits(0.0f, distance::dot::Dot<arrow::DoubleType>::dot(d, d)));
  EXPECT_TRUE(same_bits(0.0f, distance::norm_l2::Normalize<arrow::HalfFloatType>::norm_l2(h)));
}

// Each difference is 2e30 and its square 4e60, so the 16 add up to 6.4e61: finite in 64 bits, far
// above the largest float, about 3.4e38, so the float result is infinite. x with itself gives
// 1.6e61.
TEST(SpecialValues, SixtyFourBitSumsBeyondTheFloatRangeBecomeInfinite) {
  const std::vector<double> x(16, 1e30), y(16, -1e30);
  EXPECT_TRUE(same_bits(kInf, distance::l2::L2<arrow::DoubleType>::l2(x, y)));
  EXPECT_TRUE(same_bits(kInf, distance::dot::Dot<arrow::DoubleType>::dot(x, x)));
  const std::vector<double> big(16, 1e39);  // norm 4e39: finite in 64 bits only
  EXPECT_TRUE(same_bits(kInf, distance::norm_l2::Normalize<arrow::DoubleType>::norm_l2(big)));
}

// In IEEE binary16 0x7C00 is +inf, 0x7E00 a quiet NaN and 0x3C00 1.0; the second value of each
// short vector is 0 and adds nothing.
TEST(SpecialValues, HalfPrecisionInfinitiesAndNaNsWidenUnchanged) {
  const std::vector<std::uint16_t> inf = {0x7C00, 0}, one = {0x3C00, 0}, nan = {0x7E00, 0};
  for (const isa::Table* table : testing::runnable_tables()) {
    SCOPED_TRACE(testing::isa_name(*table));
    EXPECT_TRUE(same_bits(kInf, table->f16.l2(inf.data(), one.data(), 2)));
    EXPECT_TRUE(same_bits(kNaN, table->f16.l2(nan.data(), one.data(), 2)));
    // Sixteen lanes: the widening of the vector path.
    std::vector<std::uint16_t> x(16, 0x3C00), y(16, 0x3C00);
    // l2 squares the sign away, (-inf - 1) squared being +inf, but dot keeps it: -inf + 15 is
    // -inf. Together they show that the sign survives widening.
    x[5] = 0xFC00;  // -inf
    EXPECT_TRUE(same_bits(kInf, table->f16.l2(x.data(), y.data(), 16)));
    EXPECT_TRUE(same_bits(-kInf, table->f16.dot(x.data(), y.data(), 16)));
  }
}

// Swapping the arguments negates each difference exactly, so the squares keep their bits; products
// commute, and the summation order depends on position alone.
TEST(SpecialValues, L2AndDotAreSymmetricButCosineNeedNotBe) {
  const auto x = testing::random_vector<float>(77, 8);
  const auto y = testing::random_vector<float>(77, 9);
  EXPECT_TRUE(same_bits(distance::l2::l2(x, y), distance::l2::l2(y, x)));
  EXPECT_TRUE(same_bits(distance::dot::dot_distance(x, y), distance::dot::dot_distance(y, x)));
}

}  // namespace
}  // namespace vrell_linalg
