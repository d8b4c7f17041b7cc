// Four writer processes appending through Table::add, alone and beside a cleanup of every old
// version and a compaction, in short rounds (the long ones carry the label "slow"): every batch
// a writer was told committed is in the newest version exactly once, and nothing else is.

#include "vrelldb/tests/table_writers.hpp"

namespace vrelldb::testing {
namespace {

class TableWritersTest : public ::testing::TestWithParam<WritersCase> {};

TEST_P(TableWritersTest, EveryBatchToldCommittedIsInTheNewestVersionOnce) {
  expect_every_batch_once(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, TableWritersTest,
    ::testing::Values(WritersCase{"Alone", {4, 25, 250, false, false}, 1},
                      WritersCase{"BesideACleanup", {4, 25, 250, true, false}, 2},
                      WritersCase{"BesideACleanupAndACompaction", {4, 25, 250, true, true}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrelldb::testing
