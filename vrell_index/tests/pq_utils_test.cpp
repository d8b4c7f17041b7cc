/*
 * Reads PQ codebooks filled with their own positions, so each value tells where it was read, to
 * check the block and the squared L2 distances of one sub-vector, and that an index past the last
 * one ends the process.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "vrell_index/vector/pq/utils.hpp"

namespace vrell_index::vector::pq::utils {
namespace {

TEST(SubVectorCentroids, AreTheBlockOfTheSubVector) {
  // dimension 8, 4 sub-vectors of width 2, 2 bits: 4 centroids of 2 values per block.
  std::vector<float> codebook(4 * 4 * 2);
  std::iota(codebook.begin(), codebook.end(), 0.0f);
  // A block holds 4 * 2 = 8 values, so sub-vector 2 starts at 2 * 8 = 16 and ends at 23.
  const auto block = get_sub_vector_centroids<float>(codebook, 8, 2, 4, 2);
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(block.front(), 16.0f);
  EXPECT_EQ(block.back(), 23.0f);
}

TEST(SubVectorCentroids, GiveOneRowOfTheDistanceTable) {
  std::vector<float> codebook(4 * 4 * 2);
  std::iota(codebook.begin(), codebook.end(), 0.0f);
  const std::vector<float> slice = {16.0f, 17.0f};
  auto distances = sub_vector_l2_distances(codebook, 8, 2, 4, 2, slice);
  ASSERT_EQ(distances.size(), 4u);
  EXPECT_EQ(*distances.next(), 0.0f);
  EXPECT_EQ(*distances.next(), 8.0f);  // (18-16)^2 + (19-17)^2
}

TEST(SubVectorCentroidsDeathTest, AnIndexPastTheSubVectorsStops) {
  // Other tests of this process leave pool threads behind: start the child afresh.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<float> codebook(16);
  // Valid indexes are 0 to 3, so 4 is the first one refused.
  EXPECT_DEATH((void)get_sub_vector_centroids<float>(codebook, 8, 1, 4, 4),
               "sub_vector idx: 4, num_sub_vectors: 4");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace vrell_index::vector::pq::utils
