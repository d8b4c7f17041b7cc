// Four writer processes appending through Table::add, alone and beside a cleanup of every old
// version and a compaction, in short rounds (the long ones carry the label "slow"): every batch
// a writer was told committed is in the newest version exactly once, and nothing else is.

#include "vrelldb/tests/table_writers.hpp"

namespace vrelldb::testing {
namespace {

struct WritersCase {
  const char* name;
  WritersRound round;
  int rounds = 1;
};

class TableWritersTest : public ::testing::TestWithParam<WritersCase> {};

TEST_P(TableWritersTest, EveryBatchToldCommittedIsInTheNewestVersionOnce) {
  const auto& c = GetParam();
  int failed = 0;
  for (int r = 0; r < c.rounds; ++r) {
    platform::testing::TempDir dir;
    const RoundOutcome outcome = run_writers_round(dir.path(), c.round);
    EXPECT_EQ(outcome.committed, c.round.writers * c.round.appends) << "round " << r;
    EXPECT_EQ(outcome.lost, 0) << "round " << r;
    EXPECT_EQ(outcome.duplicated, 0) << "round " << r;
    failed += outcome.failed;
    for (const auto& text : outcome.failures) RecordProperty("failure", text);
    if (HasFailure()) return;
  }
  RecordProperty("failed_adds", failed);
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, TableWritersTest,
    ::testing::Values(WritersCase{"Alone", {4, 25, 250, false, false}, 1},
                      WritersCase{"BesideACleanup", {4, 25, 250, true, false}, 2},
                      WritersCase{"BesideACleanupAndACompaction", {4, 25, 250, true, true}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrelldb::testing
