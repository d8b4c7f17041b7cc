// Cleanup of old versions: the table of rules for listed files, versions removed by version and
// cut-off, file ages, index directories, damaged manifests and refused cut-offs.

#include "vrell/dataset/cleanup/cleanup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/cleanup/journal.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/io/commit/version_claim.hpp"
#include "vrell/tests/failing_store.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_io/client/local_fs.hpp"

namespace vrell::testing {
namespace {

namespace fs = std::filesystem;
using dataset::Dataset;
using dataset::cleanup::CleanupInspection;
using dataset::cleanup::CleanupStats;
using dataset::cleanup::CleanupTask;
using std::chrono::hours;
using std::chrono::seconds;

constexpr seconds kDay{86'400};
// Three index ids, one for each state a rule can meet: listed by a version in use, listed by an
// old version, and listed by no version.
constexpr const char* kRefIndex = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kOldIndex = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr const char* kNewIndex = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// ---- The rules, on paths alone -----------------------------------------------------------------

struct RuleCase {
  const char* name;
  std::string rel;  ///< below the base, or absolute when it starts with "/"
  // Handed to the decision as it is: true stands for a file young enough to belong to a write
  // still running.
  bool in_progress;
  bool deleted;
};

class CleanupRule : public ::testing::TestWithParam<RuleCase> {};

// Checks the decision alone, without a store: the dataset has just a base and a version, and the
// inspection that a run would collect from the manifests is filled in by hand.
TEST_P(CleanupRule, DecidesTheListedPath) {
  const RuleCase& c = GetParam();
  Dataset ds;
  ds.base = Path::parse("root/ds").value();
  dataset::Manifest handle;
  // Version 5 lies between the listed versions 3 and 6, so the staging cases can use a number
  // below the handle (2), a listed one above it (6) and an unlisted one above it (7).
  handle.version = 5;
  ds.manifest = std::make_shared<const dataset::Manifest>(std::move(handle));
  CleanupInspection inspection;
  // The sets are given by position: data, deletion, transaction, index. Index entries are bare
  // ids, the other three are paths relative to the base.
  inspection.referenced_files = {
      {"data/ref.vrell"}, {"_deletions/1-2-3.arrow"}, {"_transactions/ref.txn"}, {kRefIndex}};
  inspection.verified_files = {
      {"data/old.vrell"}, {"_deletions/4-5-6.bin"}, {"_transactions/old.txn"}, {kOldIndex}};
  inspection.listed_versions = {3, 5, 6};
  // Cut-off and current time stay at their defaults, since the age of the file enters through
  // c.in_progress below.
  const CleanupTask task(ds, {}, false, {});
  // A leading "/" keeps the path out of the dataset's base, which the OutsideTheBase case needs;
  // every other path is joined to the base.
  const Path path = c.rel.starts_with("/") ? Path::parse(c.rel).value()
                                           : ds.base.join(Path::parse(c.rel).value());
  const auto decided = task.path_if_not_referenced(path, c.in_progress, inspection);
  EXPECT_EQ(decided.has_value(), c.deleted);
  // A path chosen for deletion comes back whole, base included, as it was listed.
  if (decided) { EXPECT_EQ(*decided, path); }
}

// String copies of the ids, because the table below joins them to literals with "+", which two
// plain character pointers do not allow.
const std::string kRef = kRefIndex;
const std::string kOld = kOldIndex;
// Two different ids for the staging names: "N.manifest-A" has one, and the copy left by a
// finishing reader, "N.manifest-A-B", has both.
const std::string kUuidA = "0b8f7c6e-2d1a-4e5b-9c3d-7a6f5e4d3c2b";
const std::string kUuidB = "1c9e8d7f-3e2b-4f6c-8d4e-8b7a6f5e4d3c";
// The pattern in each folder: a referenced file stays even when old, a file of an old version goes
// even when young, and an unknown file goes once it is no longer in progress. An extension counts
// just in its own folder, so "data/x.txn" stays. An old staging copy goes if its version is listed
// or below the handle: 6 and 2 go, 7 stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, CleanupRule,
    ::testing::Values(
        RuleCase{"TmpManifestYoung", "_versions/.tmp_3.manifest_x", true, false},
        RuleCase{"TmpManifestOld", "_versions/.tmp_3.manifest_x", false, true},
        RuleCase{"IndexInUse", "_indices/" + kRef + "/index.idx", false, false},
        RuleCase{"IndexOfOldVersionYoung", "_indices/" + kOld + "/index.idx", true, true},
        RuleCase{"IndexUnknownYoung", "_indices/" + std::string(kNewIndex) + "/a", true, false},
        RuleCase{"IndexUnknownOld", "_indices/" + std::string(kNewIndex) + "/a", false, true},
        RuleCase{"IndicesWithoutDirectory", "_indices", false, false},
        RuleCase{"DeletionInUse", "_deletions/1-2-3.arrow", false, false},
        RuleCase{"DeletionOfOldVersionYoung", "_deletions/4-5-6.bin", true, true},
        RuleCase{"DeletionUnknownYoung", "_deletions/7-8-9.arrow", true, false},
        RuleCase{"DeletionUnknownOld", "_deletions/7-8-9.bin", false, true},
        RuleCase{"DeletionExtensionElsewhere", "data/x.arrow", false, false},
        RuleCase{"TransactionInUse", "_transactions/ref.txn", false, false},
        RuleCase{"TransactionOfOldVersionYoung", "_transactions/old.txn", true, true},
        RuleCase{"TransactionUnknownYoung", "_transactions/new.txn", true, false},
        RuleCase{"TransactionUnknownOld", "_transactions/new.txn", false, true},
        RuleCase{"TransactionExtensionElsewhere", "data/x.txn", false, false},
        RuleCase{"ClaimMarkYoung", "_transactions/1-new.txn.unlocked", true, false},
        RuleCase{"ClaimMarkOld", "_transactions/1-new.txn.unlocked", false, true},
        RuleCase{"ClaimMarkExtensionElsewhere", "data/x.unlocked", false, false},
        RuleCase{"DataInUse", "data/ref.vrell", false, false},
        RuleCase{"DataOfOldVersionYoung", "data/old.vrell", true, true},
        RuleCase{"DataUnknownYoung", "data/new.vrell", true, false},
        RuleCase{"DataUnknownOld", "data/new.vrell", false, true},
        RuleCase{"DataExtensionElsewhere", "_versions/x.vrell", false, false},
        RuleCase{"OutsideTheBase", "/elsewhere/data/new.vrell", false, false},
        RuleCase{"Manifest", "_versions/1.manifest", false, false},
        RuleCase{"LatestManifest", "_latest.manifest", false, false},
        RuleCase{"OtherFile", "notes.txt", false, false},
        // Staging copies: the handle is at version 5; versions 3, 5 and 6 are listed.
        RuleCase{"StagingOfAFinishedCommitOld", "_versions/6.manifest-" + kUuidA, false, true},
        RuleCase{"StagingOfAFinishedCommitYoung", "_versions/6.manifest-" + kUuidA, true, false},
        RuleCase{"StagingBelowTheHandleOld", "_versions/2.manifest-" + kUuidA, false, true},
        RuleCase{"StagingOfAnUnfinishedCommit", "_versions/7.manifest-" + kUuidA, false, false},
        RuleCase{"StagingOfAFinishingReader", "_versions/3.manifest-" + kUuidA + "-" + kUuidB,
                 false, true},
        RuleCase{"StagingLikeNameWithoutUuid", "_versions/3.manifest-backup", false, false},
        RuleCase{"OtherFileInVersions", "_versions/99.oldmanifest", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Datasets on the local file system ---------------------------------------------------------

/// Sizes of every file below `root`, by path relative to it (temporary files included).
std::map<std::string, std::uint64_t> files_below(const fs::path& root) {
  std::map<std::string, std::uint64_t> out;
  // The iterator throws if the root does not exist, so callers must pass a folder that is there,
  // even if it is empty.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders are left out, so a folder that a cleanup empties but leaves in place shows up as no
    // entry at all.
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), root).string()] = entry.file_size();
    }
  }
  return out;
}

