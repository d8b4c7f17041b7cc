// The external-manifest commit handler over an in-memory store of entries that can fail or lose
// the answers of its calls: commits, races, commits that stop after their commit point and the
// readers that finish them.
#include "vrell_table/io/commit/external_manifest.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/testing/log_capture.hpp"
#include "vrell_table/io/manifest.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell_table::io::commit::external_manifest {
namespace {

using testing::RecordedTable;
using vrell_core::error::ErrorKind;

const ManifestWriter kWriter = manifest::write_manifest_file;

/// Entries in memory with an atomic insertion. Operations named in `fail` fail without effect;
/// those named in `lose` take effect and then report a failure (an answer lost on the way).
class MemoryManifestStore final : public ExternalManifestStore {
 public:
  std::string debug() const override { return "MemoryManifestStore"; }

  Result<std::string> get(std::string_view base, std::uint64_t version) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back("get");
    if (fail_.contains("get")) return std::unexpected(Error::io("get refused"));
    // The key pairs the base with the version, so equal version numbers under different bases
    // don't collide.
    auto it = entries_.find({std::string(base), version});
    if (it == entries_.end()) return std::unexpected(Error::not_found("entry"));
    return it->second;
  }
  Result<std::optional<std::pair<std::uint64_t, std::string>>> get_latest_version(
      std::string_view base) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back("get_latest_version");
    if (fail_.contains("get_latest_version")) return std::unexpected(Error::io("query refused"));
    std::optional<std::pair<std::uint64_t, std::string>> latest;
    // The map is ordered by base and then numerically by version, so the last match for this base
    // is its highest version: with entries 2, 9 and 10 the loop ends on 10. No match leaves the
    // optional empty, which is a success and not an error.
    for (const auto& [key, path] : entries_) {
      if (key.first == base) latest = std::pair{key.second, path};
    }
    return latest;
  }
  Result<void> put_if_not_exists(std::string_view base, std::uint64_t version,
                                 std::string_view path) const override {
    return put("put_if_not_exists", base, version, path, false);
  }
  Result<void> put_if_exists(std::string_view base, std::uint64_t version,
                             std::string_view path) const override {
    return put("put_if_exists", base, version, path, true);
  }

  // Replaces the whole set instead of adding to it, so `fail({})` makes every operation work
  // again.
  void fail(std::set<std::string> names) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(names);
  }
  // Consulted by the two conditional puts alone; naming a read operation here has no effect.
  void lose(std::set<std::string> names) {
    std::lock_guard lock(mutex_);
    lose_ = std::move(names);
  }
  // Looks at the state directly, without recording a call or obeying `fail`, so assertions work
  // while failures are armed and don't disturb the call list.
  std::optional<std::string> entry(const Path& base, std::uint64_t version) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({base.to_string(), version});
    return it == entries_.end() ? std::nullopt : std::optional(it->second);
  }
  // Writes unconditionally and unrecorded, to prepare a state that no commit of the test has
  // produced.
  void set(const Path& base, std::uint64_t version, std::string path) {
    std::lock_guard lock(mutex_);
    entries_[{base.to_string(), version}] = std::move(path);
  }
  // Hands over the recorded names and leaves the list empty, so the next call reports just what
  // happened in between.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  // Shared body of both conditional writes. The single lock spans the check and the write, which
  // is what lets exactly one of several concurrent insertions of a key succeed.
  Result<void> put(const char* name, std::string_view base, std::uint64_t version,
                   std::string_view path, bool must_exist) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    // A refusal comes before the map is touched, so the entry stays as it was; the lost answer
    // further down comes after the write. Swapping the two would erase the difference between the
    // failed and the lost insertion tests.
    if (fail_.contains(name)) return std::unexpected(Error::io(std::string(name) + " refused"));
    const std::pair<std::string, std::uint64_t> key{std::string(base), version};
    // One comparison serves both conditions. For put_if_not_exists `must_exist` is false, so a
    // present key gives true != false and fails; for put_if_exists an absent key gives false !=
    // true and fails.
    if (entries_.contains(key) != must_exist) {
      return std::unexpected(Error::io("the condition of " + std::string(name) + " failed"));
    }
    entries_[key] = std::string(path);
    if (lose_.contains(name)) return std::unexpected(Error::io("connection reset"));
    return {};
  }

  // Mutable, like the entries and the call list, because the overridden interface methods are
  // const yet lock, record and write.
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::string, std::uint64_t>, std::string> entries_;
  mutable std::vector<std::string> calls_;
  std::set<std::string> fail_;
  std::set<std::string> lose_;
};

