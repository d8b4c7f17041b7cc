#pragma once
// Writer processes appending to one table beside maintenance and reader processes, and the
// verifier that counts every batch a writer was told committed: each must be in the newest
// version exactly once, no other row may be there, every version still listed must read whole,
// no file may be left that no listed version names, and a reader may fail only because a cleanup
// removed the version it read. Shared by the short rounds of the default run and the long ones
// labelled "slow".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell_table/io/deletion.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/testing/vectors.hpp"

namespace vrelldb::testing {

/// The one failure a reader may meet beside a cleanup that removes every old version.
inline constexpr std::string_view kRemovedWhileRead =
    "was removed by a cleanup while it was read; open the table again";

struct WritersRound {
  int writers = 4;
  int appends = 25;  ///< per writer
  std::int64_t rows = 250;
  bool prune = false;    ///< a cleanup loop (older_than 0) beside the writers
  bool compact = false;  ///< a compaction loop beside the writers
  int readers = 0;       ///< reader loops beside the writers
};

/// What one round's writers and readers logged and what the table holds afterwards.
struct RoundOutcome {
  int committed = 0;  ///< adds told they succeeded
  int failed = 0;     ///< adds told they failed (each tried again)
  int lost = 0;       ///< told committed, not in the newest version
  int duplicated = 0; ///< held more than once, or held without being told committed
  std::vector<std::string> failures;  ///< the first few failure texts
  int reads = 0;
  std::vector<std::string> reader_errors;  ///< every read that failed
  std::vector<std::string> orphans;        ///< files no listed version names
};

/// The worker program's processes for one table folder; their standard error goes to
/// `<dir>/<name>.err`.
class Workers {
 public:
  explicit Workers(std::filesystem::path dir) : dir_(std::move(dir)) {}

  platform::process::Child spawn(const std::vector<std::string>& args, const std::string& name) {
    platform::process::SpawnOptions options;
    options.null_stdin = true;
    options.stderr_path = dir_ / (name + ".err");
    auto child = platform::process::spawn(VRELLDB_TABLE_WORKER_PATH, args, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return std::move(*child);
  }
  std::string errors(const std::string& name) const { return text(dir_ / (name + ".err")); }
  static std::string text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
};

/// Batch key (writer * 1,000,000 + batch) -> adds told committed, from the writers' logs; failed
/// adds counted into `outcome`.
inline std::map<std::int64_t, int> told_batches(const std::vector<std::filesystem::path>& logs,
                                                RoundOutcome& outcome) {
  std::map<std::int64_t, int> told;
  for (const auto& log : logs) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("F ")) {
        ++outcome.failed;
        if (outcome.failures.size() < 5) outcome.failures.push_back(line);
        continue;
      }
      std::istringstream fields(line);
      std::int64_t writer = 0, batch = 0;
      fields >> writer >> batch;
      ++told[writer * 1'000'000 + batch];
      ++outcome.committed;
    }
  }
  return told;
}

/// Id -> times held, over every live row of `ds`.
inline std::map<std::int64_t, std::int64_t> rows_held(const vrell::dataset::Dataset& ds) {
  std::map<std::int64_t, std::int64_t> out;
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
}

/// Every version still listed, each checked to read whole.
inline std::vector<vrell::dataset::Dataset> listed_versions(const vrell::dataset::Dataset& latest) {
  std::vector<vrell::dataset::Dataset> out;
  auto listing = latest.commit_handler->list_manifests(latest.base, latest.object_store->inner);
  EXPECT_TRUE(listing.has_value());
  if (!listing) return out;
  while (auto item = (*listing)->next()) {
    if (!item->has_value()) continue;
    auto version = vrell_table::io::commit::parse_version_from_path(**item);
    if (!version) continue;
    auto at = latest.checkout_version(*version);
    EXPECT_TRUE(at.has_value()) << *version << ": " << platform::testing::describe_result(at);
    if (!at) continue;
    (void)rows_held(*at);
    out.push_back(std::move(*at));
  }
  return out;
}

/// The files below the table folder `root` (hidden temporary files included) that no listed
/// version names: its manifest, data, deletion, transaction and index files, "_latest.manifest".
inline std::vector<std::string> orphan_files(const std::filesystem::path& root,
                                             const std::vector<vrell::dataset::Dataset>& listed) {
  std::set<std::string> named = {"_latest.manifest"};
  std::set<std::string> index_dirs;
  for (const auto& ds : listed) {
    const auto& m = *ds.manifest;
    named.insert("_versions/" + std::to_string(m.version) + ".manifest");
    if (m.transaction_file) named.insert("_transactions/" + *m.transaction_file);
    for (const auto& f : *m.fragments) {
      for (const auto& file : f.files) named.insert("data/" + file.path);
      if (f.deletion_file) {
        const auto path = vrell_table::io::deletion::deletion_file_path(ds.base, f.id,
                                                                        *f.deletion_file);
        named.insert(path.to_string().substr(ds.base.to_string().size() + 1));
      }
    }
    if (auto indices = ds.load_indices()) {
      for (const auto& index : **indices) index_dirs.insert("_indices/" + index.uuid.to_string());
    }
  }
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(entry.path(), root).string();
    const auto dir = rel.substr(0, rel.find('/', rel.find('/') + 1));
    if (!named.contains(rel) && !index_dirs.contains(dir)) out.push_back(rel);
  }
  return out;
}