// The helpers use ASSERT macros, which return from the helper alone. Callers wrap them in
// ASSERT_NO_FATAL_FAILURE so that a failed setup also ends the test.
class CleanupDataset : public LocalDatasetTest {
 protected:
  /// Versions 1 (rows 0-9), 2 (append 10-19), 3 (delete a < 5), 4 (overwrite with 100-109).
  void four_versions() {
    write(0, 10, dataset::write::WriteMode::Create);
    write(10, 10, dataset::write::WriteMode::Append);
    Dataset latest = open();
    // Deleting part of the rows adds a deletion file and keeps the data file of version 1, so
    // versions 1 to 3 together hold two data files and one deletion file.
    ASSERT_OK(latest.delete_rows("a < 5"));
    // The overwrite shares no data file with the versions before it. That makes everything the
    // first three versions name removable once they go.
    write(100, 10, dataset::write::WriteMode::Overwrite);
  }
  /// Every version from `from` on opens and reads its rows.
  void expect_whole_from(const Dataset& ds, std::uint64_t from) const {
    // The upper end comes from the store, not from the handle: a handle at version 2 still has
    // versions 3 and 4 checked.
    ASSERT_OK_AND_ASSIGN(const std::uint64_t latest, ds.latest_version_id());
    for (std::uint64_t v = from; v <= latest; ++v) {
      ASSERT_OK_AND_ASSIGN(const Dataset at, ds.checkout_version(v));
      const auto rows = try_rows(at, "a");
      // An EXPECT, so the loop goes on and reports each version whose rows cannot be read, not
      // just the first.
      EXPECT_TRUE(rows.has_value())
          << "version " << v << ": " << platform::testing::describe_result(rows);
    }
  }
};

