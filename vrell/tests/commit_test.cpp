// The commit loop: catching up with intervening versions, conflicts, retries after lost races,
// restores, migration of fragment counts and index lists.

#include "vrell/io/commit.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell/tests/commit_fixtures.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell::testing {
namespace {

using vrell_core::error::ErrorKind;
using vrell_table::io::commit::CommitError;
using vrell_table::io::commit::CommitResult;
using vrell_table::io::commit::ManifestWriter;
using vrell_table::io::commit::RenameCommitHandler;

/// Lets a rival writer win the first `rivals` versions it is asked to commit: it commits an
/// Append of one fragment at that version (with its own transaction file) and answers Conflict.
class RivalHandler final : public vrell_table::io::commit::CommitHandler {
 public:
  // Keeps a reference to the store, so the store must outlive the handler. `rivals` counts down:
  // with 1, the first commit call is lost and the second goes through.
  RivalHandler(const vrell_io::object_store::ObjectStore& store, int rivals)
      : store_(store), rivals_(rivals) {}

  std::string debug() const override { return "RivalHandler"; }
  // Stands in for the atomic claim of a version number. The rival really commits before Conflict
  // is returned, so the loop under test finds a new version with a readable transaction when it
  // looks again.
  CommitResult<void> commit(Manifest& manifest, const std::optional<std::vector<Index>>& indices,
                            const Path& base, const vrell_io::client::StorePtr& store,
                            const ManifestWriter& writer) const override {
    ++calls_;
    if (rivals_ == 0) return inner_.commit(manifest, indices, base, store, writer);
    --rivals_;
    // `manifest.version` is the number the caller wants to claim, so the version before it is the
    // one the rival has to build on. For a caller claiming version 2, this reads version 1.
    auto previous = vrell_table::io::manifest::read_manifest(
        store_, vrell_table::io::commit::manifest_path(base, manifest.version - 1));
    EXPECT_TRUE(previous.has_value()) << platform::testing::describe_result(previous);
    const Transaction t =
        Transaction::create(manifest.version - 1, op::Append{{frag(0, 5)}}, std::nullopt);
    // The rival needs a transaction file of its own: a commit that catches up past its version
    // reads that file to decide whether the two changes can stand together.
    auto name = commit::write_transaction_file(store_, base, t);
    EXPECT_TRUE(name.has_value());
    auto rival = t.build_manifest(&*previous, {}, *name, {});
    EXPECT_TRUE(rival.has_value());
    EXPECT_TRUE(inner_.commit(rival->manifest, std::nullopt, base, store, writer).has_value());
    return std::unexpected(CommitError::conflict());
  }

  int calls() const { return calls_; }

 private:
  const vrell_io::object_store::ObjectStore& store_;
  RenameCommitHandler inner_;
  // `commit` is const in the handler interface, so the countdown and the call count have to be
  // mutable.
  mutable int rivals_;
  mutable int calls_ = 0;
};

/// Writes the version after the newest straight through the manifest writer, as another writer
/// could: the same fragments, an optional index list, and a transaction file only when asked.
void write_next_version(const CommitTable& table, std::optional<std::vector<Index>> indices,
                        bool with_transaction_file) {
  const Dataset latest = table.open();
  // The fragments are taken over as they are, so the new version differs from the latest in its
  // metadata but not in its data.
  Manifest next = Manifest::new_from_previous(*latest.manifest, latest.manifest->schema,
                                              latest.manifest->fragments);
  // Without the file the manifest names no transaction, and a commit prepared at an earlier
  // version cannot tell what this one changed.
  if (with_transaction_file) {
    const Transaction t = Transaction::create(latest.manifest->version, op::Append{}, std::nullopt);
    ASSERT_OK_AND_ASSIGN(next.transaction_file,
                         commit::write_transaction_file(table.store(), table.base(), t));
  }
  // Goes around the commit loop, so the index list arrives exactly as given. An empty list and
  // nullopt differ here: the empty list yields an index section that lists nothing.
  ASSERT_OK(vrell::dataset::write_manifest_file(table.store(), RenameCommitHandler(), table.base(),
                                                next, std::move(indices), {}));
}

class CommitTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Every test starts at version 1 with a single fragment, id 0, of 10 rows. The version numbers
  // and fragment ids expected below all count on from there.
  CommitTest() : table_(GetParam()) { table_.create({frag(0, 10)}); }
  CommitTable table_;
};

