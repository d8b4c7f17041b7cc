// What a failed write leaves behind: a store that fails each of the write's calls in turn (reads,
// the data file, the transaction file, the manifest, the step that puts it in place, the refresh
// of "_latest.manifest"), and a small file system that runs full at each step. Whatever failed,
// the write leaves no file of its own; one that succeeded leaves exactly its version's files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/write_dataset.hpp"
#include "vrell/tests/failing_store.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_io/client/local_fs.hpp"
#include "vrell_io/url.hpp"

namespace vrell::testing {
namespace {

namespace fs = std::filesystem;
using dataset::Dataset;
using dataset::write::WriteMode;

/// Every file below `root`, hidden temporary files included, relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

/// What a version committed by one write adds: one data file, one transaction file, its manifest
/// (and "_latest.manifest" when it is the first).
bool is_one_versions_files(const std::set<std::string>& added, std::uint64_t version) {
  int data = 0, transactions = 0, manifests = 0, latest = 0;
  for (const std::string& file : added) {
    if (file.starts_with("data/") && file.ends_with(".vrell")) ++data;
    else if (file.starts_with("_transactions/") && file.ends_with(".txn")) ++transactions;
    else if (file == "_versions/" + std::to_string(version) + ".manifest") ++manifests;
    else if (file == "_latest.manifest") ++latest;
    else return false;
  }
  // A first version whose "_latest.manifest" refresh failed has none.
  return data == 1 && transactions == 1 && manifests == 1 && latest <= (version == 1 ? 1 : 0);
}

/// One store call the write made (deletes aside, which only clean up).
struct Call {
  std::string operation;
  std::string path;
};

class StepFailureTest : public ::testing::TestWithParam<WriteMode> {
 protected:
  /// A write of 10 rows in this test's mode to a fresh location (holding version 1 for an
  /// Append), through a store whose call number `failing` fails (none: no call fails); records
  /// the calls made and the files the write added.
  vrell_core::Result<Dataset> write(std::optional<std::size_t> failing, std::vector<Call>& calls,
                        std::set<std::string>& added) {
    dir_.emplace();
    const fs::path root = dir_->path() / "t";
    const std::string uri = "file://" + root.string();
    if (GetParam() == WriteMode::Append) {
      auto batch = abc_batch(0, 10);
      EXPECT_OK(Dataset::write(reader_of({batch}, batch->schema()), root.string(), {}));
    }
    const auto before = files_below(root);
    auto store = std::make_shared<FailingStore>(
        std::make_shared<vrell_io::client::LocalFileSystem>(),
        [&calls, failing](std::string_view operation, const vrell_io::client::Path& path) {
          if (operation == "delete") return false;
          calls.push_back({std::string(operation), path.to_string()});
          return failing && calls.size() - 1 == *failing;
        });
    dataset::write::WriteParams params;
    params.mode = GetParam();
    params.store_params.emplace();
    params.store_params->object_store = std::pair{store, *vrell_io::url::parse(uri)};
    params.commit_handler = std::make_shared<const vrell_table::io::commit::RenameCommitHandler>();
    auto batch = abc_batch(100, 10);
    auto written = Dataset::write(reader_of({batch}, batch->schema()), uri, params);
    added.clear();
    for (const auto& file : files_below(root)) {
      if (!before.contains(file)) added.insert(file);
    }
    return written;
  }