TEST_F(CleanupDataset, OlderThanZeroRemovesEveryVersionBeforeTheHandlesAndTheirOnlyFiles) {
  ASSERT_NO_FATAL_FAILURE(four_versions());
  const Dataset latest = open();
  // What the cleanup removed is found by comparing this listing with the one after the run,
  // independently of the statistics the run reports.
  const auto before = files_below(root());
  ASSERT_OK_AND_ASSIGN(const CleanupStats stats, latest.cleanup_old_versions(seconds(0), {}));
  const auto after = files_below(root());

  EXPECT_EQ(stats.versions_removed, 3u);
  std::uint64_t gone_bytes = 0;
  std::map<std::string, int> gone_by_folder;
  for (const auto& [path, size] : before) {
    if (after.contains(path)) continue;
    gone_bytes += size;
    // Counts by the first part of the path: "_versions/1.manifest" is counted under "_versions".
    ++gone_by_folder[fs::path(path).begin()->string()];
  }
  // The reported bytes cover all removed files, manifests and transactions included, not just
  // data.
  EXPECT_EQ(stats.bytes_removed, gone_bytes);
  // Two data files, one deletion file, three transactions and three manifests were old.
  const std::map<std::string, int> expected = {
      {"_deletions", 1}, {"_transactions", 3}, {"_versions", 3}, {"data", 2}};
  EXPECT_EQ(gone_by_folder, expected);
  EXPECT_TRUE(after.contains("_latest.manifest"));
  EXPECT_TRUE(after.contains("_versions/4.manifest"));
  for (const std::uint64_t v : {1, 2, 3}) EXPECT_FALSE(latest.checkout_version(v).has_value());
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows.size(), 10u);

  // A second run finds nothing more.
  ASSERT_OK_AND_ASSIGN(const CleanupStats again, latest.cleanup_old_versions(seconds(0), {}));
  // Default statistics mean no version and no byte removed; this also shows that the first run
  // left no journal for the second one to finish.
  EXPECT_EQ(again, CleanupStats{});
}

TEST_F(CleanupDataset, VersionsFromTheHandlesOnStayAndSharedFilesWithThem) {
  ASSERT_NO_FATAL_FAILURE(four_versions());
  ASSERT_OK_AND_ASSIGN(const Dataset second, open().checkout_version(2));
  // Version 3 is older than the cut-off as well, but it comes after the handle's version 2, and a
  // cleanup removes just versions before its handle.
  ASSERT_OK_AND_ASSIGN(const CleanupStats stats, second.cleanup_old_versions(seconds(0), {}));
  EXPECT_EQ(stats.versions_removed, 1u);
  ASSERT_NO_FATAL_FAILURE(expect_whole_from(second, 2));
  // Version 2 still uses version 1's data file: only the manifest and transaction went.
  EXPECT_EQ(files_below(root() / "data").size(), 3u);
}

TEST_F(CleanupDataset, RecentVersionsStayUnderASevenDayAge) {
  ASSERT_NO_FATAL_FAILURE(four_versions());
  const Dataset latest = open();
  const auto before = files_below(root());
  ASSERT_OK_AND_ASSIGN(const CleanupStats stats,
                       latest.cleanup_old_versions(dataset::cleanup::kUnverifiedAge, {}));
  EXPECT_EQ(stats, CleanupStats{});
  // Equality works in both directions: no file is gone, and none was added, so a run with nothing
  // to delete leaves no journal behind.
  EXPECT_EQ(files_below(root()), before);
  ASSERT_NO_FATAL_FAILURE(expect_whole_from(latest, 1));
}

TEST_F(CleanupDataset, AManifestCommittedExactlyAtTheCutOffIsInUse) {
  write(0, 10, dataset::write::WriteMode::Create);
  write(10, 10, dataset::write::WriteMode::Append);
  const Dataset latest = open();
  ASSERT_OK_AND_ASSIGN(const Dataset first, latest.checkout_version(1));
  // The manifest keeps its commit time as a count of nanoseconds. Using that exact value, not a
  // clock reading, puts the cut-off right on the boundary.
  const auto committed =
      std::chrono::nanoseconds(static_cast<std::int64_t>(first.manifest->timestamp_nanos));
  const auto now = vrell_core::utils::temporal::utc_now();
  const dataset::cleanup::UtcDateTime at(committed);

  // Just the inspection step is called, so the same version 1 can be judged twice. With commit
  // time T, a cut-off of T keeps it and a cut-off of T + 1 ns makes it old: the comparison is
  // strict.
  ASSERT_OK_AND_ASSIGN(auto inspection, CleanupTask(latest, at, false, now).process_manifests());
  EXPECT_TRUE(inspection.old_manifests.empty());
  ASSERT_OK_AND_ASSIGN(
      inspection,
      CleanupTask(latest, at + std::chrono::nanoseconds(1), false, now).process_manifests());
  // Version 2 is the handle's own and does not appear, although this cut-off may lie close to its
  // commit time too.
  ASSERT_EQ(inspection.old_manifests.size(), 1u);
  EXPECT_EQ(inspection.old_manifests[0].filename(), "1.manifest");
}

