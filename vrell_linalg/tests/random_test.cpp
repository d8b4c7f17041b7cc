/*
 * Checks the random index sampler and its generator. Fixed seeds make the sampling tests
 * repeatable, so a failure there points to a changed algorithm and not to chance; only the entropy
 * check varies between runs.
 */
#include "vrell_linalg/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace vrell_linalg::random {
namespace {

TEST(SampleIndices, ReturnsDistinctIndicesBelowN) {
  SmallRng rng(7);
  // Covers an empty sample, a full permutation, a sparse pick and a large pick of over half the
  // range.
  for (const auto& [n, count] : std::vector<std::pair<std::size_t, std::size_t>>{
           {10, 0}, {10, 10}, {100, 7}, {100000, 65536}}) {
    const auto picked = sample_indices(rng, n, count);
    ASSERT_EQ(picked.size(), count);
    const std::set<std::size_t> distinct(picked.begin(), picked.end());
    EXPECT_EQ(distinct.size(), count);
    if (count > 0) {
      // An empty set has no last element, so rbegin() may be read only when count is above 0.
      EXPECT_LT(*distinct.rbegin(), n);
    }
  }
}

TEST(SampleIndices, ChoosesEverySubsetAboutEquallyOften) {
  // 2 of 4 elements: 6 subsets, 60,000 draws; each within 5% of 10,000.
  SmallRng rng(11);
  // Keyed by set so that {1, 3} and {3, 1} count as the same subset.
  std::map<std::set<std::size_t>, int> seen;
  for (int i = 0; i < 60000; ++i) {
    const auto picked = sample_indices(rng, 4, 2);
    ++seen[std::set<std::size_t>(picked.begin(), picked.end())];
  }
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& [subset, times] : seen) {
    // The standard deviation of one count is about 91, so 500 leaves more than five of them on
    // either side.
    EXPECT_NEAR(times, 10000, 500);
  }
}

TEST(SmallRng, BelowStaysInRangeAndEntropySeedsDiffer) {
  SmallRng rng(3);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(rng.below(7), 7u);
  EXPECT_EQ(rng.below(1), 0u);
  // Two 64-bit draws could in principle coincide, but the chance is negligible.
  EXPECT_NE(SmallRng::from_entropy().next_u64(), SmallRng::from_entropy().next_u64());
  EXPECT_EQ(SmallRng(5).next_u64(), SmallRng(5).next_u64());
}

}  // namespace
}  // namespace vrell_linalg::random
