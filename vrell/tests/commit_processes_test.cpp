// Commits from several processes at once on one local dataset, and processes killed in the
// middle of appending: the writers are the small program vrell_commit_writer.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/tests/commit_fixtures.hpp"

namespace vrell::testing {
namespace {

// Runs separate writer processes against one local dataset, then compares what they logged with
// what the manifests hold. The fixture makes version 1 before a process starts; start() then hands
// each process the dataset path, its name, a count and a log path. Each log line pairs a data file
// with a version, and read_log and files_of bring both sides into comparable form. The first test
// lets the writers finish and expects an exact match, while the second kills them and expects each
// logged file to have survived.
struct LogEntry {
  std::string file;
  std::uint64_t version = 0;
};

// Fields are split at whitespace. A log that doesn't exist yields an empty list, because getline
// fails at once, and a line without a version keeps version 0.
std::vector<LogEntry> read_log(const std::filesystem::path& path) {
  std::vector<LogEntry> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LogEntry e;
    fields >> e.file >> e.version;
    out.push_back(e);
  }
  return out;
}

// A multiset keeps a path that two fragments name twice, which a set would hide from the callers'
// checks.
std::multiset<std::string> files_of(const Manifest& m) {
  std::multiset<std::string> out;
  for (const Fragment& f : *m.fragments) {
    for (const auto& file : f.files) out.insert(file.path);
  }
  return out;
}

/// A local dataset of columns a, b, c whose version 1 has no fragments, and writer processes.
class WriterProcesses : public ::testing::Test {
 protected:
  WriterProcesses() : path_((dir_ / "t").string()) {
    auto opened = vrell_io::object_store::ObjectStore::from_uri(path_);
    EXPECT_TRUE(opened.has_value());
    auto created =
        create_version_one(opened->first, opened->second, engine_schema(*arrow_table_schema()), {});
    EXPECT_TRUE(created.has_value()) << platform::testing::describe_result(created);
  }

  // The name must be unique within a test, since the log and error files are derived from it.
  platform::process::Child start(const std::string& name, int count) {
    platform::process::SpawnOptions options;
    options.null_stdin = true;
    options.stderr_path = dir_ / (name + ".err");
    const std::vector<std::string> args = {path_, name, std::to_string(count), log(name).string()};
    auto child = platform::process::spawn(VRELL_COMMIT_WRITER_PATH, args, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return std::move(*child);
  }

  std::filesystem::path log(const std::string& name) const { return dir_ / (name + ".log"); }
  std::string errors(const std::string& name) const {
    std::ifstream in(dir_ / (name + ".err"));
    return {std::istreambuf_iterator<char>(in), {}};
  }

  Dataset open() const {
    auto ds = vrell::dataset::builder::DatasetBuilder::from_uri(path_).load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : Dataset{};
  }

  /// Every fragment of the newest version holds one data file of its own and a distinct id.
  void expect_distinct_fragments(const Manifest& m) const {
    std::set<std::uint64_t> ids;
    for (const Fragment& f : *m.fragments) EXPECT_TRUE(ids.insert(f.id).second) << f.id;
    const auto files = files_of(m);
    // The set drops repeats, so the sizes differ as soon as one path occurs twice.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
  }

  // Must stay declared before path_, whose initializer reads it.
  platform::testing::TempDir dir_;
  std::string path_;
};

TEST_F(WriterProcesses, FourWritersOfFiftyAppendsEach) {
  constexpr int kWriters = 4;
  constexpr int kAppends = 50;
  std::vector<platform::process::Child> writers;
  // All writers start before the first wait, so that their commits can overlap.
  for (int w = 0; w < kWriters; ++w) writers.push_back(start("w" + std::to_string(w), kAppends));
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_OK_AND_ASSIGN(const int status, writers[w].wait());
    ASSERT_EQ(status, 0) << errors("w" + std::to_string(w));
  }

  const Dataset latest = open();
  // Version 1 plus 4 * 50 appends gives 201: an append that was lost, or committed twice, would
  // change the number.
  EXPECT_EQ(latest.manifest->version, 1u + kWriters * kAppends);
  ASSERT_EQ(latest.manifest->fragments->size(), static_cast<std::size_t>(kWriters * kAppends));
  expect_distinct_fragments(*latest.manifest);

  std::map<std::uint64_t, Manifest> versions;
  for (std::uint64_t v = 1; v <= latest.manifest->version; ++v) {
    ASSERT_OK_AND_ASSIGN(const Dataset ds, latest.checkout_version(v));
    versions.emplace(v, *ds.manifest);
  }
  std::multiset<std::string> logged;
  for (int w = 0; w < kWriters; ++w) {
    const auto entries = read_log(log("w" + std::to_string(w)));
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kAppends));
    for (const LogEntry& e : entries) {
      logged.insert(e.file);
      // The version the writer logged is the one that added its file.
      ASSERT_TRUE(versions.contains(e.version) && e.version > 1) << e.version;
      // An entry with version 7 must find its file in manifest 7 and not in manifest 6. The check
      // above keeps version - 1 at 1 or more, so the lookup succeeds.
      EXPECT_EQ(files_of(versions.at(e.version)).count(e.file), 1u) << e.file;
      EXPECT_EQ(files_of(versions.at(e.version - 1)).count(e.file), 0u) << e.file;
    }
  }
  EXPECT_EQ(logged, files_of(*latest.manifest));
}

TEST_F(WriterProcesses, KilledWritersLeaveAnOpenableDataset) {
  constexpr int kRounds = 100;
  std::mt19937 random(20240607);
  std::vector<std::string> names;
  for (int round = 0; round < kRounds; ++round) {
    // Rounds 3, 7, 11 and so on run two writers, the others one.
    const int count = round % 4 == 3 ? 2 : 1;
    std::vector<platform::process::Child> writers;
    for (int w = 0; w < count; ++w) {
      names.push_back("r" + std::to_string(round) + "w" + std::to_string(w));
      writers.push_back(start(names.back(), /*count=*/0));
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 300)(random)));
    for (auto& writer : writers) writer.signal(SIGKILL);
    // Waiting ensures that no writer still changes the dataset while it is read below. The exit
    // status is ignored, as the processes were killed.
    for (auto& writer : writers) ASSERT_OK(writer.wait());

    const Dataset latest = open();
    const auto files = files_of(*latest.manifest);
    // The names of earlier rounds stay in the list, so a later commit that drops an older append
    // is noticed too.
    for (const std::string& name : names) {
      for (const LogEntry& e : read_log(log(name))) {
        // Checked in one direction only: a file in the manifest that no log mentions is accepted
        // here.
        EXPECT_EQ(files.count(e.file), 1u) << "round " << round << ": " << e.file;
      }
    }
    expect_distinct_fragments(*latest.manifest);
    if (HasFailure()) return;
  }
  // Leftover temporary, staging and transaction files of the killed commits are no versions.
  const Dataset latest = open();
  for (std::uint64_t v = 1; v <= latest.manifest->version; ++v) {
    ASSERT_OK(latest.checkout_version(v));
  }
  // Only counted and recorded as a test property; no number of leftovers fails the test.
  std::size_t leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "t" / "_versions")) {
    if (entry.path().extension() != ".manifest") ++leftovers;
  }
  RecordProperty("versions", static_cast<int>(latest.manifest->version));
  RecordProperty("leftovers_in_versions", static_cast<int>(leftovers));
}

}  // namespace
}  // namespace vrell::testing