/// The files below `root` that version `ds` names (its manifest, data and transaction files,
/// "_latest.manifest"), with their sizes.
std::map<std::string, std::uint64_t> files_of(const Dataset& ds, const fs::path& root) {
  // The transaction file is optional in a manifest and is read here without a check, so the
  // version passed in must have one.
  std::vector<std::string> named = {"_latest.manifest",
                                    "_versions/" + std::to_string(ds.manifest->version) + ".manifest",
                                    "_transactions/" + *ds.manifest->transaction_file};
  // Fragment files are named relative to "data/". Deletion files are not collected, so this fits
  // versions without any, such as the overwrite in four_versions().
  for (const auto& f : *ds.manifest->fragments) {
    for (const auto& file : f.files) named.push_back("data/" + file.path);
  }
  std::map<std::string, std::uint64_t> out;
  // The size lookup throws if a named file is missing, so a version that lost one of its files
  // fails the test here.
  for (const auto& rel : named) out[rel] = fs::file_size(root / rel);
  return out;
}

std::uint64_t total(const std::map<std::string, std::uint64_t>& files) {
  std::uint64_t bytes = 0;
  for (const auto& [path, size] : files) bytes += size;
  return bytes;
}

// A cleanup that ends between its two steps (the old manifests deleted, none of the files only
// they named yet: killed, or failing as here) leaves those files to the next cleanup, which
// deletes them although no manifest names them any more and they are younger than 7 days.
TEST_F(CleanupDataset, TheNextCleanupFinishesOneThatEndedBetweenItsSteps) {
  ASSERT_NO_FATAL_FAILURE(four_versions());
  const Dataset latest = open();
  Dataset failing = latest;
  // Copies the store object and changes the copy, so that "latest" keeps a working store for the
  // second cleanup.
  auto store = *latest.object_store;
  store.inner = std::make_shared<FailingStore>(
      latest.object_store->inner, [](std::string_view operation, const Path& path) {
        // Deleting manifests works and every other delete fails. The run therefore gets through
        // its first step and stops in the second, and its journal, which is not a manifest either,
        // stays too.
        return operation == "delete" && !path.to_string().ends_with(".manifest");
      });
  failing.object_store = std::make_shared<const vrell_io::object_store::ObjectStore>(store);
  ASSERT_FALSE(failing.cleanup_old_versions(seconds(0), {}).has_value());
  for (const std::uint64_t v : {1, 2, 3}) EXPECT_FALSE(latest.checkout_version(v).has_value());
  const auto left = files_below(root());
  // The folder is checked first because files_below throws on a missing one; "&&" then skips the
  // call and the message is printed instead.
  EXPECT_TRUE(fs::exists(root() / "_cleanups") && files_below(root() / "_cleanups").size() == 1u)
      << "no journal of what it chose";

  ASSERT_OK_AND_ASSIGN(const CleanupStats stats, latest.cleanup_old_versions(seconds(0), {}));
  // The three manifests went in the failed run, so this run has files to remove but no version to
  // count.
  EXPECT_EQ(stats.versions_removed, 0u);
  const auto after = files_below(root());
  EXPECT_EQ(after, files_of(latest, root()));  // what a cleanup that finished leaves
  // The journal's own size is part of the sum: it is in "left" and no longer in "after".
  EXPECT_EQ(stats.bytes_removed, total(left) - total(after));
  // Two data files, one deletion file and three transactions were left to it, and its journal.
  std::map<std::string, int> gone_by_folder;
  for (const auto& [path, size] : left) {
    if (!after.contains(path)) ++gone_by_folder[fs::path(path).begin()->string()];
  }
  const std::map<std::string, int> expected = {
      {"_cleanups", 1}, {"_deletions", 1}, {"_transactions", 3}, {"data", 2}};
  EXPECT_EQ(gone_by_folder, expected);
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows.size(), 10u);
}

// A cleanup that cannot record what it chose deletes nothing: no version, no file.
TEST(CleanupJournalWrite, AJournalThatCannotBeWrittenEndsTheRunBeforeAnythingIsDeleted) {
  DatasetMaker maker;
  // Three versions, so that a cleanup with the cut-off at the present would have versions 1 and 2
  // to remove.
  for (std::uint64_t v = 1; v <= 3; ++v) maker.commit({maker.fragment(v, {4})});
  Dataset latest = maker.open();
  auto store = *latest.object_store;
  store.inner = std::make_shared<FailingStore>(
      latest.object_store->inner, [](std::string_view operation, const Path& path) {
        // Fails just the write of a journal. Other writes and all deletes would succeed, so an
        // unchanged store shows that the run stopped by itself.
        return operation == "put" && path.to_string().find("/_cleanups/") != std::string::npos;
      });
  latest.object_store = std::make_shared<const vrell_io::object_store::ObjectStore>(store);
  std::size_t objects = 0;
  // Lists the whole memory store below the failing wrapper. The loop ends when next() returns no
  // item, and the items themselves are only counted.
  for (auto listing = maker.memory()->list(std::nullopt); auto item = listing->next();) ++objects;

  const auto refused = latest.cleanup_old_versions(seconds(0), {});
  ASSERT_FALSE(refused.has_value());
  // The message names the journal's path, which starts with "t", the base of the maker's dataset.
  EXPECT_TRUE(refused.error().message().starts_with("writing t/_cleanups/"))
      << refused.error().to_string();
  std::size_t after = 0;
  for (auto listing = maker.memory()->list(std::nullopt); auto item = listing->next();) ++after;
  EXPECT_EQ(after, objects);
  for (const std::uint64_t v : {1, 2}) EXPECT_OK(latest.checkout_version(v));
}

