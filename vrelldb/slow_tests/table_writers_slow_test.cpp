// The long rounds of the writer tests (vrelldb/tests/table_writers_test.cpp): 20 rounds of four
// writers beside a cleanup of every old version, and beside a cleanup and a compaction; 20 rounds
// of eight writers beside a cleanup, a compaction and two readers; four writers of 100 adds each
// with no maintenance; 100 rounds of writers and a cleanup killed midway beside a cleanup and a
// compaction; and 40 rounds of writers beside a compaction and a cleanup killed midway, after
// which one cleanup leaves only what the newest version names.
// Each writers case records the share of adds that succeeded at once ("first_time_share"; the
// goal without maintenance is 99.5%); the share follows the machine's load, so it is reported,
// not asserted.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "vrell/dataset/cleanup/cleanup.hpp"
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
  if (c.round.readers > 0) {
    RecordProperty("reads", tally.reads);
    std::printf("%s: %d reads, %d of them met a version a cleanup removed\n", c.name, tally.reads,
                tally.removed_while_read);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, TableWritersSlowTest,
    ::testing::Values(
        WritersCase{"Contention", {4, 100, 250, false, false}, 1},
        WritersCase{"BesideACleanup", {4, 25, 250, true, false}, 20},
        WritersCase{"BesideACleanupAndACompaction", {4, 25, 250, true, true}, 20},
        WritersCase{"EightBesideACleanupACompactionAndReaders", {8, 25, 250, true, true, 2}, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// Writers, and a cleanup of their own, killed at random moments (between commits, or inside one)
// beside a cleanup of every old version and a compaction. A killed writer leaves its claim on the
// versions after its read version; once it is gone that claim holds nothing, so the next cleanup
// removes every version before the newest. Every batch a writer was told committed stays in the
// newest version once.
TEST(TableKillsSlowTest, CleanupRemovesTheVersionsOfKilledWritersAtOnce) {
  constexpr int kRounds = 100;
  constexpr std::int64_t kRows = 250;
  platform::testing::TempDir dir;
  const std::string folder = (dir.path() / "db").string();
  {
    ASSERT_OK_AND_ASSIGN(auto db, connection::connect(folder).execute());
    ASSERT_OK(db.create_empty_table("t", vector_schema(8)).execute());
  }
  Workers workers(dir.path());
  const std::string stop = (dir.path() / "stop").string();
  auto prune = workers.spawn({"prune", folder, "t", stop}, "prune");
  auto compact = workers.spawn({"compact", folder, "t", stop}, "compact");
  std::mt19937 random(20261229);
  std::vector<std::filesystem::path> logs;
  const std::string never = (dir.path() / "never").string();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<platform::process::Child> writers;
    // A second cleanup, killed with the writers, most often inside one of its runs.
    writers.push_back(workers.spawn({"prune", folder, "t", never}, "p" + std::to_string(round)));
    for (int w = 0; w < 1 + round % 2; ++w) {
      const int writer = 2 * round + w;
      logs.push_back(dir.path() / ("w" + std::to_string(writer) + ".log"));
      writers.push_back(workers.spawn({"append", folder, "t", std::to_string(writer), "1000",
                                       std::to_string(kRows), logs.back().string()},
                                      "w" + std::to_string(writer)));
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(random)));
    for (auto& writer : writers) writer.signal(SIGKILL);
    for (auto& writer : writers) ASSERT_OK(writer.wait());
  }
  { std::ofstream(stop) << "stop"; }
  for (auto* loop : {&prune, &compact}) {
    ASSERT_OK_AND_ASSIGN(const int status, loop->wait());
    EXPECT_EQ(status, 0) << workers.errors("prune") << workers.errors("compact");
  }

  RoundOutcome outcome;
  const auto told = told_batches(logs, outcome);
  ASSERT_OK_AND_ASSIGN(auto latest,
                       vrell::dataset::builder::DatasetBuilder::from_uri(folder + "/t.vrell").load());
  std::map<std::int64_t, std::int64_t> held;
  for (const auto& [id, times] : rows_held(latest)) held[id / kRows] += times;
  for (const auto& [key, times] : told) {
    EXPECT_EQ(held[key], kRows) << "batch " << key << " told committed " << times << " times";
  }
  // A batch may be in without its writer having logged it (killed right after the commit), but
  // never twice.
  for (const auto& [key, rows] : held) EXPECT_EQ(rows, kRows) << "batch " << key;

  const auto before = listed_versions(latest).size();
  ASSERT_OK_AND_ASSIGN(const auto removed,
                       latest.cleanup_old_versions(std::chrono::seconds(0), false));
  const auto after = listed_versions(latest).size();
  RecordProperty("versions_before_the_last_cleanup", static_cast<int>(before));
  RecordProperty("versions_removed", static_cast<int>(removed.versions_removed));
  std::printf("%d adds logged; the last cleanup found %zu versions and left %zu\n",
              outcome.committed, before, after);
  EXPECT_EQ(after, 1u);
  ASSERT_OK_AND_ASSIGN(const auto rows, latest.count_rows());
  std::uint64_t expected = 0;
  for (const auto& [key, rows_of_batch] : held) expected += static_cast<std::uint64_t>(rows_of_batch);
  EXPECT_EQ(rows, expected);
}

// Writers that finish their adds, beside a compaction and a cleanup killed at a random moment in
// every round, often between deleting old manifests and deleting their files. A killed cleanup
// leaves what it chose recorded, so one later cleanup of every old version leaves only what the
// newest version names, although every file is younger than the 7 days after which files no
// version names go.
TEST(TableKillsSlowTest, OneCleanupFinishesTheCleanupsKilledPartWay) {
  constexpr int kRounds = 40;
  constexpr std::int64_t kRows = 250;
  platform::testing::TempDir dir;
  const std::string folder = (dir.path() / "db").string();
  {
    ASSERT_OK_AND_ASSIGN(auto db, connection::connect(folder).execute());
    ASSERT_OK(db.create_empty_table("t", vector_schema(8)).execute());
  }
  Workers workers(dir.path());
  const std::string stop = (dir.path() / "stop").string();
  const std::string never = (dir.path() / "never").string();
  auto compact = workers.spawn({"compact", folder, "t", stop}, "compact");
  std::mt19937 random(20261230);
  std::vector<std::filesystem::path> logs;
  int left_work = 0;  // rounds that ended with a journal a killed cleanup left
  for (int round = 0; round < kRounds; ++round) {
    auto prune = workers.spawn({"prune", folder, "t", never}, "p" + std::to_string(round));
    std::vector<platform::process::Child> writers;
    for (int w = 0; w < 2; ++w) {
      const int writer = 2 * round + w;
      logs.push_back(dir.path() / ("w" + std::to_string(writer) + ".log"));
      writers.push_back(workers.spawn({"append", folder, "t", std::to_string(writer), "4",
                                       std::to_string(kRows), logs.back().string()},
                                      "w" + std::to_string(writer)));
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 300)(random)));
    prune.signal(SIGKILL);
    ASSERT_OK(prune.wait());
    for (std::size_t w = 0; w < writers.size(); ++w) {
      ASSERT_OK_AND_ASSIGN(const int status, writers[w].wait());
      EXPECT_EQ(status, 0) << workers.errors("w" + std::to_string(2 * round + w));
    }
    const auto journals = std::filesystem::path(folder) / "t.vrell" / "_cleanups";
    if (std::filesystem::exists(journals) && !std::filesystem::is_empty(journals)) ++left_work;
  }
  { std::ofstream(stop) << "stop"; }
  ASSERT_OK_AND_ASSIGN(const int status, compact.wait());
  EXPECT_EQ(status, 0) << workers.errors("compact");

  RoundOutcome outcome;
  const auto told = told_batches(logs, outcome);
  ASSERT_OK_AND_ASSIGN(auto latest,
                       vrell::dataset::builder::DatasetBuilder::from_uri(folder + "/t.vrell").load());
  std::map<std::int64_t, std::int64_t> held;
  for (const auto& [id, times] : rows_held(latest)) held[id / kRows] += times;
  EXPECT_EQ(held.size(), told.size());
  for (const auto& [key, times] : told) {
    EXPECT_EQ(times, 1) << "batch " << key;
    EXPECT_EQ(held[key], kRows) << "batch " << key;
  }

  ASSERT_OK(latest.cleanup_old_versions(std::chrono::seconds(0), false));
  const auto listed = listed_versions(latest);
  EXPECT_EQ(listed.size(), 1u);
  const auto orphans = orphan_files(folder + "/t.vrell", listed);
  EXPECT_TRUE(orphans.empty()) << ::testing::PrintToString(orphans);
  RecordProperty("rounds_ending_with_work_of_a_killed_cleanup", left_work);
  std::printf("%d of %d rounds ended with work a killed cleanup left\n", left_work, kRounds);
}

}  // namespace
}  // namespace vrelldb::testing