TEST_P(CommitTest, NothingInBetweenWritesTheNextVersion) {
  const Dataset v1 = table_.open();
  // Both new fragments come in with id 0. The commit numbers them on from the largest id in use,
  // which is 0, so they become 1 and 2.
  const Transaction t = Transaction::create(1, op::Append{{frag(0, 3), frag(0, 4)}}, "tag");
  ASSERT_OK_AND_ASSIGN(const Manifest m, table_.commit_transaction(v1, t));
  EXPECT_EQ(m.version, 2u);
  EXPECT_EQ(ids_of(*m.fragments), (std::vector<std::uint64_t>{0, 1, 2}));
  // The file name is the read version followed by the transaction's uuid, so it starts with 1
  // although the version made is 2.
  EXPECT_EQ(m.transaction_file, "1-" + t.uuid + ".txn");
  EXPECT_EQ(m.tag, "tag");
  EXPECT_EQ(m.max_fragment_id, 2u);
  EXPECT_FALSE(m.index_section.has_value());  // an empty list is written as none
  EXPECT_EQ(v1.manifest->version, 1u);        // the caller's dataset is unchanged
  const Dataset v2 = table_.open();
  EXPECT_EQ(v2.manifest->version, 2u);
  EXPECT_EQ(*v2.manifest->fragments, *m.fragments);
  ASSERT_OK_AND_ASSIGN(
      const Transaction stored,
      commit::read_transaction_file(table_.store(), table_.base(), *m.transaction_file));
  EXPECT_EQ(stored, t);
}