// What a journal names is checked again against the versions in use: a file one of them names
// stays; a young file no version names goes only because a journal chose it.
TEST_F(CleanupDataset, AJournalDeletesNoFileAVersionInUseNames) {
  write(0, 10, dataset::write::WriteMode::Create);
  const Dataset latest = open();
  // The data file the current version reads. Putting it into the journal as well sets the two
  // sources against each other, and the manifest has to win.
  const std::string own = "data/" + latest.manifest->fragments->front().files.front().path;
  // Both files have the same age and size and no manifest names either, so the journal entry is
  // the one thing that can decide between them.
  ASSERT_TRUE(make_file(root() / "data/chosen.vrell", hours(1), 100));
  ASSERT_TRUE(make_file(root() / "data/young.vrell", hours(1), 100));
  dataset::cleanup::ReferencedFiles chosen;
  chosen.data_paths = {own, "data/chosen.vrell"};
  ASSERT_OK_AND_ASSIGN(const Path journal,
                       dataset::cleanup::write_journal(*latest.object_store, latest.base, chosen));
  // Measured before the run, because the cleanup deletes the journal once it has finished it.
  const auto journal_bytes = fs::file_size(vrell_io::client::LocalFileSystem::file_path(journal));

  ASSERT_OK_AND_ASSIGN(const CleanupStats stats, latest.cleanup_old_versions(seconds(0), {}));
  // The 100 bytes of the chosen file plus the journal: the file in use adds nothing, and neither
  // does the young one.
  EXPECT_EQ(stats.bytes_removed, 100u + journal_bytes);
  EXPECT_TRUE(fs::exists(root() / own));
  EXPECT_FALSE(fs::exists(root() / "data/chosen.vrell"));
  EXPECT_TRUE(fs::exists(root() / "data/young.vrell"));
  EXPECT_TRUE(files_below(root() / "_cleanups").empty());  // the journal is finished
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(latest, "a"));
  EXPECT_EQ(rows.size(), 10u);
}

TEST_F(CleanupDataset, IndexDirectoriesGoWithTheLastVersionListingThem) {
  // The maker has its own local dataset, so paths are taken from maker.base() and not from the
  // fixture's root().
  DatasetMaker maker(Backend::kLocal);
  const Fragment f0 = maker.fragment(0, {5});
  auto index_of = [](const char* id) {
    vrell_table::format::index::Index index;
    // The parsed id is used without a check, so the text passed in has to be a valid UUID.
    index.uuid = *vrell_table::format::uuid::Uuid::parse(id);
    index.fields = {0};
    index.name = "a_idx";
    index.dataset_version = 1;
    return index;
  };
  // Both versions hold the same fragment and differ just in the index they list, so whatever goes
  // with version 1 goes because of the index.
  maker.commit({f0}, std::vector{index_of(kOldIndex)});
  maker.commit({f0}, std::vector{index_of(kRefIndex)});
  const fs::path indices = vrell_io::client::LocalFileSystem::file_path(maker.base()) / "_indices";
  for (const char* id : {kOldIndex, kRefIndex, kNewIndex}) {
    // The commits above record index entries in the manifests; the index files themselves are made
    // here. At one hour old, none could go because of its age.
    ASSERT_TRUE(make_file(indices / id / "page_data.vrell", hours(1)));
    ASSERT_TRUE(make_file(indices / id / "page_lookup.vrell", hours(1)));
  }
  const Dataset latest = maker.open();
  ASSERT_OK_AND_ASSIGN(const CleanupStats stats, latest.cleanup_old_versions(seconds(0), {}));
  EXPECT_EQ(stats.versions_removed, 1u);
  // These files are as young as those of the unknown index. They go because a removed version
  // listed their index, which proves they belong to no running write.
  EXPECT_FALSE(fs::exists(indices / kOldIndex / "page_data.vrell"));
  EXPECT_FALSE(fs::exists(indices / kOldIndex / "page_lookup.vrell"));
  EXPECT_EQ(files_below(indices / kRefIndex).size(), 2u);
  EXPECT_EQ(files_below(indices / kNewIndex).size(), 2u);  // unknown, but young
}

