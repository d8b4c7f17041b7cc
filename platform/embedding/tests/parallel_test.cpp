/*
 * Runs jobs over index ranges on Parallel objects with different thread counts and checks how the
 * ranges are cut. The callback must get non-empty chunks no longer than the grain that together
 * cover each index once, and an empty range must not call it at all.
 */
#include "platform/embedding/parallel.hpp"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::embedding::internal {
namespace {

struct SplitCase {
  const char* name;
  unsigned threads;
  std::size_t n;
  std::size_t grain;
};

// In chunks of 10, 1001 indices leave a last chunk of one; 20 indices in chunks of 8 make three
// chunks for 16 threads.
const SplitCase kSplitCases[] = {
    {"OneThread", 1, 1000, 7},
    {"FewerIndicesThanGrain", 4, 3, 8},
    {"OneIndexChunks", 4, 257, 1},
    {"UnevenLastChunk", 7, 1001, 10},
    {"MoreThreadsThanChunks", 16, 20, 8},
};

class ParallelTest : public ::testing::TestWithParam<SplitCase> {};

// Many jobs back to back: each must visit every index exactly once, however late a worker
// wakes for it.
TEST_P(ParallelTest, EveryIndexOnceInEveryJob) {
  const SplitCase& c = GetParam();
  Parallel parallel(c.threads);
  EXPECT_EQ(parallel.threads(), c.threads);
  // Atomic because chunks may run on different threads; the counters start at zero.
  std::vector<std::atomic<int>> visits(c.n);
  for (int job = 1; job <= 300; ++job) {
    parallel.for_range(c.n, c.grain, [&](std::size_t begin, std::size_t end) {
      // A failed assertion leaves just this callback, so its indices stay uncounted.
      ASSERT_LT(begin, end);
      ASSERT_LE(end - begin, std::max<std::size_t>(c.grain, 1));
      for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
    });
    // The counters are not reset, so after job 5 each must read 5: 4 means a missed index, 6 a
    // repeated one. Reading them here also requires for_range to return only after its last chunk
    // has finished.
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(visits[i].load(), job) << "index " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParallelTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Parallel, EmptyRangeCallsNothing) {
  Parallel parallel(3);
  bool called = false;
  parallel.for_range(0, 4, [&](std::size_t, std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace platform::embedding::internal
