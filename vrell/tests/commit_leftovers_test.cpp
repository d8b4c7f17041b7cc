// What a failed change leaves behind. Every kind of change (a create, an append, a delete, an
// update, a merge-insert, added and retyped columns) runs through a store that fails each of its
// calls in turn (reads, the data and deletion files, the transaction file, the manifest, the step
// that puts it in place, the refresh of "_latest.manifest"), and through a handler for which
// every commit loses its race: whatever failed, the change leaves no file that no version names
// and removes none of the existing version's. A commit whose outcome stays unknown keeps what the
// version may name. Then a small file system runs full at each step of an append, a delete and a
// merge-insert.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/schema_evolution.hpp"
#include "vrell/dataset/write_dataset.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/dataset/write_update.hpp"
#include "vrell/tests/failing_store.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_io/client/local_fs.hpp"
#include "vrell_io/url.hpp"
#include "vrell_table/io/deletion.hpp"

namespace vrell::testing {
namespace {

namespace fs = std::filesystem;
namespace mi = dataset::write::merge_insert;
using dataset::Dataset;
using dataset::write::WriteMode;
using vrell_core::Result;
using vrell_table::io::commit::CommitError;
using vrell_table::io::commit::CommitResult;

/// Every file below `root`, hidden temporary files included, relative to it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

/// The files below the dataset folder `root` that no version names: each version's manifest,
/// transaction file, data files and deletion files ("_latest.manifest" aside).
std::set<std::string> unnamed_files(const fs::path& root) {
  std::set<std::string> out = files_below(root);
  out.erase("_latest.manifest");
  auto latest = dataset::builder::DatasetBuilder::from_uri(root.string()).load();
  if (!latest) return out;
  for (std::uint64_t v = 1; v <= latest->manifest->version; ++v) {
    auto version = latest->checkout_version(v);
    if (!version) continue;
    const auto& m = *version->manifest;
    out.erase("_versions/" + std::to_string(v) + ".manifest");
    if (m.transaction_file) out.erase("_transactions/" + *m.transaction_file);
    for (const auto& f : *m.fragments) {
      for (const auto& file : f.files) out.erase("data/" + file.path);
      if (f.deletion_file) {
        const auto path =
            vrell_table::io::deletion::deletion_file_path(version->base, f.id, *f.deletion_file);
        out.erase(path.to_string().substr(version->base.to_string().size() + 1));
      }
    }
  }
  return out;
}

/// The files of the data and deletion folders among `files`.
std::set<std::string> row_files(const std::set<std::string>& files) {
  std::set<std::string> out;
  for (const auto& f : files) {
    if (f.starts_with("data/") || f.starts_with("_deletions/")) out.insert(f);
  }
  return out;
}

/// Where a change writes: the dataset's address, and the store and commit handler that every
/// call of the change goes through.
struct Target {
  std::string uri;
  dataset::ObjectStoreParams store;
  dataset::CommitHandlerPtr handler;