TEST_F(CleanupDataset, ACommitPreparedBeforeACleanupConflictsInsteadOfFillingItsHole) {
  write(0, 10, dataset::write::WriteMode::Create);
  const Dataset first = open();  // a writer that opened version 1 and commits late
  write(10, 10, dataset::write::WriteMode::Append);
  write(20, 10, dataset::write::WriteMode::Append);
  ASSERT_OK(open().cleanup_old_versions(seconds(0), {}));  // versions 1 and 2 go
  auto batch = abc_batch(30, 10);
  // The late writer stores its data files after the cleanup ran, still through the handle it
  // opened on version 1.
  ASSERT_OK_AND_ASSIGN(auto fragments, dataset::write::write_fragments_internal(
                                           first.object_store, first.base, first.manifest->schema,
                                           stream_of({batch}, batch->schema()), {}));
  // The 1 is the version the transaction was prepared on. The next number after it, 2, is free
  // again because the cleanup removed that manifest.
  const auto t = dataset::transaction::Transaction::create(
      1, dataset::transaction::operation::Append{std::move(fragments)}, std::nullopt);
  // Taking number 2 would put the new rows below version 3, where the newest version does not show
  // them. The commit has to report a conflict instead of a success.
  EXPECT_ERROR_CODE(vrell::io::commit::commit_transaction(first, *first.object_store,
                                                          *first.commit_handler, t, {}),
                    vrell_core::error::ErrorKind::CommitConflict);
  EXPECT_FALSE(fs::exists(root() / "_versions/2.manifest"));
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(open(), "a"));
  // Rows 0 to 29 from the three writes; the ten rows of the refused commit are not among them.
  EXPECT_EQ(rows.size(), 30u);
}

// Every commit of an external-store table, and a refresh of "_latest.manifest" that failed,
// leave a staging copy beside the manifests: once old and no longer needed, a cleanup removes it.
TEST_F(CleanupDataset, RemovesOldStagingCopiesNoCommitNeeds) {
  write(0, 10, dataset::write::WriteMode::Create);
  write(10, 10, dataset::write::WriteMode::Append);
  const fs::path versions = root() / "_versions";
  const std::string uuid = "0b8f7c6e-2d1a-4e5b-9c3d-7a6f5e4d3c2b";
  // The handle will be at version 2, the newest one. Eight days is past the seven-day limit for
  // files no manifest names, so for the old files below the name and number decide.
  ASSERT_TRUE(make_file(versions / ("1.manifest-" + uuid), 8 * kDay));  // below the handle
  ASSERT_TRUE(make_file(versions / ("2.manifest-" + uuid), 8 * kDay));  // its manifest is in place
  ASSERT_TRUE(make_file(versions / ("2.manifest-" + uuid + "-" + uuid), hours(1)));  // young
  ASSERT_TRUE(make_file(versions / ("3.manifest-" + uuid), 8 * kDay));  // a commit not finished
  ASSERT_TRUE(make_file(versions / "2.manifest-notes", 8 * kDay));       // not a staging copy
  ASSERT_OK(open().cleanup_old_versions(seconds(0), {}));
  EXPECT_FALSE(fs::exists(versions / ("1.manifest-" + uuid)));
  EXPECT_FALSE(fs::exists(versions / ("2.manifest-" + uuid)));
  EXPECT_TRUE(fs::exists(versions / ("2.manifest-" + uuid + "-" + uuid)));
  // Version 3 is above the handle and has no manifest, so this copy may be the one its commit
  // still has to put in place. Its age does not matter.
  EXPECT_TRUE(fs::exists(versions / ("3.manifest-" + uuid)));
  EXPECT_TRUE(fs::exists(versions / "2.manifest-notes"));
  EXPECT_TRUE(fs::exists(versions / "2.manifest"));
}

struct InFlightCase {
  const char* name;
  Backend backend;
  bool live;          ///< the claim's writer still runs (it holds the claim), else it is gone
  seconds later;      ///< how long after the claim was written the cleanup runs
  bool delete_unverified;
  // The claim is on version 1, so 1 means that the claim held and versions 2 and 3 stayed, while 3
  // means it did not and everything before the handle's version 4 went.
  std::uint64_t versions_removed;
  // Last and with a default, so that the cases that do not need it can leave it out.
  bool lock_fails = false;  ///< the live writer could not take its claim's lock
};

// Takes the place of ClaimLock::take and reports that no lock was had. The signature must stay the
// same as that function's, because one of the two is picked by a conditional expression.
std::optional<vrell::io::commit::ClaimLock> refuse_lock(const std::filesystem::path&) {
  return std::nullopt;
}

class CommitInFlight : public ::testing::TestWithParam<InFlightCase> {};

