#pragma once
// Writer processes appending to one table beside maintenance processes, and the verifier that
// counts every batch a writer was told committed: each must be in the newest version exactly
// once, no other row may be there, and every version still listed must read whole. Shared by the
// short rounds of the default run and the long ones labelled "slow".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/testing/vectors.hpp"

namespace vrelldb::testing {

struct WritersRound {
  int writers = 4;
  int appends = 25;  ///< per writer
  std::int64_t rows = 250;
  bool prune = false;    ///< a cleanup loop (older_than 0) beside the writers
  bool compact = false;  ///< a compaction loop beside the writers
};

/// What one round's writers logged and what the table holds afterwards.
struct RoundOutcome {
  int committed = 0;  ///< adds told they succeeded
  int failed = 0;     ///< adds told they failed (each tried again)
  int lost = 0;       ///< told committed, not in the newest version
  int duplicated = 0; ///< held more than once, or held without being told committed
  std::vector<std::string> failures;  ///< the first few failure texts
};

/// One round on a fresh table in `dir`: starts the writers and the maintenance loops, waits for
/// the writers, stops the loops, and verifies. Fails the test on a worker that could not go on.
inline RoundOutcome run_writers_round(const std::filesystem::path& dir, const WritersRound& round) {
  RoundOutcome outcome;
  const std::string folder = (dir / "db").string();
  {
    auto db = connection::connect(folder).execute();
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    if (!db) return outcome;
    auto t = db->create_empty_table("t", vector_schema(8)).execute();
    EXPECT_TRUE(t.has_value()) << t.error().to_string();
    if (!t) return outcome;
  }
  const auto spawn = [&](std::vector<std::string> args, const std::string& name) {
    platform::process::SpawnOptions options;
    options.null_stdin = true;
    options.stderr_path = dir / (name + ".err");
    auto child = platform::process::spawn(VRELLDB_TABLE_WORKER_PATH, args, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return std::move(*child);
  };
  const auto errors = [&](const std::string& name) {
    std::ifstream in(dir / (name + ".err"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string stop = (dir / "stop").string();
  std::vector<std::pair<std::string, platform::process::Child>> loops;
  if (round.prune) loops.emplace_back("prune", spawn({"prune", folder, "t", stop}, "prune"));
  if (round.compact) loops.emplace_back("compact", spawn({"compact", folder, "t", stop}, "compact"));
  std::vector<platform::process::Child> writers;
  for (int w = 0; w < round.writers; ++w) {
    const std::string name = "w" + std::to_string(w);
    writers.push_back(spawn({"append", folder, "t", std::to_string(w),
                             std::to_string(round.appends), std::to_string(round.rows),
                             (dir / (name + ".log")).string()},
                            name));
  }
  for (int w = 0; w < round.writers; ++w) {
    auto status = writers[w].wait();
    EXPECT_TRUE(status && *status == 0) << errors("w" + std::to_string(w));
  }
  { std::ofstream(stop) << "stop"; }
  for (auto& [name, loop] : loops) {
    auto status = loop.wait();
    EXPECT_TRUE(status && *status == 0) << name << ": " << errors(name);
  }

  // What the writers were told.
  std::map<std::int64_t, int> told;  // batch key -> adds told committed
  for (int w = 0; w < round.writers; ++w) {
    std::ifstream in(dir / ("w" + std::to_string(w) + ".log"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      if (line.starts_with("F ")) {
        ++outcome.failed;
        if (outcome.failures.size() < 5) outcome.failures.push_back(line);
        continue;
      }
      std::int64_t writer = 0, batch = 0;
      fields >> writer >> batch;
      ++told[writer * 1'000'000 + batch];
      ++outcome.committed;
    }
  }
  // What the newest version holds, and that every listed version reads whole.
  auto latest = vrell::dataset::builder::DatasetBuilder::from_uri(folder + "/t.vrell").load();
  EXPECT_TRUE(latest.has_value()) << platform::testing::describe_result(latest);
  if (!latest) return outcome;
  const auto rows_of = [](const vrell::dataset::Dataset& ds) {
    std::map<std::int64_t, std::int64_t> out;  // id -> times held
    auto scan = ds.scan();
    EXPECT_OK(scan.project(std::vector<std::string>{"id"}));
    auto stream = scan.try_into_stream();
    EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
    if (!stream) return out;
    while (auto item = (*stream)->next()) {
      EXPECT_TRUE(item->has_value()) << platform::testing::describe_result(*item);
      if (!item->has_value()) return out;
      const auto& ids = static_cast<const ::arrow::Int64Array&>(*(**item)->column(0));
      for (std::int64_t i = 0; i < ids.length(); ++i) ++out[ids.Value(i)];
    }
    return out;
  };
  std::map<std::int64_t, std::int64_t> held;  // batch key -> rows held
  for (const auto& [id, times] : rows_of(*latest)) held[id / round.rows] += times;
  for (const auto& [key, times] : told) {
    const std::int64_t expected = round.rows;
    const auto it = held.find(key);
    const std::int64_t rows = it == held.end() ? 0 : it->second;
    if (rows < expected) ++outcome.lost;
    if (times > 1 || rows > expected) ++outcome.duplicated;
  }
  for (const auto& [key, rows] : held) {
    if (!told.contains(key)) ++outcome.duplicated;  // committed although reported failed
  }
  auto listing = latest->commit_handler->list_manifests(latest->base, latest->object_store->inner);
  EXPECT_TRUE(listing.has_value());
  if (listing) {
    while (auto item = (*listing)->next()) {
      if (!item->has_value()) continue;
      auto version = vrell_table::io::commit::parse_version_from_path(**item);
      if (!version) continue;
      auto at = latest->checkout_version(*version);
      EXPECT_TRUE(at.has_value()) << *version << ": " << platform::testing::describe_result(at);
      if (at) (void)rows_of(*at);
    }
  }
  return outcome;
}

/// A writers test case: its round and how many times it runs.
struct WritersCase {
  const char* name = "";
  WritersRound round;
  int rounds = 1;
};

/// Adds over all the rounds of a case.
struct RoundsTally {
  int committed = 0;
  int failed = 0;
};

/// Runs the rounds of `c`, each in a fresh folder, failing the running test for every batch told
/// committed that is not in the newest version exactly once; stops after the first failing round.
inline RoundsTally expect_every_batch_once(const WritersCase& c) {
  RoundsTally tally;
  for (int r = 0; r < c.rounds; ++r) {
    platform::testing::TempDir dir;
    const RoundOutcome outcome = run_writers_round(dir.path(), c.round);
    EXPECT_EQ(outcome.committed, c.round.writers * c.round.appends) << "round " << r;
    EXPECT_EQ(outcome.lost, 0) << "round " << r;
    EXPECT_EQ(outcome.duplicated, 0) << "round " << r;
    tally.failed += outcome.failed;
    tally.committed += outcome.committed;
    for (const auto& text : outcome.failures) ::testing::Test::RecordProperty("failure", text);
    if (::testing::Test::HasFailure()) break;
  }
  ::testing::Test::RecordProperty("failed_adds", tally.failed);
  return tally;
}

}  // namespace vrelldb::testing
