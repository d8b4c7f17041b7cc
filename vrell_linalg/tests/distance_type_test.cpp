/*
 * Checks the text, numeric and kernel mappings of DistanceType. Two parameterised suites drive the
 * parser, one with names that must be accepted and one with names that must come back as an error.
 * The plain tests feed the output of to_string and debug back into try_from, pin the numbers and
 * order of the enum, and compare the function pointers chosen for each metric.
 */
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_linalg/distance.hpp"
#include "vrell_linalg/distance/cosine.hpp"
#include "vrell_linalg/distance/dot.hpp"
#include "vrell_linalg/distance/l2.hpp"

namespace vrell_linalg::distance {
namespace {

struct ParseCase {
  const char* text;
  DistanceType expected;
};

class DistanceTypeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DistanceTypeParse, AcceptsTheNamesInAnyLetterCase) {
  ASSERT_OK_AND_ASSIGN(auto type, try_from(GetParam().text));
  EXPECT_EQ(type, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, DistanceTypeParse,
                         ::testing::Values(ParseCase{"l2", DistanceType::L2},
                                           ParseCase{"L2", DistanceType::L2},
                                           ParseCase{"euclidean", DistanceType::L2},
                                           ParseCase{"EuClIdEaN", DistanceType::L2},
                                           ParseCase{"cosine", DistanceType::Cosine},
                                           ParseCase{"Cosine", DistanceType::Cosine},
                                           ParseCase{"dot", DistanceType::Dot},
                                           ParseCase{"DOT", DistanceType::Dot}),
                         [](const auto& info) {
                           // The text alone cannot name the test: l2 and L2 both become L2 in
                           // capitals, and gtest needs unique names within a suite. The index
                           // keeps them apart as L2_0 and L2_1.
                           std::string name = info.param.text;
                           for (auto& c : name) {
                             // ASCII small letters sit 32 above their capitals, so 'l' (108)
                             // becomes 'L' (76); the digit in l2 is untouched.
                             if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                           }
                           return name + "_" + std::to_string(info.index);
                         });

class DistanceTypeRefusal : public ::testing::TestWithParam<const char*> {};

TEST_P(DistanceTypeRefusal, QuotesTheNameAsGiven) {
  const auto parsed = try_from(GetParam());
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind(), ArrowErrorKind::InvalidArgument);
  EXPECT_EQ(parsed.error().to_string(), "Invalid argument error: Metric type '" +
                                            std::string(GetParam()) + "' is not supported");
}

// Matching takes the whole string: blanks are not trimmed, and neither a prefix (cos, Euclid) nor
// a longer name (L2x) counts. The cases keep gtest's index names because an empty or blank text is
// not a valid test name.
INSTANTIATE_TEST_SUITE_P(Names, DistanceTypeRefusal,
                         ::testing::Values("", " l2", "l2 ", "cos", "Euclid", "hamming", "L2x",
                                           "DOt2"));

TEST(DistanceType, DisplayAndDebugFormsRoundTrip) {
  const struct {
    DistanceType type;
    const char* display;
    const char* debug;
  } cases[] = {{DistanceType::L2, "l2", "L2"},
               {DistanceType::Cosine, "cosine", "Cosine"},
               {DistanceType::Dot, "dot", "Dot"}};
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.type), c.display);
    EXPECT_EQ(debug(c.type), c.debug);
    EXPECT_EQ(*try_from(to_string(c.type)), c.type);
    EXPECT_EQ(*try_from(debug(c.type)), c.type);
  }
  // The alias is not remembered: euclidean parses to L2, which has one display name.
  EXPECT_EQ(to_string(*try_from("euclidean")), "l2");
}

TEST(DistanceType, NumbersOrderL2BeforeCosineBeforeDot) {
  EXPECT_EQ(static_cast<int>(DistanceType::L2), 0);
  EXPECT_EQ(static_cast<int>(DistanceType::Cosine), 1);
  EXPECT_EQ(static_cast<int>(DistanceType::Dot), 2);
  EXPECT_TRUE(DistanceType::L2 < DistanceType::Dot);
  EXPECT_TRUE(DistanceType::Cosine < DistanceType::Dot);
  EXPECT_FALSE(DistanceType::Dot < DistanceType::Dot);
}

TEST(DistanceType, SelectsTheKernelsOfItsMetric) {
  // Addresses are compared, so a wrapper returning the same distances would still fail.
  EXPECT_EQ(slice_kernel(DistanceType::L2), &l2::l2);
  EXPECT_EQ(slice_kernel(DistanceType::Cosine), &cosine::cosine_distance);
  EXPECT_EQ(slice_kernel(DistanceType::Dot), &dot::dot_distance);
  EXPECT_EQ(array_kernel(DistanceType::L2), &l2::l2_distance_arrow_batch);
  EXPECT_EQ(array_kernel(DistanceType::Cosine), &cosine::cosine_distance_arrow_batch);
  EXPECT_EQ(array_kernel(DistanceType::Dot), &dot::dot_distance_arrow_batch);
}

}  // namespace
}  // namespace vrell_linalg::distance