// A commit prepared on version 1 may still read versions 2 and 3, or be about to claim one of
// their numbers: while its claim holds they stay. On the local file system the claim holds while
// its writer lives, whatever its age; elsewhere for a bounded time after it was written.
TEST_P(CommitInFlight, KeepsTheVersionsAfterItsReadVersionWhileItsClaimHolds) {
  const InFlightCase& c = GetParam();
  DatasetMaker maker(c.backend);
  std::vector<Fragment> fragments;
  // The list grows, so version v holds v fragments of 10 rows and shares all but the last with the
  // version before. A data file deleted by mistake would break several versions at once.
  for (std::uint64_t v = 1; v <= 4; ++v) {
    fragments.push_back(maker.fragment(v, {10}));
    maker.commit(fragments);
  }
  // Declared outside the branch so that the claim is still held when the cleanup runs below.
  std::optional<vrell::io::commit::VersionClaim> claim;
  if (c.live) {
    auto taken = vrell::io::commit::VersionClaim::take(
        *maker.store(), maker.base(), 1,
        c.lock_fails ? &refuse_lock : &vrell::io::commit::ClaimLock::take);
    ASSERT_OK(taken);
    claim.emplace(std::move(*taken));
  } else {
    // What a killed writer leaves: the file, and no lock on it.
    const auto t = dataset::transaction::Transaction::create(
        1, dataset::transaction::operation::Append{}, std::nullopt);
    ASSERT_OK(vrell::io::commit::write_transaction_file(*maker.store(), maker.base(), t));
  }
  const Dataset latest = maker.open();
  // The same moment is used as cut-off and as current time, so the claim looks "later" seconds old
  // without any waiting. With eight days, for example, the files just written count as eight days
  // old.
  const auto at = vrell_core::utils::temporal::utc_now() + c.later;
  ASSERT_OK_AND_ASSIGN(const CleanupStats stats,
                       CleanupTask(latest, at, c.delete_unverified, at).run());
  EXPECT_EQ(stats.versions_removed, c.versions_removed);
  // Starts at the oldest version that should be left: with one removed, versions 2, 3 and 4 must
  // read 20, 30 and 40 rows.
  for (std::uint64_t v = 1 + c.versions_removed; v <= 4; ++v) {
    ASSERT_OK_AND_ASSIGN(const Dataset version, latest.checkout_version(v));
    ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(version, "a"));
    EXPECT_EQ(rows.size(), 10u * v) << "version " << v;
  }
}

// One second is enough on this side, since time spent by the test just makes the claim older. The
// cases within the lifetime stop five seconds short to leave room for that time.
constexpr seconds kPastTheLifetime = vrell::io::commit::kClaimLifetime + seconds(1);