// The tag is what later tells manifests apart: schema and the single fragment of 10 rows are the
// same for every one built here, so `tag_at` can show whose commit reached a path.
Manifest manifest_of_version(std::uint64_t version, std::string tag) {
  Manifest m =
      Manifest::create(testing::table_schema(), testing::fragments({testing::fragment(0, 10)}));
  m.version = version;
  m.tag = std::move(tag);
  return m;
}

// GoogleTest constructs a new fixture for each test, so entries, objects and armed failures don't
// carry over from one test to the next.
class ExternalCommitTest : public ::testing::Test {
 protected:
  // The log capture is a shared instance that outlives a fixture; draining it here keeps lines of
  // an earlier test out of the counts made by `warnings`.
  ExternalCommitTest() { platform::testing::LogCapture::instance().take(); }

  CommitResult<void> commit(std::uint64_t version, const std::string& tag) {
    Manifest m = manifest_of_version(version, tag);
    return handler_.commit(m, std::nullopt, table_.base, table_.store.inner, kWriter);
  }
  Path at(std::string_view relative) const {
    return table_.base.join(Path::from_text(relative).value());
  }
  // A failed read is recorded as a test failure and yields an empty text, as does a manifest
  // without a tag, so callers can compare the result without checking it first.
  std::string tag_at(const Path& path) {
    auto read = manifest::read_manifest(table_.store, path);
    EXPECT_TRUE(read.has_value()) << platform::testing::describe_result(read);
    return read && read->tag ? *read->tag : "";
  }
  std::vector<std::uint8_t> bytes_at(const Path& path) {
    auto got = table_.store.inner->get(path);
    EXPECT_TRUE(got.has_value());
    if (!got) return {};
    return {got->bytes->data(), got->bytes->data() + got->bytes->size()};
  }
  // Sorted because the tests index into the result: "1.manifest" is a prefix of its staging name
  // "1.manifest-..." and therefore comes first. Items the listing reports as errors are skipped.
  std::vector<std::string> versions_folder() {
    std::vector<std::string> names;
    auto listed = table_.store.inner->list(at("_versions"));
    while (auto item = listed->next()) {
      if (*item) names.push_back((*item)->location.filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Taking the lines empties the capture, including those filtered out by target or level. A
  // second call sees just the warnings logged since the first, so a test that needs them twice
  // must keep the result.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (auto& line : platform::testing::LogCapture::instance().take()) {
      if (line.target == kTarget && line.level == platform::log::Level::kWarn) {
        out.push_back(std::move(line.message));
      }
    }
    return out;
  }

  RecordedTable table_;
  // Declared before the handler, which is initialised from it; members are constructed in
  // declaration order. The test keeps its own pointer to arm failures and inspect entries behind
  // the handler's back.
  std::shared_ptr<MemoryManifestStore> entries_ = std::make_shared<MemoryManifestStore>();
  ExternalManifestCommitHandler handler_{entries_};
};

TEST_F(ExternalCommitTest, ACommitEndsWithAFinalEntryAndTheLatestCopy) {
  EXPECT_EQ(handler_.debug(),
            "ExternalManifestCommitHandler { external_manifest_store: MemoryManifestStore }");
  ASSERT_TRUE(commit(1, "one"));
  const Path final_path = manifest_path(table_.base, 1);
  EXPECT_EQ(entries_->entry(table_.base, 1), final_path.to_string());
  EXPECT_EQ(tag_at(final_path), "one");
  EXPECT_EQ(bytes_at(latest_manifest_path(table_.base)), bytes_at(final_path));
  // The staging file stays and is never taken as a version.
  const auto names = versions_folder();
  // Two names also show that the latest copy lives outside the versions folder.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "1.manifest");
  EXPECT_TRUE(names[1].starts_with("1.manifest-")) << names[1];
  ASSERT_OK_AND_ASSIGN(auto ids,
                       handler_.resolve_latest_version_id(table_.base, table_.store.inner));
  EXPECT_EQ(ids, 1u);
  EXPECT_TRUE(warnings().empty());

  // A finished version resolves with one store request and none of the object store.
  entries_->take_calls();
  // Both records are emptied first, otherwise the calls made by the commit above would count
  // against the resolves.
  table_.recording->clear();
  ASSERT_OK_AND_ASSIGN(auto latest,
                       handler_.resolve_latest_version(table_.base, table_.store.inner));
  ASSERT_OK_AND_ASSIGN(auto one, handler_.resolve_version(table_.base, 1, table_.store.inner));
  EXPECT_EQ(latest, final_path);
  EXPECT_EQ(one, final_path);
  // One name per resolve, in the order they were made: the latest lookup queries, the lookup by
  // version gets.
  EXPECT_EQ(entries_->take_calls(), (std::vector<std::string>{"get_latest_version", "get"}));
  EXPECT_TRUE(table_.recording->calls().empty());
}

TEST_F(ExternalCommitTest, OfRacingCommitsOneWinsAndTheOthersConflict) {
  constexpr int kRacers = 6;
  std::vector<int> outcomes(kRacers);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    // Each thread writes just its own element, so the vector needs no lock; the size is fixed
    // before the threads start. 0 stands for committed, 1 for a conflict and 2 for another
    // failure.
    racers.emplace_back([&, i] {
      auto r = commit(5, "racer " + std::to_string(i));
      outcomes[i] = r ? 0 : r.error().is_conflict() ? 1 : 2;
    });
  }
  // Joining comes before the outcomes are read, which makes the threads' writes visible here.
  for (auto& t : racers) t.join();
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 0), 1);
  // With one winner required above, five conflicts out of six leave no room for an outcome of 2.
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), 1), kRacers - 1);
  const int winner =
      static_cast<int>(std::find(outcomes.begin(), outcomes.end(), 0) - outcomes.begin());
  // The index of the winner is also its number in the tag: outcomes 1, 1, 0, 1, 1, 1 give winner
  // 2, and the final file must carry "racer 2".
  EXPECT_EQ(tag_at(manifest_path(table_.base, 5)), "racer " + std::to_string(winner));
  // The losers delete their staging files; the winner's stays beside the version.
  EXPECT_EQ(versions_folder().size(), 2u);
}

