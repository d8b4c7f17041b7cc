// The nearest positions of a distance column: the kept set, their order, and the order among
// ties, which the callers' answers depend on.

#include <arrow/array/builder_primitive.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "vrell/index/vector/traits.hpp"

namespace vrell::index::vector::traits {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Values = std::vector<std::optional<float>>;  // nullopt: a null distance

// A null takes up a slot like any number, so position i of the column is values[i], and the
// positions of both rankings can be compared directly.
std::shared_ptr<arrow::FloatArray> column(const Values& values) {
  arrow::FloatBuilder builder;
  for (const auto& v : values) {
    EXPECT_TRUE((v ? builder.Append(*v) : builder.AppendNull()).ok());
  }
  std::shared_ptr<arrow::FloatArray> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

// The ranking spelled out: null first, numbers ascending, NaN last, ranked by a partial sort
// that asks the ranking on every comparison.
std::vector<std::uint64_t> by_ranking(const Values& values, std::size_t limit) {
  // Gives 0 for null, 1 for a number and 2 for NaN.
  const auto rank = [&](std::uint64_t i) {
    if (!values[i]) return 0;
    return std::isnan(*values[i]) ? 2 : 1;
  };
  std::vector<std::uint64_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  const std::size_t keep = std::min(limit, values.size());
  // std::partial_sort isn't stable: the order among ties follows from its steps and from the
  // starting order 0, 1, 2 and so on. That order is part of what is expected, so a stable sort
  // here would give other answers for the cases with ties.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [&](std::uint64_t a, std::uint64_t b) {
                      // Values are compared only when both are numbers. Two nulls or two NaNs
                      // count as equal, which keeps this a strict weak ordering; `<` on a NaN
                      // would not.
                      if (rank(a) != rank(b) || rank(a) != 1) return rank(a) < rank(b);
                      return *values[a] < *values[b];
                    });
  order.resize(keep);
  return order;
}

// Many rows of few distinct distances: ties everywhere, so the order among them shows.
Values ties(std::size_t rows, std::uint32_t seed, bool with_nulls) {
  // The standard fixes this generator's sequence, so a seed gives the same rows on every platform.
  std::mt19937 random(seed);
  const float pool[] = {3.0f, -1.0f, 0.0f, -0.0f, 2.5f, kInf, -kInf, kNaN, 1e-30f, 7.0f};
  Values out;
  for (std::size_t i = 0; i < rows; ++i) {
    // The pool has ten values. With nulls the pick runs from 0 to 10, and 10, which is past the
    // pool, becomes a null.
    const auto pick = random() % (std::size(pool) + (with_nulls ? 1 : 0));
    out.push_back(pick < std::size(pool) ? std::optional<float>(pool[pick]) : std::nullopt);
  }
  return out;
}

struct Case {
  std::string name;
  Values values;
  // May be above the number of values, in which case every position is returned.
  std::size_t limit = 0;
};

// Keeps a failure's output to the name, as a case can hold 3000 values.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TopPositions : public ::testing::TestWithParam<Case> {};

TEST_P(TopPositions, KeepTheRankingsPositionsInItsOrder) {
  const Case& c = GetParam();
  const auto want = by_ranking(c.values, c.limit);
  auto got = top_positions(*column(c.values), c.limit);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  const std::vector<std::uint64_t> positions((*got)->raw_values(),
                                             (*got)->raw_values() + (*got)->length());
  EXPECT_EQ(positions, want);
  const bool nulls = std::any_of(c.values.begin(), c.values.end(), [](auto& v) { return !v; });
  // The span form takes plain floats and can't express a null, so it is checked only on columns
  // without one. It must agree with the column form down to the order of ties.
  if (!nulls) {
    std::vector<float> plain;
    for (const auto& v : c.values) plain.push_back(*v);
    EXPECT_EQ(top_positions(std::span<const float>(plain), c.limit), want);
  }
}

// In fewer_than_limit the answer is 2, 0, 1: 1.0, then 2.0, then NaN. In nulls_first_nan_last the
// limit of 4 keeps the null at 2, then -2.0 at 3 and 1.0 at 1, and leaves room for just one of the
// two NaNs.
INSTANTIATE_TEST_SUITE_P(
    Distances, TopPositions,
    ::testing::Values(Case{"empty", {}, 3}, Case{"limit_zero", {1.0f, 0.5f}, 0},
                      Case{"fewer_than_limit", {2.0f, kNaN, 1.0f}, 10},
                      Case{"nulls_first_nan_last", {kNaN, 1.0f, std::nullopt, -2.0f, kNaN}, 4},
                      Case{"signed_zeros_tie", {0.0f, -0.0f, 0.0f, -0.0f, -1.0f}, 3},
                      Case{"infinities", {kInf, -kInf, 5.0f, kNaN, -kInf}, 5},
                      Case{"ties_no_nulls", ties(1000, 7, false), 10},
                      Case{"ties_no_nulls_many", ties(3000, 8, false), 100},
                      Case{"ties_with_nulls", ties(1000, 9, true), 25},
                      Case{"ties_all_kept", ties(300, 10, true), 300}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vrell::index::vector::traits
