// Compaction in other processes: killed at a random moment on an indexed dataset, and racing a
// writer that appends and deletes. Both run in the small program vrell_maintenance_worker.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;

class CompactionProcesses : public ::testing::Test {
 protected:
  CompactionProcesses() : path_((dir_.path() / "t").string()) {}

  void write(std::int64_t first, std::int64_t n, dataset::write::WriteMode mode) {
    dataset::write::WriteParams params;
    params.mode = mode;
    auto batch = abc_batch(first, n);
    ASSERT_OK(Dataset::write(reader_of({batch}, batch->schema()), path_, params));
  }
  Dataset open() const {
    auto ds = dataset::builder::DatasetBuilder::from_uri(path_).load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : Dataset{};
  }
  platform::process::Child spawn(const std::vector<std::string>& args, const std::string& name) {
    platform::process::SpawnOptions options;
    options.null_stdin = true;
    options.stderr_path = dir_.path() / (name + ".err");
    auto child = platform::process::spawn(VRELL_MAINTENANCE_WORKER_PATH, args, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return std::move(*child);
  }
  std::string errors(const std::string& name) const {
    std::ifstream in(dir_.path() / (name + ".err"));
    return {std::istreambuf_iterator<char>(in), {}};
  }

  platform::testing::TempDir dir_;
  std::string path_;
};

TEST_F(CompactionProcesses, ACompactionKilledAtAnyMomentLeavesTheRowsAndTheIndexAsCommitted) {
  constexpr int kRounds = 100;
  std::mt19937 random(20261227);
  write(0, 20, dataset::write::WriteMode::Create);
  for (int f = 1; f < 4; ++f) write(f * 20, 20, dataset::write::WriteMode::Append);
  std::int64_t next = 80;
  for (int round = 0; round < kRounds; ++round) {
    // Work for the compaction: small appends, and deletions that make covered fragments
    // candidates; the index is rebuilt over every fragment.
    for (int f = 0; f < 2; ++f, next += 10) write(next, 10, dataset::write::WriteMode::Append);
    Dataset ds = open();
    ASSERT_OK(ds.delete_rows(fmt::format("a % 11 = {}", round % 11)));
    ASSERT_OK(commit_btree(ds, "a", "a_idx"));
    ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(ds, "a"));
    ASSERT_OK_AND_ASSIGN(const auto found, btree_search(ds, "a_idx", "a", 0, next));
    ASSERT_EQ(found, rows);

    auto worker = spawn({"compact", path_, "50", "2"}, "compact");
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60'000)(random)));
    worker.signal(SIGKILL);
    ASSERT_OK_AND_ASSIGN(const int status, worker.wait());
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status << errors("compact");

    const Dataset latest = open();
    ASSERT_OK_AND_ASSIGN(const auto after, try_rows(latest, "a"));
    ASSERT_EQ(after, rows) << "round " << round;  // the multiset: nothing lost, none twice
    ASSERT_OK_AND_ASSIGN(const auto searched, btree_search(latest, "a_idx", "a", 0, next));
    ASSERT_EQ(searched, rows) << "round " << round;
  }
}

TEST_F(CompactionProcesses, CompactionsRacingAppendsAndDeletesLoseNoAppendAndReviveNoDelete) {
  constexpr int kRounds = 40;
  write(0, 10, dataset::write::WriteMode::Create);
  for (int f = 1; f < 10; ++f) write(f * 10, 10, dataset::write::WriteMode::Append);
  const auto log = dir_.path() / "churn.log";
  auto churn = spawn({"churn", path_, std::to_string(kRounds), log.string()}, "churn");
  int committed = 0;
  int conflicts = 0;
  bool running = true;
  while (running) {
    Dataset ds = open();
    auto options = dataset::optimize::CompactionOptions::defaults();
    options.target_rows_per_fragment = 1000;
    const auto stats = dataset::optimize::compact_files(ds, options);
    if (stats) {
      ++committed;
    } else {
      ASSERT_EQ(stats.error().kind(), vrell_core::error::ErrorKind::CommitConflict)
          << stats.error().to_string();
      ++conflicts;
    }
    ASSERT_OK_AND_ASSIGN(const auto status, churn.wait_for(std::chrono::milliseconds(0)));
    running = !status.has_value();
  }
  ASSERT_OK_AND_ASSIGN(const int status, churn.wait());
  ASSERT_EQ(status, 0) << errors("churn");

  std::multiset<std::int64_t> expected;
  for (std::int64_t a = 0; a < 100; ++a) expected.insert(a);
  std::ifstream in(log);
  std::string kind;
  std::int64_t a = 0;
  int deletes_lost = 0;
  while (in >> kind >> a) {
    if (kind == "A") expected.insert({a, a + 1});
    if (kind == "D") expected.erase(a);
    if (kind == "C") ++deletes_lost;
  }
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(open(), "a"));
  EXPECT_EQ(rows, expected);
  RecordProperty("compactions", committed);
  RecordProperty("compaction_conflicts", conflicts);
  RecordProperty("delete_conflicts", deletes_lost);
}

}  // namespace
}  // namespace vrell::testing