TEST_F(ExternalCommitTest, AnInsertionWhoseAnswerWasLostStillCommits) {
  // The entry is stored before the error is returned, so the commit sees a failure although its
  // own staging path is already entered. Success here requires telling that case from a foreign
  // entry.
  entries_->lose({"put_if_not_exists"});
  ASSERT_TRUE(commit(1, "one"));
  EXPECT_EQ(entries_->entry(table_.base, 1), manifest_path(table_.base, 1).to_string());
  EXPECT_EQ(tag_at(manifest_path(table_.base, 1)), "one");
}

TEST_F(ExternalCommitTest, AFailedInsertionWithoutAnEntryIsAFailureNotAConflict) {
  // Refused before anything is written, so there is no entry of this or another writer to find,
  // and the outcome must not be reported as a lost race.
  entries_->fail({"put_if_not_exists"});
  auto r = commit(1, "one");
  ASSERT_FALSE(r);
  // An assertion and not an expectation, because the next line dereferences the failure that a
  // conflict wouldn't carry.
  ASSERT_FALSE(r.error().is_conflict());
  EXPECT_EQ(r.error().failure_error()->message(), "put_if_not_exists refused");
  EXPECT_EQ(entries_->entry(table_.base, 1), std::nullopt);
  // A read back that fails too leaves the insertion's error as the outcome.
  entries_->fail({"put_if_not_exists", "get"});
  auto again = commit(1, "one");
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().is_conflict());
}

TEST_F(ExternalCommitTest, AFailedCopyIsAWarningAndTheLatestResolveFinishesTheCommit) {
  // The entry is inserted before the copy is attempted, so the commit counts as done and the
  // refused copy surfaces as a warning.
  table_.recording->fail({"copy"});
  ASSERT_TRUE(commit(1, "one"));
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("commit to external store is successful, but could not copy "
                           "manifest to object store, with error: "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("."));
  const auto staged = entries_->entry(table_.base, 1);
  ASSERT_TRUE(staged.has_value());
  // The suffix tells the two kinds of path apart: a staging name continues after ".manifest", so
  // an entry that doesn't end with it hasn't been moved to the final path.
  EXPECT_FALSE(staged->ends_with(".manifest"));
  // The id is answered from the store alone, without finishing the commit.
  table_.recording->clear();
  ASSERT_OK_AND_ASSIGN(auto id,
                       handler_.resolve_latest_version_id(table_.base, table_.store.inner));
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(table_.recording->calls().empty());

  // `clear` above emptied the call record but left the copy failure armed; it is lifted here so
  // that the resolve can finish the commit.
  table_.recording->fail({});
  ASSERT_OK_AND_ASSIGN(auto latest,
                       handler_.resolve_latest_version(table_.base, table_.store.inner));
  const Path final_path = manifest_path(table_.base, 1);
  EXPECT_EQ(latest, final_path);
  EXPECT_EQ(tag_at(final_path), "one");
  EXPECT_EQ(bytes_at(latest_manifest_path(table_.base)), bytes_at(final_path));
  EXPECT_EQ(entries_->entry(table_.base, 1), final_path.to_string());
}