TEST_P(CommitTest, CatchesUpWithEveryVersionInBetween) {
  // Read versions 1, 2 and 3 give versions 2, 3 and 4, with fragments 1, 2 and 3. The commit below
  // still reads version 1, so it has to pass all three before it can claim version 5 and fragment
  // id 4.
  for (int i = 0; i < 3; ++i) ASSERT_OK(table_.commit(1 + i, op::Append{{frag(0, 1)}}));
  ASSERT_OK_AND_ASSIGN(const Manifest m, table_.commit(1, op::Append{{frag(0, 2)}}));
  EXPECT_EQ(m.version, 5u);
  EXPECT_EQ(ids_of(*m.fragments), (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

TEST_P(CommitTest, EachInterveningVersionIsChecked) {
  ASSERT_OK(table_.commit(1, op::Append{{frag(0, 1)}}));
  ASSERT_OK(table_.commit(2, op::Append{{frag(0, 1)}}));
  // Makes version 4. The two Appends before it are compatible, so a check that stopped at the
  // first intervening version would let the last commit through.
  ASSERT_OK(table_.commit(3, op::Restore{1}));
  // An Append prepared at version 1 stands beside the two Appends, not beside the Restore.
  auto r = table_.commit(1, op::Append{{frag(0, 1)}});
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().kind(), ErrorKind::CommitConflict) << r.error().to_string();
  // The error carries the version that conflicted, 4, not the read version 1 or the version the
  // commit hoped to make. The `read_version: 3` in the message belongs to the Restore.
  EXPECT_EQ(r.error().as<vrell_core::error::CommitConflict>()->version, 4u);
  EXPECT_NE(r.error().message().find("Conflicting Transaction: Some(Transaction { read_version: 3"),
            std::string::npos)
      << r.error().message();
  EXPECT_EQ(table_.open().manifest->version, 4u);
}

TEST_P(CommitTest, AnInterveningVersionWithoutTransactionFileFailsAfterWritingItsOwn) {
  write_next_version(table_, std::nullopt, /*with_transaction_file=*/false);  // version 2
  // Counted after version 2 is in place, so that any difference later comes from the failing
  // commit alone.
  const auto before = table_.listing("_transactions").size();
  auto r = table_.commit(1, op::Append{{frag(0, 1)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(r.error().message(),
            "There was a conflicting transaction at version 2, and it was missing transaction "
            "metadata.");
  // The commit made no version: its transaction file goes again, so it keeps no cleanup from
  // removing the versions after its read version.
  EXPECT_EQ(table_.listing("_transactions").size(), before);
  EXPECT_EQ(table_.open().manifest->version, 2u);
}

TEST_P(CommitTest, EveryAttemptLostLeavesNoTransactionFile) {
  // 100 is far more than the number of attempts, so the handler runs out of tries before it runs
  // out of rivals.
  const RivalHandler handler(table_.store(), /*rivals=*/100);
  const auto before = table_.listing("_transactions").size();
  // The five attempts lose versions 2 to 6, and each rival leaves a transaction file that its
  // manifest refers to. Those must stay; removing them would leave versions that later commits
  // cannot check.
  ASSERT_FALSE(table_.commit(1, op::Append{{frag(0, 7)}}, {}, &handler).has_value());
  // The rivals' five files are named by their versions; this commit's own one is gone.
  EXPECT_EQ(table_.listing("_transactions").size(), before + 5);
}

/// Answers the newest version only after a rival committed the version the walk just missed:
/// the listing then shows a version the checkout did not find, as when a writer commits between
/// the two looks.
class LateListingHandler final : public vrell_table::io::commit::CommitHandler {
 public:
  // `missed` is the version the rival makes during the first lookup. It must be the one right
  // after the table's newest, since the rival reads `missed - 1`.
  LateListingHandler(CommitTable& table, std::uint64_t missed) : table_(table), missed_(missed) {}
  std::string debug() const override { return "LateListingHandler"; }
  vrell_core::Result<std::uint64_t> resolve_latest_version_id(
      const Path& base, const vrell_io::client::StorePtr& store) const override {
    if (!done_) {
      // Limits the rival to the first lookup. Without the flag each further lookup would append
      // another fragment and move the newest version on.
      done_ = true;
      EXPECT_TRUE(table_.commit(missed_ - 1, op::Append{{frag(0, 2)}}).has_value());
    }
    // Asked after the rival's commit, so the answer already includes the missed version.
    return inner_.resolve_latest_version_id(base, store);
  }
  CommitResult<void> commit(Manifest& manifest, const std::optional<std::vector<Index>>& indices,
                            const Path& base, const vrell_io::client::StorePtr& store,
                            const ManifestWriter& writer) const override {
    return inner_.commit(manifest, indices, base, store, writer);
  }

 private:
  CommitTable& table_;
  std::uint64_t missed_;
  RenameCommitHandler inner_;
  mutable bool done_ = false;
};

TEST_P(CommitTest, AVersionCommittedBetweenTheWalksTwoLooksIsReadNotTakenForAHole) {
  Dataset v1 = table_.at(1);
  // The handler goes on this handle alone, and the commit runs through it. The walk from version 1
  // finds no version 2, then the lookup reports 2 as the newest, so the walk must look again.
  v1.commit_handler = std::make_shared<const LateListingHandler>(table_, 2);
  const Transaction t = Transaction::create(1, op::Append{{frag(0, 3)}}, std::nullopt);
  ASSERT_OK_AND_ASSIGN(const Manifest m, table_.commit_transaction(v1, t));
  EXPECT_EQ(m.version, 3u);
  // Fragment 1 is the rival's and 2 is this commit's. If version 2 were skipped as a hole, its
  // fragment would be lost from the result.
  EXPECT_EQ(ids_of(*m.fragments), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_P(CommitTest, ADamagedVersionInTheWalkIsAnError) {
  // A file is present at version 2 but does not hold a readable manifest. The walk must tell this
  // apart from a version that does not exist, which would merely mean it had reached the end.
  table_.put("_versions/2.manifest", {1, 2, 3});
  auto r = table_.commit(1, op::Append{{frag(0, 1)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::IO) << r.error().to_string();
}

TEST_P(CommitTest, ALostRaceRetriesOnTopOfTheWinner) {
  const RivalHandler handler(table_.store(), /*rivals=*/1);
  // The first attempt wants version 2 and loses it to the rival. The second checks the rival's
  // Append, rebuilds the manifest on version 2 and claims version 3, hence two handler calls.
  ASSERT_OK_AND_ASSIGN(const Manifest m, table_.commit(1, op::Append{{frag(0, 7)}}, {}, &handler));
  EXPECT_EQ(handler.calls(), 2);
  EXPECT_EQ(m.version, 3u);
  // The rival's fragment 1 stays; ours follows it.
  EXPECT_EQ(ids_of(*m.fragments), (std::vector<std::uint64_t>{0, 1, 2}));
  // The rival appends 5 rows and this commit 7, so the row count shows whose fragment came last.
  EXPECT_EQ((*m.fragments)[2].physical_rows, 7u);
  EXPECT_EQ(table_.open().manifest->version, 3u);
}

TEST_P(CommitTest, EveryAttemptLostGivesUpAfterMaxRetries) {
  const RivalHandler handler(table_.store(), /*rivals=*/100);
  auto r = table_.commit(1, op::Append{{frag(0, 7)}}, {}, &handler);
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().kind(), ErrorKind::CommitConflict);
  EXPECT_EQ(r.error().message(), "Failed to commit the transaction after 5 retries.");
  // Attempts went for versions 2, 3, 4, 5 and 6, all taken by rivals. The error names 7, the next
  // number that would have been tried, while the newest version is 6. The limit of 5 counts
  // attempts, the first one included.
  EXPECT_EQ(r.error().as<vrell_core::error::CommitConflict>()->version, 7u);
  EXPECT_EQ(handler.calls(), 5);
  EXPECT_EQ(table_.open().manifest->version, 6u);
}

TEST_P(CommitTest, AWinnerThatConflictsEndsTheRetries) {
  // The rival appends; a Delete being committed cannot stand after an Append.
  const RivalHandler handler(table_.store(), /*rivals=*/1);
  // Removes fragment 0 whole. The first attempt loses version 2 to the Append; checking that
  // winner finds the conflict before a second claim is made, so the handler is called once and the
  // error names version 2.
  auto r = table_.commit(1, op::Delete{{}, {0}, "true"}, {}, &handler);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::CommitConflict);
  EXPECT_EQ(r.error().as<vrell_core::error::CommitConflict>()->version, 2u);
  EXPECT_EQ(handler.calls(), 1);
}

TEST_P(CommitTest, NoRetriesWritesNoManifest) {
  const auto versions = table_.listing("_versions");
  // With a limit of 0 no attempt is made, so the failure must come out as a conflict on version 2,
  // the one after the read version, and the version listing must stay as it was.
  auto r = table_.commit(1, op::Append{{frag(0, 1)}}, {/*max_retries=*/0});
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().kind(), ErrorKind::CommitConflict);
  EXPECT_EQ(r.error().message(), "Failed to commit the transaction after 0 retries.");
  EXPECT_EQ(r.error().as<vrell_core::error::CommitConflict>()->version, 2u);
  EXPECT_EQ(table_.listing("_versions"), versions);
}

TEST_P(CommitTest, RestoreOfVersionTwoOnVersionNine) {
  const Index index = index_meta(1, "on_a", {0}, bitmap({0}));
  ASSERT_OK(table_.commit(1, op::CreateIndex{{index}, {}}));  // version 2
  // Makes versions 3 to 9 with fragments 1 to 7. Version 2 therefore has largest fragment id 0 and
  // version 9 has 7, and the restored version 10 must keep 7.
  for (std::uint64_t v = 2; v < 9; ++v) ASSERT_OK(table_.commit(v, op::Append{{frag(0, 1)}}));
  const Dataset v2 = table_.at(2);
  const Transaction t = Transaction::create(9, op::Restore{2}, std::nullopt);
  ASSERT_OK_AND_ASSIGN(const Manifest m, table_.commit_transaction(table_.at(9), t));
  EXPECT_EQ(m.version, 10u);
  EXPECT_EQ(*m.fragments, *v2.manifest->fragments);
  // The restored fragments, but the newest version's largest id: no id is handed out again.
  EXPECT_EQ(m.max_fragment_id, table_.at(9).manifest->max_fragment_id);
  EXPECT_GT(m.max_fragment_id, v2.manifest->max_fragment_id);
  // The restored version records the Restore's own transaction. Taking over version 2's file name
  // would make a later commit check against the CreateIndex instead.
  EXPECT_EQ(m.transaction_file, "9-" + t.uuid + ".txn");
  EXPECT_NE(m.timestamp_nanos, v2.manifest->timestamp_nanos);
  const Dataset v10 = table_.open();
  EXPECT_EQ(v10.manifest->version, 10u);
  // The index was created in version 2, so restoring that version must bring its index list back
  // too, written anew into version 10's manifest file.
  ASSERT_OK_AND_ASSIGN(const auto indices, commit::load_indices(v10));
  EXPECT_EQ(indices, std::vector<Index>{index});
}

TEST_P(CommitTest, RestoreWithoutIndicesClearsTheIndexSection) {
  // Version 2 has an index section that lists nothing; restored, its empty list is written as
  // none, and its old position would point into the bytes of version 2's file.
  write_next_version(table_, std::vector<Index>{}, /*with_transaction_file=*/true);
  ASSERT_TRUE(table_.open().manifest->index_section.has_value());
  ASSERT_OK_AND_ASSIGN(const Manifest m, table_.commit(2, op::Restore{2}));
  EXPECT_EQ(m.version, 3u);
  EXPECT_FALSE(m.index_section.has_value());
  const Dataset v3 = table_.open();
  EXPECT_FALSE(v3.manifest->index_section.has_value());
  // A manifest without an index section loads as an empty list, not as an error.
  ASSERT_OK_AND_ASSIGN(const auto indices, commit::load_indices(v3));
  EXPECT_TRUE(indices.empty());
}

TEST_P(CommitTest, IndicesAreCarriedForward) {
  const Index index = index_meta(1, "on_a", {0}, bitmap({0}));
  ASSERT_OK(table_.commit(1, op::CreateIndex{{index}, {}}));
  // An Append says nothing about indices, so the commit has to load version 2's list and write it
  // again for version 3. The entry must come back unchanged: its bitmap still covers fragment 0
  // and does not take in the new fragment 1.
  ASSERT_OK_AND_ASSIGN(const Manifest m, table_.commit(2, op::Append{{frag(0, 1)}}));
  EXPECT_TRUE(m.index_section.has_value());
  ASSERT_OK_AND_ASSIGN(const auto indices, commit::load_indices(table_.open()));
  EXPECT_EQ(indices, std::vector<Index>{index});
}

// An index entry the commit cannot complete, with the error kind and the full message it must fail
// with.
struct UntrustedIndexCase {
  const char* name;
  Index index;
  ErrorKind kind;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const UntrustedIndexCase& c, std::ostream* os) { *os << c.name; }

class UntrustedIndexTest : public ::testing::TestWithParam<UntrustedIndexCase> {};

TEST_P(UntrustedIndexTest, FailsTheCommitClearly) {
  CommitTable table;
  table.create({frag(0, 10)});
  // The new entry itself is carried into the candidate and checked there.
  auto r = table.commit(1, op::CreateIndex{{GetParam().index}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GetParam().kind) << r.error().to_string();
  EXPECT_EQ(r.error().message(), GetParam().message);
  // The failure must come before a manifest is written, so version 1 stays the newest.
  EXPECT_EQ(table.open().manifest->version, 1u);
}

// None of the entries has a fragment bitmap, so the commit tries to work one out and each case
// stops it at a different point: index files that are absent, no field to go by, and a field id
// the schema lacks. Messages are compared whole, so the uuid made from seed 1 and the in-memory
// store's wording are part of the expectation.
INSTANTIATE_TEST_SUITE_P(
    Indices, UntrustedIndexTest,
    ::testing::Values(
        // Recomputing opens the index, whose files are not there.
        UntrustedIndexCase{"WithoutBitmapOrFiles", index_meta(1, "on_a", {0}), ErrorKind::IO,
                           "Object at location t/_indices/01010101-0101-0101-0101-010101010101/"
                           "page_lookup.vrell not found: No data in memory found"},
        UntrustedIndexCase{"WithoutFields", index_meta(1, "none", {}), ErrorKind::Internal,
                           "Index with uuid 01010101-0101-0101-0101-010101010101 lists no "
                           "fields, so its fragment bitmap cannot be recomputed"},
        UntrustedIndexCase{"OnAMissingField", index_meta(1, "gone", {42}), ErrorKind::Internal,
                           "Index with uuid 01010101-0101-0101-0101-010101010101 referred to "
                           "field with id 42 which did not exist in dataset"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fragments come from the table's maker because the counts are read back from real data files; the
// bare fragments of the tests above would not do.
TEST(CommitMigrationTest, MissingCountsAreReadFromTheDataFiles) {
  CommitTable table(Backend::kLocal);
  Fragment uncounted = table.maker().fragment(0, {4, 3});
  uncounted.physical_rows.reset();
  table.create({uncounted});
  ASSERT_OK_AND_ASSIGN(const Manifest m,
                       table.commit(1, op::Append{{table.maker().fragment(0, {5})}}));
  // Fragment 0 was written as 4 and 3 rows, and its count was removed before version 1 was stored,
  // so 7 can come only from the file. The offsets are running totals: 0, then 0 + 7, then 7 + 5 =
  // 12.
  EXPECT_EQ((*m.fragments)[0].physical_rows, 7u);
  EXPECT_EQ((*m.fragments)[1].physical_rows, 5u);
  EXPECT_EQ(m.fragment_offsets, (std::vector<std::uint64_t>{0, 7, 12}));
}

TEST(CommitMigrationTest, DeletedRowsAreCountedFromTheDeletionFile) {
  CommitTable table(Backend::kLocal);
  table.create({table.maker().fragment(0, {6})});
  Dataset v1 = table.open();
  vrell_core::utils::deletion::DeletionVector deletions;
  deletions.extend(std::vector<std::uint32_t>{1, 4});
  ASSERT_OK_AND_ASSIGN(auto written, v1.get_fragment(0)->write_deletions(deletions));
  Fragment f = written->metadata();
  // The deletion file lists two rows, but the metadata no longer says so. The commit has to open
  // the file to fill in the 2.
  f.deletion_file->num_deleted_rows.reset();
  ASSERT_OK_AND_ASSIGN(const Manifest m, table.commit(1, op::Delete{{f}, {}, "a < 5"}));
  ASSERT_TRUE((*m.fragments)[0].deletion_file.has_value());
  EXPECT_EQ((*m.fragments)[0].deletion_file->num_deleted_rows, 2u);
  EXPECT_EQ(m.reader_feature_flags, 1u);
}

// Unlike a missing count, a wrong one cannot be noticed by looking at the fragment. What triggers
// the recount is the absent writer version in the manifest being built upon.
TEST(CommitMigrationTest, AVersionWithoutWriterIdentityHasEveryCountRecomputed) {
  CommitTable table(Backend::kLocal);
  Fragment wrong = table.maker().fragment(0, {4});
  // The file holds 4 rows. If a commit filled in just the missing counts, 99 would be carried
  // forward.
  wrong.physical_rows = 99;
  table.create({wrong});
  // An older writer's version 2: no writer identity, and a count that is wrong.
  const Dataset v1 = table.open();
  Manifest old =
      Manifest::new_from_previous(*v1.manifest, v1.manifest->schema, v1.manifest->fragments);
  old.writer_version.reset();
  const Transaction t2 = Transaction::create(1, op::Append{}, std::nullopt);
  ASSERT_OK_AND_ASSIGN(old.transaction_file,
                       commit::write_transaction_file(table.store(), table.base(), t2));
  ASSERT_OK(vrell::dataset::write_manifest_file(table.store(), RenameCommitHandler(), table.base(),
                                                old, std::nullopt, {}));
  // The Append is empty, so the changed count comes from the recount of the existing fragment and
  // from nothing the transaction brings.
  ASSERT_OK_AND_ASSIGN(const Manifest m, table.commit(2, op::Append{}));
  EXPECT_EQ((*m.fragments)[0].physical_rows, 4u);
}

// Runs each CommitTest case once per backend, with the backend's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Backends, CommitTest, ::testing::Values(Backend::kLocal, Backend::kMemory),
                         [](const auto& info) { return backend_name(info.param); });

}  // namespace
}  // namespace vrell::testing

namespace vrell::testing {
namespace {

// Writers on threads of one process, each with its own dataset handles over one store: every
// append lands once. Run under ThreadSanitizer too.
TEST(ConcurrentCommitTest, ThreadsOfOneProcessAppendEachFragmentOnce) {
  for (const Backend backend : {Backend::kLocal, Backend::kMemory}) {
    CommitTable table(backend);
    // An empty table at version 1, so that every fragment found at the end was appended by one of
    // the threads.
    table.create({});
    constexpr int kThreads = 4;
    constexpr int kAppends = 12;
    std::vector<std::thread> writers;
    // One slot per thread. Each thread writes to its own element, which needs no lock, and the
    // slots are read after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int w = 0; w < kThreads; ++w) {
      // `w` is captured by value because the loop changes it while the threads run; the rest is
      // shared by reference and outlives them, as they are joined below.
      writers.emplace_back([&, w] {
        for (int i = 0; i < kAppends; ++i) {
          Fragment f = frag(0, 1);
          // The commit assigns the fragment ids, so the path is what identifies a particular
          // append, such as "w2-7.vrell" for the eighth append of thread 2.
          f.files[0].path = "w" + std::to_string(w) + "-" + std::to_string(i) + ".vrell";
          // With four writers a commit may use up its own retries and report a conflict. That
          // attempt made no version, so the thread opens the newest one and tries the same
          // fragment with a new transaction.
          while (true) {
            const Dataset latest = table.open();
            const Transaction t =
                Transaction::create(latest.manifest->version, op::Append{{f}}, std::nullopt);
            auto r = table.commit_transaction(latest, t);
            if (r) break;
            // Any other error is counted and the append given up, so the thread still ends and the
            // check after the joins reports it.
            if (r.error().kind() != ErrorKind::CommitConflict) {
              ++failures[w];
              break;
            }
          }
        }
      });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    const Dataset latest = table.open();
    // One version for the creation and one for each append: 1 + 4 * 12 = 49. A fragment committed
    // twice would push the number higher, and a lost version would leave it lower.
    EXPECT_EQ(latest.manifest->version, 1u + kThreads * kAppends);
    std::set<std::string> paths;
    std::set<std::uint64_t> ids;
    for (const Fragment& f : *latest.manifest->fragments) {
      paths.insert(f.files[0].path);
      ids.insert(f.id);
    }
    // 48 distinct paths show that no append went missing, and 48 distinct ids that no two writers
    // were given the same id and that no fragment landed twice under different ids.
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kAppends));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kAppends));
  }
}

}  // namespace
}  // namespace vrell::testing
