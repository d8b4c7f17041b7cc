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
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;
using vrell_linalg::distance::DistanceType;

constexpr std::int32_t kDim = 16;
// The index build and each query share this count, so a search probes every partition and its
// answer does not depend on which partitions it would otherwise have chosen.
constexpr std::size_t kPartitions = 4;

class CompactionProcesses : public LocalDatasetTest {
 protected:
  // Hides the base class's spawn and fills in the worker program's path, so tests give just its
  // arguments. The name is also what errors() takes to fetch that process's output for a failure
  // message.
  platform::process::Child spawn(const std::vector<std::string>& args, const std::string& name) {
    return LocalDatasetTest::spawn(VRELL_MAINTENANCE_WORKER_PATH, args, name);
  }
};

/// The 10 nearest rows to a few stored vectors, every partition probed.
std::vector<Neighbours> nearest_ids(const Dataset& ds, const std::vector<float>& values) {
  std::vector<Neighbours> out;
  for (std::size_t q = 0; q < 4; ++q) {
    // The keys are rows 0, 37, 74 and 111, all among the first 400 vectors. They are copied from
    // the values in memory, so a key stays usable after its row has been deleted from the dataset.
    std::vector<float> key(values.begin() + q * 37 * kDim, values.begin() + (q * 37 + 1) * kDim);
    out.push_back(nearest_rows(ds, "vec", ivf::floats(key), 10, kPartitions));
  }
  return out;
}

TEST_F(CompactionProcesses, ACompactionKilledAtAnyMomentLeavesTheRowsAndTheIndexesAsCommitted) {
  constexpr int kRounds = 100;
  std::mt19937 random(20261227);
  // Four fragments of 100 vectors under an IVF_PQ index; every round adds two small fragments
  // and deletions, and rebuilds a B-tree on the ids over every fragment.
  const auto values = vector_build::clustered_values(400 + kRounds * 20, kDim);
  // Copies whole vectors: row i occupies floats i * 16 up to (i + 1) * 16. The last append reads
  // rows 2390 to 2399, the end of the 400 + 100 * 20 rows generated above.
  auto slice = [&](std::size_t first, std::size_t rows) {
    return vector_build::float_lists(
        std::vector<float>(values.begin() + first * kDim, values.begin() + (first + rows) * kDim),
        kDim);
  };
  Dataset ds = vector_build::write_vectors(path_, slice(0, 400), 100);
  const std::vector<std::string> vec = {"vec"};
  ASSERT_OK(ds.create_index(
      vec, vrell_index::IndexType::Vector, std::nullopt,
      index::vector::VectorIndexParams::ivf_pq(kPartitions, 8, 4, false, DistanceType::L2, 10),
      false));
  std::int64_t next = 400;
  // Each round starts from whatever the previous kill left behind, so damage that one round's
  // checks missed could still show up in a later one.
  for (int round = 0; round < kRounds; ++round) {
    for (int f = 0; f < 2; ++f, next += 10) {
      auto batch = vector_build::vector_batch(next, slice(static_cast<std::size_t>(next), 10));
      dataset::write::WriteParams params;
      params.mode = dataset::write::WriteMode::Append;
      ASSERT_OK(Dataset::write(reader_of({batch}, batch->schema()), path_, params));
    }
    // The appends went through the path and not through this handle, so it is opened again before
    // the delete and the index build, which have to see the new fragments.
    ds = open();
    // The residue moves on by one per round, so a row lives through at most ten rounds after the
    // one that added it. Id 400 leaves residue 4 and goes in round 4; id 403 leaves 7 and goes in
    // round 7.
    ASSERT_OK(ds.delete_rows(fmt::format("id % 11 = {}", round % 11)));
    ASSERT_OK(commit_btree(ds, "id", "id_idx"));
    ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(ds, "id"));
    ASSERT_OK_AND_ASSIGN(const auto found, btree_search(ds, "id_idx", "id", 0, next));
    // Checks the index against a plain scan before the worker starts, so a mismatch found after
    // the kill can be put down to the compaction.
    ASSERT_EQ(found, rows);
    const auto near = nearest_ids(ds, values);

    auto worker = spawn({"compact", path_, "50", "2"}, "compact");
    // A wait of 0 to 80 ms lets the signal land before the work has begun, in the middle of it or
    // after the worker has ended.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80'000)(random)));
    worker.signal(SIGKILL);
    ASSERT_OK_AND_ASSIGN(const int status, worker.wait());
    // Status 0 means the worker finished before the signal reached it, and 128 + 9 = 137 means it
    // was killed. Anything else is an error of the worker's own. The checks below are the same for
    // both accepted outcomes.
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status << errors("compact");

    const Dataset latest = open();
    ASSERT_OK_AND_ASSIGN(const auto after, try_rows(latest, "id"));
    ASSERT_EQ(after, rows) << "round " << round;  // the multiset: nothing lost, none twice
    ASSERT_OK_AND_ASSIGN(const auto searched, btree_search(latest, "id_idx", "id", 0, next));
    ASSERT_EQ(searched, rows) << "round " << round;
    ASSERT_EQ(nearest_ids(latest, values), near) << "round " << round;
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
    // Each pass opens the newest version; a handle kept from an earlier pass would plan over
    // fragments that have since been replaced.
    Dataset ds = open();
    auto options = dataset::optimize::CompactionOptions::defaults();
    options.target_rows_per_fragment = 1000;
    const auto stats = dataset::optimize::compact_files(ds, options);
    if (stats) {
      ++committed;
    } else {
      // Losing the race to the other writer is an accepted outcome, and the loop simply tries
      // again. Any other error fails the test.
      ASSERT_EQ(stats.error().kind(), vrell_core::error::ErrorKind::CommitConflict)
          << stats.error().to_string();
      ++conflicts;
    }
    // A zero timeout polls: an empty result means the churn process is still running, so at least
    // one compaction is attempted before the loop can end.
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
    // An A line stands for two rows, a and a + 1. A D line removes its value, and a C line leaves
    // the expected rows alone, so a row whose delete did not go through must still be there. The
    // multiset also exposes a row that appears twice.
    if (kind == "A") expected.insert({a, a + 1});
    if (kind == "D") expected.erase(a);
    if (kind == "C") ++deletes_lost;
  }
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(open(), "a"));
  EXPECT_EQ(rows, expected);
  // These counts depend on timing, so they are recorded in the test report and not asserted.
  RecordProperty("compactions", committed);
  RecordProperty("compaction_conflicts", conflicts);
  RecordProperty("delete_conflicts", deletes_lost);
}

}  // namespace
}  // namespace vrell::testing