TEST_F(ExternalCommitTest, AFailedEntryUpdateIsAWarningAndResolveVersionFinishesIt) {
  entries_->fail({"put_if_exists"});
  ASSERT_TRUE(commit(1, "one"));
  ASSERT_EQ(warnings().size(), 1u);
  // Version 1 still has an unfinished entry at this point, and that doesn't block the next
  // version.
  ASSERT_TRUE(commit(2, "two"));
  EXPECT_FALSE(entries_->entry(table_.base, 2)->ends_with(".manifest"));
  // Version 2's file is in place already; take it away to see that resolve_version restores it
  // from the staging file without touching "_latest.manifest".
  ASSERT_TRUE(table_.store.inner->delete_object(manifest_path(table_.base, 2)));
  ASSERT_TRUE(table_.store.inner->delete_object(latest_manifest_path(table_.base)));
  entries_->fail({});
  ASSERT_OK_AND_ASSIGN(auto two, handler_.resolve_version(table_.base, 2, table_.store.inner));
  EXPECT_EQ(two, manifest_path(table_.base, 2));
  EXPECT_EQ(tag_at(two), "two");
  EXPECT_EQ(entries_->entry(table_.base, 2), two.to_string());
  // Resolving a version by number restores that version's file and entry alone; the latest copy is
  // rebuilt by the latest resolve, as the test of the failed copy shows.
  EXPECT_TRUE(table_.store.inner->head(latest_manifest_path(table_.base)).error().is_not_found());
}

TEST_F(ExternalCommitTest, AFinishWhoseEntryUpdateFailsStillAnswersTheFinalFile) {
  entries_->fail({"put_if_exists"});
  table_.recording->fail({"copy"});
  ASSERT_TRUE(commit(1, "one"));  // committed, neither copied nor pointed at the final file
  (void)warnings();
  table_.recording->fail({});
  const Path final_path = manifest_path(table_.base, 1);
  // The entry update keeps failing, so the first pass leaves the entry on the staging file and the
  // second pass has to finish again by the other route. That is why each pass yields exactly one
  // warning.
  for (const bool latest : {true, false}) {
    auto got = latest ? handler_.resolve_latest_version(table_.base, table_.store.inner)
                      : handler_.resolve_version(table_.base, 1, table_.store.inner);
    ASSERT_OK(got);
    EXPECT_EQ(*got, final_path);
    EXPECT_EQ(tag_at(final_path), "one");
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "could not point the external manifest store at " + final_path.to_string() +
                            " during load, with error: put_if_exists refused");
  }
  EXPECT_FALSE(entries_->entry(table_.base, 1)->ends_with(".manifest"));
  entries_->fail({});
  // With the update allowed again, one more resolve is enough to move the entry to the final path.
  ASSERT_OK(handler_.resolve_version(table_.base, 1, table_.store.inner));
  EXPECT_EQ(entries_->entry(table_.base, 1), final_path.to_string());
}

TEST_F(ExternalCommitTest, WithoutEntriesTheListingAnswers) {
  auto none = handler_.resolve_latest_version(table_.base, table_.store.inner);
  EXPECT_ERROR_CODE(none, ErrorKind::NotFound);
  EXPECT_ERROR_CODE(handler_.resolve_latest_version_id(table_.base, table_.store.inner),
                    ErrorKind::NotFound);
  // Version 3 written beside the store.
  Manifest m = manifest_of_version(3, "three");
  // Calls the writer directly and bypasses the handler, so the file exists while the entry store
  // stays empty.
  ASSERT_OK(kWriter(*table_.store.inner, m, std::nullopt, manifest_path(table_.base, 3)));
  ASSERT_OK_AND_ASSIGN(auto latest,
                       handler_.resolve_latest_version(table_.base, table_.store.inner));
  EXPECT_EQ(latest, manifest_path(table_.base, 3));
  ASSERT_OK_AND_ASSIGN(auto id,
                       handler_.resolve_latest_version_id(table_.base, table_.store.inner));
  EXPECT_EQ(id, 3u);
}

