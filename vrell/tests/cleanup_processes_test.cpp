// Cleanup in other processes: killed at a random moment, and running while writers commit. The
// cleanups run in the small program vrell_maintenance_worker, the writers in vrell_write_writer.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;

class CleanupProcesses : public LocalDatasetTest {
 protected:
  /// Every manifest the store lists opens and reads whole; the versions from `from` on exist.
  void expect_listed_versions_whole(const Dataset& ds, std::uint64_t from) const {
    ASSERT_OK_AND_ASSIGN(const std::uint64_t latest, ds.latest_version_id());
    ASSERT_OK_AND_ASSIGN(auto listing,
                         ds.commit_handler->list_manifests(ds.base, ds.object_store->inner));
    std::set<std::uint64_t> listed;
    while (auto item = listing->next()) {
      ASSERT_OK_AND_ASSIGN(const Path path, std::move(*item));
      ASSERT_OK_AND_ASSIGN(const std::uint64_t version,
                           vrell_table::io::commit::parse_version_from_path(path));
      listed.insert(version);
      ASSERT_OK_AND_ASSIGN(const Dataset at, ds.checkout_version(version));
      const auto rows = try_rows(at, "a");
      ASSERT_TRUE(rows.has_value())
          << "version " << version << ": " << platform::testing::describe_result(rows);
    }
    for (std::uint64_t v = from; v <= latest; ++v) EXPECT_TRUE(listed.contains(v)) << v;
  }
};

TEST_F(CleanupProcesses, ACleanupKilledAtAnyMomentLeavesEveryListedVersionWhole) {
  constexpr int kRounds = 100;
  std::mt19937 random(20261227);
  write(0, 10, dataset::write::WriteMode::Create);
  for (int round = 0; round < kRounds; ++round) {
    // Garbage for the cleanup: an append, a delete and an overwrite per round.
    write(round * 100, 10, dataset::write::WriteMode::Append);
    Dataset latest = open();
    ASSERT_OK(latest.delete_rows("a % 3 = 0"));
    write(round * 100 + 50, 10, dataset::write::WriteMode::Overwrite);
    const std::uint64_t version = open().manifest->version;

    auto worker =
        spawn(VRELL_MAINTENANCE_WORKER_PATH, {"cleanup", path_, "0", "0", "1"}, "cleanup");
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
    worker.signal(SIGKILL);
    ASSERT_OK_AND_ASSIGN(const int status, worker.wait());
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status << errors("cleanup");
    ASSERT_NO_FATAL_FAILURE(expect_listed_versions_whole(open(), version)) << "round " << round;
  }
  // The next cleanup completes and leaves the versions in use whole.
  const Dataset latest = open();
  ASSERT_OK(latest.cleanup_old_versions(std::chrono::seconds(0), {}));
  ASSERT_NO_FATAL_FAILURE(expect_listed_versions_whole(latest, latest.manifest->version));
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows.size(), 10u);
}

TEST_F(CleanupProcesses, CleanupsWhileWritersCommitLoseAndDuplicateNoAppend) {
  constexpr int kWriters = 2;
  constexpr int kAppends = 40;
  write(0, 0, dataset::write::WriteMode::Create);
  std::vector<platform::process::Child> writers;
  std::multiset<std::int64_t> expected;
  for (int w = 0; w < kWriters; ++w) {
    const std::int64_t first = 1'000'000 * (w + 1);
    for (std::int64_t i = 0; i < 2 * kAppends; ++i) expected.insert(first + i);
    writers.push_back(spawn(VRELL_MAINTENANCE_WORKER_PATH,
                            {"append", path_, std::to_string(kAppends), std::to_string(first)},
                            "writer" + std::to_string(w)));
  }
  int running = kWriters;
  int cleanups = 0;
  while (running > 0) {
    const Dataset handle = open();
    ASSERT_OK(handle.cleanup_old_versions(std::chrono::seconds(0), {}));
    ++cleanups;
    ASSERT_NO_FATAL_FAILURE(expect_listed_versions_whole(handle, handle.manifest->version));
    running = 0;
    for (auto& w : writers) {
      ASSERT_OK_AND_ASSIGN(const auto status, w.wait_for(std::chrono::milliseconds(0)));
      if (!status) ++running;
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_OK_AND_ASSIGN(const int status, writers[w].wait());
    EXPECT_EQ(status, 0) << errors("writer" + std::to_string(w));
  }
  // Every append was told it committed (the writers retry only appends that committed
  // nothing): each is in the newest version exactly once.
  const Dataset latest = open();
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows, expected);
  RecordProperty("cleanups", cleanups);
}

}  // namespace
}  // namespace vrell::testing