  std::optional<platform::testing::TempDir> dir_;
};

TEST_P(StepFailureTest, AFailureAtAnyStepLeavesNoFileAndNamesTheFileItWrote) {
  std::vector<Call> steps;
  std::set<std::string> added;
  ASSERT_OK(write(std::nullopt, steps, added));
  const std::uint64_t version = GetParam() == WriteMode::Append ? 2 : 1;
  ASSERT_TRUE(is_one_versions_files(added, version));
  int failures = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::vector<Call> calls;
    const auto written = write(i, calls, added);
    ASSERT_GT(calls.size(), i);
    const Call& failed = calls[i];
    SCOPED_TRACE("failing call " + std::to_string(i) + ": " + failed.operation + " " + failed.path);
    if (!written) {
      ++failures;
      EXPECT_TRUE(added.empty()) << ::testing::PrintToString(added);
      const bool writes = failed.operation == "put" || failed.operation == "put_multipart" ||
                          failed.operation == "write";
      const std::string file = fs::path(failed.path).filename().string();
      if (writes) {
        EXPECT_NE(written.error().message().find(file), std::string::npos)
            << written.error().to_string();
      }
      continue;
    }
    // A failure after the version is in place (the "_latest.manifest" refresh) fails nothing.
    EXPECT_TRUE(is_one_versions_files(added, version)) << ::testing::PrintToString(added);
    ASSERT_OK_AND_ASSIGN(const Dataset latest,
                         dataset::builder::DatasetBuilder::from_uri(dir_->path().string() + "/t")
                             .load());
    EXPECT_EQ(latest.manifest->version, version);
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, StepFailureTest,
                         ::testing::Values(WriteMode::Create, WriteMode::Append),
                         [](const auto& info) {
                           return info.param == WriteMode::Create ? std::string("Create")
                                                                  : std::string("Append");
                         });

// ---- A small file system that runs full ------------------------------------------------------

/// One append the full-disk worker reports: the pages it left free, whether the append
/// succeeded (and refreshed "_latest.manifest"), the files it left that no version names, and its
/// error.
struct FullDiskAppend {
  int free_pages = 0;
  bool ok = false;
  bool stale_latest = false;
  std::vector<std::string> leftovers;
  std::string error;
};

std::vector<FullDiskAppend> parse_report(const std::string& text) {
  std::vector<FullDiskAppend> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    FullDiskAppend a;
    std::string outcome, word;
    int leftovers = 0;
    fields >> a.free_pages >> outcome >> leftovers;
    a.ok = outcome.starts_with("ok");
    a.stale_latest = outcome == "ok-stale-latest";
    for (int i = 0; i < leftovers && fields >> word; ++i) a.leftovers.push_back(word);
    std::getline(fields, a.error);
    out.push_back(std::move(a));
  }
  return out;
}

// The worker makes its own small file system (a tmpfs in a mount namespace of its own) and
// appends with 0, 1, 2, ... pages left free, so that the disk runs full while the data file, the
// transaction file, the manifest and the copy of "_latest.manifest" are written in turn.
TEST(FullDiskTest, AnAppendThatRunsOutOfSpaceAtAnyStepLeavesNoFile) {
  platform::testing::TempDir dir;
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  options.stdout_path = dir.path() / "report";
  options.stderr_path = dir.path() / "errors";
  const std::vector<std::string> args = {(dir.path() / "fs").string()};
  ASSERT_OK_AND_ASSIGN(auto worker,
                       platform::process::spawn(VRELL_FULL_DISK_WORKER_PATH, args, options));
  ASSERT_OK_AND_ASSIGN(const int status, worker.wait());
  const auto read = [&](const char* name) {
    std::ifstream in(dir.path() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  if (status == 77) GTEST_SKIP() << "no small file system can be made here: " << read("errors");
  ASSERT_EQ(status, 0) << read("errors");
  const auto appends = parse_report(read("report"));
  ASSERT_FALSE(appends.empty());
  std::set<std::string> steps_that_failed;
  for (const FullDiskAppend& a : appends) {
    SCOPED_TRACE(std::to_string(a.free_pages) + " pages free: " + (a.ok ? "ok" : a.error));
    EXPECT_TRUE(a.leftovers.empty()) << ::testing::PrintToString(a.leftovers);
    if (a.stale_latest) steps_that_failed.insert("_latest.manifest");
    if (a.ok) continue;
    EXPECT_NE(a.error.find("No space left on device"), std::string::npos);
    for (const char* step : {"/data/", "/_transactions/", "/_versions/"}) {
      if (a.error.find(step) != std::string::npos) steps_that_failed.insert(step);
    }
  }
  // The disk ran full at every step that writes a file of the commit, and each error said which;
  // a refresh of "_latest.manifest" that ran out of space failed no append.
  EXPECT_EQ(steps_that_failed, (std::set<std::string>{"/data/", "/_transactions/", "/_versions/",
                                                      "_latest.manifest"}));
  EXPECT_TRUE(appends.back().ok);
}

}  // namespace
}  // namespace vrell::testing