  [[nodiscard]] Result<Dataset> open() const {
    auto builder = dataset::builder::DatasetBuilder::from_uri(uri);
    builder.store_options = store;
    builder.commit_handler = handler;
    return std::move(builder).load();
  }
  [[nodiscard]] Result<std::shared_ptr<const Dataset>> open_shared() const {
    VRELL_ASSIGN_OR_RETURN(Dataset ds, open());
    return std::make_shared<const Dataset>(std::move(ds));
  }
  dataset::write::WriteParams write_params(WriteMode mode) const {
    dataset::write::WriteParams params;
    params.mode = mode;
    params.store_params = store;
    params.commit_handler = handler;
    return params;
  }
};

template <typename T>
Result<void> without_value(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

Result<void> write_rows(const Target& t, WriteMode mode) {
  auto batch = abc_batch(100, 10);
  return without_value(
      Dataset::write(reader_of({batch}, batch->schema()), t.uri, t.write_params(mode)));
}

// Each change below but the create runs on version 1: rows 0..9 in two fragments of 5, so that
// every change that writes per fragment writes twice.

Result<void> delete_rows(const Target& t) {
  VRELL_ASSIGN_OR_RETURN(Dataset ds, t.open());
  return ds.delete_rows("a % 5 = 1");  // a row of each fragment
}

Result<void> update_rows(const Target& t) {
  VRELL_ASSIGN_OR_RETURN(auto ds, t.open_shared());
  VRELL_ASSIGN_OR_RETURN(auto builder,
                         dataset::write::update::UpdateBuilder(ds).update_where("a % 5 = 2"));
  VRELL_ASSIGN_OR_RETURN(builder, std::move(builder).set("b", "'changed'"));
  VRELL_ASSIGN_OR_RETURN(auto job, std::move(builder).build());
  return without_value(std::move(job).execute());
}

Result<void> upsert_rows(const Target& t) {
  VRELL_ASSIGN_OR_RETURN(auto ds, t.open_shared());
  VRELL_ASSIGN_OR_RETURN(auto builder, mi::MergeInsertBuilder::try_new(ds, {"a"}));
  builder.when_matched(mi::WhenMatched::update_all()).when_not_matched(true);
  VRELL_ASSIGN_OR_RETURN(auto job, builder.try_build());
  // One key of each fragment, and a new one.
  auto source = {abc_batch(3, 1), abc_batch(8, 1), abc_batch(20, 1)};
  const auto schema = abc_batch(0, 1)->schema();
  return without_value(std::move(job).execute(stream_of(source, schema)));
}

Result<void> add_column(const Target& t) {
  VRELL_ASSIGN_OR_RETURN(Dataset ds, t.open());
  dataset::NewColumnTransform add{dataset::NewColumnTransform::Expressions{{{"d", "a * 2"}}}};
  return ds.add_columns(std::move(add), std::nullopt);
}

Result<void> retype_column(const Target& t) {
  VRELL_ASSIGN_OR_RETURN(Dataset ds, t.open());
  const dataset::ColumnChange change{"c", std::nullopt, std::nullopt, arrow::float32()};
  return ds.alter_columns(std::span(&change, 1));
}

struct ChangeCase {
  const char* name;
  std::function<Result<void>(const Target&)> change;
  bool on_existing = true;  ///< version 1 is written first
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

const ChangeCase kChanges[] = {
    {"Create", [](const Target& t) { return write_rows(t, WriteMode::Create); }, false},
    {"Append", [](const Target& t) { return write_rows(t, WriteMode::Append); }},
    {"Delete", delete_rows},
    {"Update", update_rows},
    {"MergeInsert", upsert_rows},
    {"AddColumns", add_column},
    {"AlterColumns", retype_column},
};

/// One store call the change made (deletes aside, which only clean up).
struct Call {
  std::string operation;
  std::string path;
};

/// Writes the complete manifest beside the versions, then fails as a lost reply does: nothing
/// is put in place, and on a store whose failed calls may still land the caller cannot tell.
class LostReply final : public vrell_table::io::commit::CommitHandler {
 public:
  std::string debug() const override { return "LostReply"; }
  CommitResult<void> commit(
      Manifest& manifest,
      const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
      const Path& base, const vrell_io::client::StorePtr& store,
      const vrell_table::io::commit::ManifestWriter& writer) const override {
    const Path staged = base.known_child("_versions").known_child(".staged.manifest");
    if (auto written = writer(*store, manifest, indices, staged); !written) {
      return std::unexpected(CommitError::failure(std::move(written).error()));
    }
    return std::unexpected(CommitError::failure(vrell_core::Error::io("the reply was lost")));
  }
};

/// What one run of a change did to the dataset folder.
struct ChangeRun {
  Result<void> result;
  std::set<std::string> added;
  std::set<std::string> removed;
};

/// Whether `message` names the local store's file at `path` (a store path, without the leading
/// "/"), and only by its file-system path, the leading "/" included.
bool names_by_file_system_path(const std::string& message, const std::string& path) {
  bool named = false;
  for (auto at = message.find(path); at != std::string::npos; at = message.find(path, at + 1)) {
    if (at == 0 || message[at - 1] != '/') return false;
    named = true;
  }
  return named;
}

class StepFailureTest : public ::testing::TestWithParam<ChangeCase> {
 protected:
  fs::path root() const { return dir_->path() / "t"; }

  /// The change on a fresh dataset (version 1, unless it creates), through a store whose call
  /// number `failing` fails (none: no call fails) and `handler`; records the calls made.
  /// `scheme` names the store: "file" for the local file system's own rules, another for a
  /// store whose failed calls may still land (the same folder all the same).
  ChangeRun run(std::optional<std::size_t> failing, std::vector<Call>& calls,
                dataset::CommitHandlerPtr handler = nullptr, const std::string& scheme = "file") {
    dir_.emplace();
    if (GetParam().on_existing) {
      auto batch = abc_batch(0, 10);
      dataset::write::WriteParams params;
      params.max_rows_per_file = 5;
      EXPECT_OK(Dataset::write(reader_of({batch}, batch->schema()), root().string(), params));
    }
    const auto before = files_below(root());
    auto store = std::make_shared<FailingStore>(
        std::make_shared<vrell_io::client::LocalFileSystem>(),
        [this, &calls, failing](std::string_view operation, const vrell_io::client::Path& path) {
          if (operation == "delete") return false;
          const std::lock_guard lock(calls_mutex_);  // fragments are changed in parallel
          calls.push_back({std::string(operation), path.to_string()});
          return failing && calls.size() - 1 == *failing;
        });
    Target target;
    target.uri = scheme + "://" + root().string();
    target.store.object_store = std::pair{store, *vrell_io::url::parse(target.uri)};
    target.handler = handler
                         ? std::move(handler)
                         : std::make_shared<const vrell_table::io::commit::RenameCommitHandler>();
    ChangeRun out{GetParam().change(target), {}, {}};
    const auto after = files_below(root());
    for (const auto& file : after) {
      if (!before.contains(file)) out.added.insert(file);
    }
    for (const auto& file : before) {
      if (!after.contains(file)) out.removed.insert(file);
    }
    return out;
  }

  /// The newest version at the dataset folder, 0 when there is none.
  std::uint64_t latest_version() const {
    auto latest = dataset::builder::DatasetBuilder::from_uri(root().string()).load();
    return latest ? latest->manifest->version : 0;
  }

  std::uint64_t expected_version() const { return GetParam().on_existing ? 2 : 1; }

  std::optional<platform::testing::TempDir> dir_;
  std::mutex calls_mutex_;
};

TEST_P(StepFailureTest, AFailureAtAnyStepLeavesNoFileAndNamesTheFileItWrote) {
  std::vector<Call> steps;
  const ChangeRun baseline = run(std::nullopt, steps);
  ASSERT_OK(baseline.result);
  ASSERT_FALSE(row_files(baseline.added).empty());
  EXPECT_EQ(unnamed_files(root()), std::set<std::string>{});
  EXPECT_EQ(latest_version(), expected_version());
  int failures = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::vector<Call> calls;
    const ChangeRun r = run(i, calls);
    ASSERT_GT(calls.size(), i);
    const Call& failed = calls[i];
    SCOPED_TRACE("failing call " + std::to_string(i) + ": " + failed.operation + " " + failed.path);
    EXPECT_TRUE(r.removed.empty()) << ::testing::PrintToString(r.removed);
    if (!r.result) {
      ++failures;
      EXPECT_TRUE(r.added.empty()) << ::testing::PrintToString(r.added);
      const bool writes = failed.operation == "put" || failed.operation == "put_multipart" ||
                          failed.operation == "write";
      if (writes) {
        EXPECT_TRUE(names_by_file_system_path(r.result.error().message(), failed.path))
            << r.result.error().to_string();
      }
      continue;
    }
    // A failure after the version is in place (the "_latest.manifest" refresh) fails nothing.
    EXPECT_EQ(unnamed_files(root()), std::set<std::string>{});
    EXPECT_EQ(latest_version(), expected_version());
  }
  EXPECT_GT(failures, 0);
}

TEST_P(StepFailureTest, LosingEveryRaceLeavesNoFile) {
  std::vector<Call> calls;
  const ChangeRun r = run(std::nullopt, calls, std::make_shared<const LosesEveryRace>());
  ASSERT_FALSE(r.result.has_value());
  EXPECT_TRUE(r.added.empty()) << ::testing::PrintToString(r.added);
  EXPECT_TRUE(r.removed.empty()) << ::testing::PrintToString(r.removed);
}

// The version may yet hold the change, so its files stay: the same data and deletion files as
// a change that committed, and its transaction file.
TEST_P(StepFailureTest, AnUnknownOutcomeKeepsWhatTheVersionMayName) {
  std::vector<Call> calls;
  const ChangeRun committed = run(std::nullopt, calls);
  ASSERT_OK(committed.result);
  const ChangeRun r = run(std::nullopt, calls, std::make_shared<const LostReply>(), "memory");
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error().message(), "the reply was lost");
  EXPECT_EQ(row_files(r.added).size(), row_files(committed.added).size())
      << ::testing::PrintToString(r.added);
  EXPECT_TRUE(std::any_of(r.added.begin(), r.added.end(), [](const std::string& f) {
    return f.starts_with("_transactions/");
  })) << ::testing::PrintToString(r.added);
  EXPECT_TRUE(r.removed.empty()) << ::testing::PrintToString(r.removed);
}

INSTANTIATE_TEST_SUITE_P(Changes, StepFailureTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A small file system that runs full ------------------------------------------------------

/// One change the full-disk worker reports: the pages it left free, whether the change
/// succeeded (and refreshed "_latest.manifest"), the files it left that no version names, and its
/// error.
struct FullDiskChange {
  int free_pages = 0;
  bool ok = false;
  bool stale_latest = false;
  std::vector<std::string> leftovers;
  std::string error;
};

std::vector<FullDiskChange> parse_report(const std::string& text) {
  std::vector<FullDiskChange> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    FullDiskChange a;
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

/// A change the full-disk worker makes again and again, and the folders of the files it writes.
struct FullDiskCase {
  const char* name;
  const char* change;  ///< the worker's argument
  std::set<std::string> steps;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

// The worker makes its own small file system (a tmpfs in a mount namespace of its own) and
// changes the dataset with 0, 1, 2, ... pages left free, so that the disk runs full while each
// file of the change (data, deletion, transaction, manifest, the copy of "_latest.manifest") is
// written in turn.
TEST_P(FullDiskTest, RunningOutOfSpaceAtAnyStepLeavesNoFile) {
  platform::testing::TempDir dir;
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  options.stdout_path = dir.path() / "report";
  options.stderr_path = dir.path() / "errors";
  const std::vector<std::string> args = {(dir.path() / "fs").string(), GetParam().change};
  ASSERT_OK_AND_ASSIGN(auto worker,
                       platform::process::spawn(VRELL_FULL_DISK_WORKER_PATH, args, options));
  ASSERT_OK_AND_ASSIGN(const int status, worker.wait());
  const auto read = [&](const char* name) {
    std::ifstream in(dir.path() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  if (status == 77) GTEST_SKIP() << "no small file system can be made here: " << read("errors");
  ASSERT_EQ(status, 0) << read("errors");
  const auto changes = parse_report(read("report"));
  ASSERT_FALSE(changes.empty());
  std::set<std::string> steps_that_failed;
  for (const FullDiskChange& a : changes) {
    SCOPED_TRACE(std::to_string(a.free_pages) + " pages free: " + (a.ok ? "ok" : a.error));
    EXPECT_TRUE(a.leftovers.empty()) << ::testing::PrintToString(a.leftovers);
    if (a.stale_latest) steps_that_failed.insert("_latest.manifest");
    if (a.ok) continue;
    EXPECT_NE(a.error.find("No space left on device"), std::string::npos);
    for (const char* step : {"/data/", "/_deletions/", "/_transactions/", "/_versions/"}) {
      if (a.error.find(step) != std::string::npos) steps_that_failed.insert(step);
    }
  }
  // The disk ran full at every step that writes a file of the change, and each error said which;
  // a refresh of "_latest.manifest" that ran out of space failed no change.
  EXPECT_EQ(steps_that_failed, GetParam().steps);
  EXPECT_TRUE(changes.back().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FullDiskTest,
    ::testing::Values(
        FullDiskCase{
            "Append", "append", {"/data/", "/_transactions/", "/_versions/", "_latest.manifest"}},
        FullDiskCase{"Delete",
                     "delete",
                     {"/_deletions/", "/_transactions/", "/_versions/", "_latest.manifest"}},
        FullDiskCase{
            "MergeInsert",
            "merge-insert",
            {"/data/", "/_deletions/", "/_transactions/", "/_versions/", "_latest.manifest"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::testing