// A locked local claim holds past kClaimLifetime, but no longer at eight days. Without a lock, or
// in memory, age alone decides. Asking to delete unverified files sets the claim aside even when
// its writer is alive.
INSTANTIATE_TEST_SUITE_P(
    Claims, CommitInFlight,
    ::testing::Values(
        InFlightCase{"LocalLiveWriter", Backend::kLocal, true, seconds(0), false, 1},
        InFlightCase{"LocalLiveWriterPastTheLifetime", Backend::kLocal, true, kPastTheLifetime,
                     false, 1},
        InFlightCase{"LocalWriterGone", Backend::kLocal, false, seconds(0), false, 3},
        // A writer that could not take its lock trusts its claim by its age: so does a cleanup.
        InFlightCase{"LocalWriterWithoutItsLock", Backend::kLocal, true, seconds(0), false, 1,
                     true},
        InFlightCase{"LocalWriterWithoutItsLockWithinTheLifetime", Backend::kLocal, true,
                     vrell::io::commit::kClaimLifetime - seconds(5), false, 1, true},
        InFlightCase{"LocalWriterWithoutItsLockPastTheLifetime", Backend::kLocal, true,
                     kPastTheLifetime, false, 3, true},
        InFlightCase{"ElsewhereYoung", Backend::kMemory, true, seconds(0), false, 1},
        InFlightCase{"ElsewhereWithinTheLifetime", Backend::kMemory, false,
                     vrell::io::commit::kClaimLifetime - seconds(5), false, 1},
        InFlightCase{"ElsewherePastTheLifetime", Backend::kMemory, true, kPastTheLifetime, false,
                     3},
        InFlightCase{"OlderThanAWeek", Backend::kLocal, true, 8 * kDay, false, 3},
        InFlightCase{"UnverifiedDeleted", Backend::kLocal, true, seconds(0), true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files that no manifest references, by age
// ---------------------------------------------------

struct AgeCase {
  const char* name;
  // The cut-off is this long before the run. A file changed after the cut-off stays, even when
  // unverified files may go.
  seconds older_than;
  seconds age;  ///< of every unreferenced file; negative: modified in the future
  bool delete_unverified;
  bool deleted;
};

// The parameter comes through WithParamInterface because CleanupDataset is already a test class;
// TestWithParam would bring in a second test base.
class CleanupAge : public CleanupDataset, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(CleanupAge, UnreferencedFilesGoOnlyWhenOldEnoughOrUnverifiedAndBeforeTheCutOff) {
  const AgeCase& c = GetParam();
  write(0, 10, dataset::write::WriteMode::Create);
  // One stray file for each place a write can leave something, with a temporary manifest and a
  // hidden temporary data file among them, none named by version 1.
  const std::vector<std::string> strays = {"data/stray.vrell",
                                           "_deletions/0-1-2.arrow",
                                           "_transactions/stray.txn",
                                           "_versions/.tmp_2.manifest_x",
                                           std::string("_indices/") + kNewIndex + "/index.idx",
                                           "data/.vrell-tmp-1-2-3-f.vrell"};
  for (const auto& rel : strays) ASSERT_TRUE(make_file(root() / rel, c.age, 100));
  const auto before = files_below(root());

  ASSERT_OK_AND_ASSIGN(const CleanupStats stats,
                       open().cleanup_old_versions(c.older_than, c.delete_unverified));
  const auto after = files_below(root());
  for (const auto& rel : strays) EXPECT_EQ(after.contains(rel), !c.deleted) << rel;
  // Each stray file is 100 bytes, so a run that deletes all six reports 600, and one that keeps
  // them reports 0.
  EXPECT_EQ(stats.bytes_removed, c.deleted ? 100u * strays.size() : 0u);
  EXPECT_EQ(stats.versions_removed, 0u);
  EXPECT_EQ(after.size(), before.size() - (c.deleted ? strays.size() : 0));
}

// With the cut-off at the present, 6 days is too young and 8 days is old enough, unless unverified
// files may go, which drops the seven-day wait. A cut-off 10 days back keeps a file 8 days old,
// and a file dated an hour ahead is after any cut-off at the present.
INSTANTIATE_TEST_SUITE_P(
    Ages, CleanupAge,
    ::testing::Values(AgeCase{"SixDaysKept", seconds(0), 6 * kDay, false, false},
                      AgeCase{"EightDaysDeleted", seconds(0), 8 * kDay, false, true},
                      AgeCase{"SixDaysUnverifiedDeleted", seconds(0), 6 * kDay, true, true},
                      AgeCase{"EightDaysAfterTheCutOffKept", 10 * kDay, 8 * kDay, true, false},
                      AgeCase{"FutureUnverifiedKept", seconds(0), -hours(1), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----------------------------------------------------------------------------------

struct DamageCase {
  const char* name;
  std::string bytes;
  // A part of the expected error text. An empty one is found in every text, so that case asks just
  // for some error.
  const char* message;
};

class CleanupDamage : public CleanupDataset, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CleanupDamage, ADamagedManifestEndsTheRunBeforeAnythingIsDeleted) {
  ASSERT_NO_FATAL_FAILURE(four_versions());
  // Old and named by no version, so a run that got as far as deleting would take this file and the
  // comparison at the end would show it.
  ASSERT_TRUE(make_file(root() / "data/stray.vrell", 30 * kDay));
  {
    // Damages version 2, which is neither the oldest nor the handle's, so that there are readable
    // manifests on both sides of it. The inner block closes the stream, which writes the bytes out
    // before the cleanup reads them.
    std::ofstream out(root() / "_versions/2.manifest", std::ios::binary | std::ios::trunc);
    out << GetParam().bytes;
  }
  const auto before = files_below(root());
  const auto stats = open().cleanup_old_versions(seconds(0), true);
  ASSERT_FALSE(stats.has_value());
  EXPECT_NE(stats.error().to_string().find(GetParam().message), std::string::npos)
      << stats.error().to_string();
  // Versions 1 and 3 are intact and before the handle, yet they stay as well: one unreadable
  // manifest could name files that would otherwise look unused.
  EXPECT_EQ(files_below(root()), before);
}

// The texts with zero bytes are built with explicit lengths, because a string made from a plain
// literal ends at the first zero. The last two come to 36 and 28 bytes, which is past the 16-byte
// check, so they reach the later steps of reading a manifest.
INSTANTIATE_TEST_SUITE_P(
    Damage, CleanupDamage,
    ::testing::Values(DamageCase{"Empty", "", "file size is smaller than 16 bytes"},
                      DamageCase{"Short", "0123456789", "file size is smaller than 16 bytes"},
                      DamageCase{"NoMagic", std::string(64, '\x01'), "magic number does not match"},
                      DamageCase{"PositionPastTheEnd",
                                 std::string(20, '\0') +
                                     std::string("\xff\xff\xff\x00\x00\x00\x00\x00", 8) +
                                     std::string("\x00\x00\x01\x00VREL", 8),
                                 "Invalid format"},
                      DamageCase{"GarbageMessage",
                                 std::string("\x08\x00\x00\x00", 4) + std::string(8, '\xff') +
                                     std::string(8, '\0') + std::string("\x00\x00\x01\x00VREL", 8),
                                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CleanupDataset, ACutOffOutsideTheDateRangeIsRefusedBeforeAnythingIsRead) {
  write(0, 10, dataset::write::WriteMode::Create);
  ASSERT_TRUE(make_file(root() / "data/stray.vrell", 30 * kDay));
  // The two extremes of the seconds type, and a value of about 400 years: 12,648,960,000 seconds,
  // which is an ordinary count of seconds but more than a signed 64-bit count of nanoseconds can
  // hold. The LL suffix keeps the product itself from overflowing an int.
  for (const seconds age :
       {seconds(std::numeric_limits<std::int64_t>::max()),
        seconds(std::numeric_limits<std::int64_t>::min()), seconds(400LL * 366 * 86'400)}) {
    EXPECT_ERROR_CODE(open().cleanup_old_versions(age, true),
                      vrell_core::error::ErrorKind::InvalidInput);
  }
  // At 30 days old and with unverified files allowed to go, this file would be removed by a run
  // with a usable cut-off of zero, so finding it here shows that the refusals deleted nothing.
  EXPECT_TRUE(fs::exists(root() / "data/stray.vrell"));
}

}  // namespace
}  // namespace vrell::testing