TEST_F(ExternalCommitTest, AVersionOnlyTheObjectStoreKnowsIsEntered) {
  Manifest m = manifest_of_version(4, "four");
  const Path four = manifest_path(table_.base, 4);
  ASSERT_OK(kWriter(*table_.store.inner, m, std::nullopt, four));
  ASSERT_OK_AND_ASSIGN(auto got, handler_.resolve_version(table_.base, 4, table_.store.inner));
  EXPECT_EQ(got, four);
  // Resolving has a side effect here: the file found in the object store is inserted as an entry.
  EXPECT_EQ(entries_->entry(table_.base, 4), four.to_string());
  EXPECT_TRUE(warnings().empty());

  Manifest n = manifest_of_version(6, "six");
  ASSERT_OK(kWriter(*table_.store.inner, n, std::nullopt, manifest_path(table_.base, 6)));
  // The insertion is a by-product of the lookup, so its refusal costs a warning while the path is
  // still returned.
  entries_->fail({"put_if_not_exists"});
  ASSERT_OK_AND_ASSIGN(auto six, handler_.resolve_version(table_.base, 6, table_.store.inner));
  EXPECT_EQ(six, manifest_path(table_.base, 6));
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "could up update external manifest store during load, with error: "
                            "put_if_not_exists refused"}));
}

// ---- Errors of the resolve operations ---------------------------------------------------------

struct ResolveCase {
  const char* name;
  std::set<std::string> store_fails;  ///< external store operations that fail
  std::vector<std::string> os_fails;  ///< object-store operations that fail
  std::optional<std::string> entry;   ///< the entry of version 1, relative to the base
  // Needs `entry` to be set, since the test dereferences it to find where to write.
  bool staged = false;                ///< a manifest is written at the entry's path
  bool latest = false;                ///< resolve_latest_version, else resolve_version(1)
  ErrorKind kind;
  // Compared as a prefix, so a case needn't spell out details that follow in the message.
  std::string message;  ///< "{final}" stands for version 1's final path
};

class ResolveErrorTest : public ExternalCommitTest,
                         public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveErrorTest, ReturnsTheFailure) {
  const auto& c = GetParam();
  if (c.entry) entries_->set(table_.base, 1, at(*c.entry).to_string());
  if (c.staged) {
    Manifest m = manifest_of_version(1, "staged");
    ASSERT_OK(kWriter(*table_.store.inner, m, std::nullopt, at(*c.entry)));
  }
  // Failures are armed after the entry and the staged file are prepared, so they can hit the
  // resolve but not the setup.
  entries_->fail(c.store_fails);
  table_.recording->fail(c.os_fails);
  auto r = c.latest ? handler_.resolve_latest_version(table_.base, table_.store.inner)
                    : handler_.resolve_version(table_.base, 1, table_.store.inner);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  std::string expected = c.message;
  // The placeholder is 7 characters long, which is the count replaced. The local `at` hides the
  // fixture's method of that name inside this statement.
  if (auto at = expected.find("{final}"); at != std::string::npos) {
    expected.replace(at, 7, manifest_path(table_.base, 1).to_string());
  }
  EXPECT_TRUE(r.error().message().starts_with(expected)) << r.error().message();
}

// The first four cases have no entry, the last two point at a staging path. A missing file with no
// entry is NotFound, whereas an entry whose staged file is missing is an IO error. The lambda
// turns each name into part of the test name, so names must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveErrorTest,
    ::testing::Values(
        ResolveCase{"AbsentEverywhere", {}, {}, {}, false, false, ErrorKind::NotFound, "{final}"},
        ResolveCase{"StoreGetFails", {"get"}, {}, {}, false, false, ErrorKind::IO, "get refused"},
        ResolveCase{"StoreQueryFails",
                    {"get_latest_version"},
                    {},
                    {},
                    false,
                    true,
                    ErrorKind::IO,
                    "query refused"},
        ResolveCase{"ExistenceCheckFails", {}, {"head"}, {}, false, false, ErrorKind::IO, ""},
        ResolveCase{
            "StagedFileMissing", {}, {}, "_versions/1.manifest-x", false, false, ErrorKind::IO, ""},
        ResolveCase{"FinishingRenameFails",
                    {},
                    {"rename"},
                    "_versions/1.manifest-x",
                    true,
                    true,
                    ErrorKind::IO,
                    "Generic Recording error: injected failure"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_table::io::commit::external_manifest
