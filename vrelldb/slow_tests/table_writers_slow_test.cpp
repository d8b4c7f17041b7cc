// The long rounds of the writer tests (vrelldb/tests/table_writers_test.cpp): 20 rounds of four
// writers beside a cleanup of every old version, and beside a cleanup and a compaction; and four
// writers of 100 adds each with no maintenance. Each case records the share of adds that
// succeeded at once ("first_time_share"; the goal without maintenance is 99.5%); the share
// follows the machine's load, so it is reported, not asserted.

#include <cstdio>

#include "vrelldb/tests/table_writers.hpp"

namespace vrelldb::testing {
namespace {

class TableWritersSlowTest : public ::testing::TestWithParam<WritersCase> {};

TEST_P(TableWritersSlowTest, EveryBatchToldCommittedIsInTheNewestVersionOnce) {
  const auto& c = GetParam();
  const RoundsTally tally = expect_every_batch_once(c);
  if (HasFailure()) return;
  const int tried = tally.committed + tally.failed;
  const double first_time = static_cast<double>(tally.committed) / tried;
  RecordProperty("first_time_share", std::to_string(first_time));
  std::printf("%s: %d of %d adds failed and were tried again (%.2f%% succeeded at once)\n",
              c.name, tally.failed, tried, 100 * first_time);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, TableWritersSlowTest,
    ::testing::Values(
        WritersCase{"Contention", {4, 100, 250, false, false}, 1},
        WritersCase{"BesideACleanup", {4, 25, 250, true, false}, 20},
        WritersCase{"BesideACleanupAndACompaction", {4, 25, 250, true, true}, 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrelldb::testing