/// One round on a fresh table in `dir`: starts the writers, the maintenance and reader loops,
/// waits for the writers, stops the loops, and verifies. Fails the test on a worker that could
/// not go on.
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
  Workers workers(dir);
  const std::string stop = (dir / "stop").string();
  std::vector<std::pair<std::string, platform::process::Child>> loops;
  if (round.prune) loops.emplace_back("prune", workers.spawn({"prune", folder, "t", stop}, "prune"));
  if (round.compact) {
    loops.emplace_back("compact", workers.spawn({"compact", folder, "t", stop}, "compact"));
  }
  for (int r = 0; r < round.readers; ++r) {
    const std::string name = "r" + std::to_string(r);
    loops.emplace_back(name, workers.spawn({"read", folder, "t", stop, (dir / (name + ".log")).string()},
                                           name));
  }
  std::vector<platform::process::Child> writers;
  std::vector<std::filesystem::path> logs;
  for (int w = 0; w < round.writers; ++w) {
    const std::string name = "w" + std::to_string(w);
    logs.push_back(dir / (name + ".log"));
    writers.push_back(workers.spawn({"append", folder, "t", std::to_string(w),
                                     std::to_string(round.appends), std::to_string(round.rows),
                                     logs.back().string()},
                                    name));
  }
  for (int w = 0; w < round.writers; ++w) {
    auto status = writers[w].wait();
    EXPECT_TRUE(status && *status == 0) << workers.errors("w" + std::to_string(w));
  }
  { std::ofstream(stop) << "stop"; }
  for (auto& [name, loop] : loops) {
    auto status = loop.wait();
    EXPECT_TRUE(status && *status == 0) << name << ": " << workers.errors(name);
  }
  for (int r = 0; r < round.readers; ++r) {
    std::istringstream lines(Workers::text(dir / ("r" + std::to_string(r) + ".log")));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.starts_with("E ")) outcome.reader_errors.push_back(line.substr(2));
      if (line.starts_with("R ")) outcome.reads += std::stoi(line.substr(2));
    }
  }

  // What the writers were told, and what the newest version holds.
  const std::map<std::int64_t, int> told = told_batches(logs, outcome);
  auto latest = vrell::dataset::builder::DatasetBuilder::from_uri(folder + "/t.vrell").load();
  EXPECT_TRUE(latest.has_value()) << platform::testing::describe_result(latest);
  if (!latest) return outcome;
  std::map<std::int64_t, std::int64_t> held;  // batch key -> rows held
  for (const auto& [id, times] : rows_held(*latest)) held[id / round.rows] += times;
  for (const auto& [key, times] : told) {
    const auto it = held.find(key);
    const std::int64_t rows = it == held.end() ? 0 : it->second;
    if (rows < round.rows) ++outcome.lost;
    if (times > 1 || rows > round.rows) ++outcome.duplicated;
  }
  for (const auto& [key, rows] : held) {
    if (!told.contains(key)) ++outcome.duplicated;  // committed although reported failed
  }
  outcome.orphans = orphan_files(folder + "/t.vrell", listed_versions(*latest));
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
  int reads = 0;
  int removed_while_read = 0;
};

/// Runs the rounds of `c`, each in a fresh folder, failing the running test for every batch told
/// committed that is not in the newest version exactly once, every file left that no version
/// names and every reader error but the removed-version one; stops after the first failing round.
inline RoundsTally expect_every_batch_once(const WritersCase& c) {
  RoundsTally tally;
  for (int r = 0; r < c.rounds; ++r) {
    platform::testing::TempDir dir;
    const RoundOutcome outcome = run_writers_round(dir.path(), c.round);
    EXPECT_EQ(outcome.committed, c.round.writers * c.round.appends) << "round " << r;
    EXPECT_EQ(outcome.lost, 0) << "round " << r;
    EXPECT_EQ(outcome.duplicated, 0) << "round " << r;
    EXPECT_TRUE(outcome.orphans.empty())
        << "round " << r << ": " << ::testing::PrintToString(outcome.orphans);
    for (const auto& error : outcome.reader_errors) {
      EXPECT_NE(error.find(kRemovedWhileRead), std::string::npos) << "round " << r << ": " << error;
      tally.removed_while_read += 1;
    }
    tally.failed += outcome.failed;
    tally.committed += outcome.committed;
    tally.reads += outcome.reads;
    for (const auto& text : outcome.failures) ::testing::Test::RecordProperty("failure", text);
    if (::testing::Test::HasFailure()) break;
  }
  ::testing::Test::RecordProperty("failed_adds", tally.failed);
  return tally;
}

}  // namespace vrelldb::testing
