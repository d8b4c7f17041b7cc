// Compaction on real datasets: the row-id map of a rewrite, compaction after compaction, the
// checks that keep a misaligned map from committing, and indexed datasets whose B-tree is
// remapped; the index remapper's choice of indexes and its refusals.

#include "vrell/dataset/optimize/compaction.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/index/remapper.hpp"
#include "vrell/index/remap_index.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell/tests/maintenance_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_io/client/local_fs.hpp"

namespace vrell::testing {
namespace {

namespace opt = dataset::optimize;
using dataset::Dataset;
using vrell_core::error::ErrorKind;

// The fragment id fills the upper 32 bits and the offset the lower 32, so row_id(3, 2) is 3 * 2^32
// + 2 = 12884901890. The offset must stay below 2^32, or it would run into the fragment's bits.
constexpr std::uint64_t row_id(std::uint64_t fragment, std::uint64_t offset) {
  return (fragment << 32) | offset;
}

/// A local dataset of columns a, b, c, one fragment per append.
class Compaction : public LocalDatasetTest {
 protected:
  /// Fragments of `rows[i]` rows each, a numbered from 0 across them.
  Dataset make(const std::vector<std::int64_t>& rows) {
    std::int64_t first = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The first write creates the dataset and the rest append, so rows[i] becomes fragment i.
      // Tests depend on this to turn values into positions: with ten rows each, a = 32 is fragment
      // 3, offset 2.
      write(first, rows[i],
            i == 0 ? dataset::write::WriteMode::Create : dataset::write::WriteMode::Append);
      first += rows[i];
    }
    return open();
  }
  static opt::CompactionOptions target(std::uint64_t rows) {
    auto options = opt::CompactionOptions::defaults();
    options.target_rows_per_fragment = rows;
    return options;
  }
  // Returns the metadata in the order of the ids given, which is also the order a rewrite task
  // receives it in. Every id must exist in the dataset, as the lookup result is dereferenced
  // directly.
  static std::vector<Fragment> fragments_of(const Dataset& ds, std::vector<std::uint64_t> ids) {
    std::vector<Fragment> out;
    for (const auto id : ids) out.push_back(ds.get_fragment(id)->metadata());
    return out;
  }
  /// Every kept row of the map holds the same value of a at its new id as at its old one.
  static void expect_map_follows_values(const Dataset& before, const Dataset& after,
                                        const opt::RowIdMap& map) {
    // The assertions in this helper return from the helper alone, so a caller that must stop on a
    // failure wraps the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_OK_AND_ASSIGN(const auto old_pairs, values_and_ids(before, "a"));
    ASSERT_OK_AND_ASSIGN(const auto new_pairs, values_and_ids(after, "a"));
    std::map<std::uint64_t, std::int64_t> new_value;
    // Turned round to go from id to value, because the map yields new ids and the question is
    // which value now sits at each.
    for (const auto& [v, id] : new_pairs) new_value[id] = v;
    std::size_t kept = 0;
    for (const auto& [v, id] : old_pairs) {
      const auto found = map.find(id);
      if (found == map.end()) continue;  // not rewritten
      ASSERT_TRUE(found->second.has_value()) << "live row " << v << " mapped to none";
      ASSERT_TRUE(new_value.contains(*found->second)) << v;
      EXPECT_EQ(new_value.at(*found->second), v);
      ++kept;
    }
    std::size_t live = 0;
    for (const auto& [old_id, new_id] : map) live += new_id.has_value() ? 1 : 0;
    // The loop above visits just the rows that were live before. A map entry that gives a deleted
    // row a new id is never met there, but it raises this count above the kept one, so the
    // comparison catches it.
    EXPECT_EQ(kept, live);
  }
};

TEST_F(Compaction, TheMapSendsKeptRowsToConsecutiveNewIdsAndDeletedRowsToNone) {
  Dataset ds = make({10, 10, 10, 10, 10});
  ASSERT_OK(ds.delete_rows("a = 32 OR a = 35"));  // fragment 3, offsets 2 and 5
  ASSERT_OK_AND_ASSIGN(auto result,
                       opt::rewrite_files(ds, {fragments_of(ds, {3, 4})}, target(1000)));
  ASSERT_EQ(result.new_fragments.size(), 1u);
  const std::uint64_t f = result.new_fragments[0].id;
  // The handle still shows the highest id from before the reservation, which is why the new
  // fragment is exactly one above it.
  EXPECT_EQ(f, ds.manifest->max_fragment_id + 1);  // the id the reservation gave
  const auto& map = result.row_id_map;
  EXPECT_EQ(map.size(), 20u);
  EXPECT_EQ(map.at(row_id(3, 0)), row_id(f, 0));
  EXPECT_EQ(map.at(row_id(3, 2)), std::nullopt);
  EXPECT_EQ(map.at(row_id(3, 5)), std::nullopt);
  std::uint64_t next = 0;
  for (const auto old : {3, 4}) {
    for (std::uint64_t o = 0; o < 10; ++o) {
      // Skipping without advancing next is what makes the new ids consecutive: old offsets 0, 1,
      // 3, 4 of fragment 3 go to 0, 1, 2, 3, its offset 9 goes to 7, and fragment 4 continues from
      // 8 to 17.
      if (old == 3 && (o == 2 || o == 5)) continue;
      EXPECT_EQ(map.at(row_id(old, o)), row_id(f, next++)) << old << " " << o;
    }
  }
  EXPECT_EQ(result.stats, (opt::CompactionStats{2, 1, 3, 1}));
}

TEST_F(Compaction, AHigherIdFragmentBeforeLowerOnesCompactsAgainAndMapsEveryRow) {
  // The list an earlier compaction leaves when its fragments keep their place: 0, 5, 3.
  DatasetMaker maker(Backend::kLocal);
  // Ten rows per fragment, with those of fragment 5 split into 6 and 4, so its deleted offsets 0
  // and 7 fall in different parts. The ids are not ascending, so a map built by sorting on
  // fragment id would not line up with the rows as written.
  maker.commit({maker.fragment(0, {10}), maker.fragment(5, {6, 4}), maker.fragment(3, {10})});
  maker.delete_rows(5, {0, 7});
  maker.delete_rows(3, {9});
  Dataset ds = maker.open();
  // Keeps the state before the compaction: the commit below moves ds on to the new version, and
  // the old ids can be resolved only against the old one.
  const Dataset before = ds;
  ASSERT_OK_AND_ASSIGN(auto result,
                       opt::rewrite_files(ds, {*ds.manifest->fragments}, target(1000)));
  // Copied out, because the result is moved into the commit while the map is still needed
  // afterwards.
  const auto map = result.row_id_map;
  EXPECT_EQ(map.size(), 30u);  // every row of the old fragments is a key
  std::size_t deleted = 0;
  // Tests whether a new id is present, not whether it is nonzero; a row sent to id 0 would still
  // count as kept.
  for (const auto& [old_id, new_id] : map) deleted += new_id ? 0 : 1;
  EXPECT_EQ(deleted, 3u);
  ASSERT_OK(opt::commit_compaction(ds, {std::move(result)}));
  ASSERT_EQ(ds.manifest->fragments->size(), 1u);
  ASSERT_NO_FATAL_FAILURE(expect_map_follows_values(before, ds, map));
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(ds, "a"));
  ASSERT_OK_AND_ASSIGN(const auto expected, try_rows(before, "a"));
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(rows.size(), 27u);
}

TEST_F(Compaction, NothingToDoCommitsNothing) {
  // With a target of 20 the 30-row fragment is large enough already, and it stands between the two
  // small ones, so neither has a neighbour to merge with.
  Dataset ds = make({10, 30, 10});
  const auto version = ds.manifest->version;
  ASSERT_OK_AND_ASSIGN(const auto stats, opt::compact_files(ds, target(20)));
  EXPECT_EQ(stats, opt::CompactionStats{});
  EXPECT_EQ(ds.manifest->version, version);
  // A target of zero rows is refused as invalid input, unlike a plan that merely finds nothing to
  // do, which succeeds with empty stats.
  auto zero = target(0);
  EXPECT_ERROR_CODE(opt::compact_files(ds, zero), ErrorKind::InvalidInput);
}

// ---- The map checked against the rows written --------------------------------------------------

struct TransposeCase {
  const char* name;
  // Old fragment ids, each with the row ids captured from it. Together they claim how many rows
  // were written and where each came from, and the check holds that claim against the fragments.
  opt::CapturedRowIds captured;
  std::uint64_t written;  ///< rows of the one new fragment
};

class TransposeCheck : public ::testing::TestWithParam<TransposeCase> {};

// The task has fragment 3 with four rows and fragment 1 with two, in that order, and writes the
// single fragment 9. Each parameter breaks one agreement between the captured ids and these
// fragments, and must yield an error and no map.
TEST_P(TransposeCheck, AMisalignedMapIsAnInternalError) {
  Fragment a(3);
  a.physical_rows = 4;
  Fragment b(1);
  b.physical_rows = 2;
  Fragment out(9);
  out.physical_rows = GetParam().written;
  const auto map = opt::transpose_row_ids(GetParam().captured, {a, b}, {out});
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().kind(), ErrorKind::Internal);
}

// The first two cases get the count wrong: three ids captured for two rows written, then one for
// two. The last two capture exactly two ids, so the count agrees and just the id is wrong: offset
// 4 in a fragment whose offsets end at 3, and a fragment 7 that the task does not contain.
INSTANTIATE_TEST_SUITE_P(
    Misaligned, TransposeCheck,
    ::testing::Values(
        TransposeCase{"FewerWritten", {{3, {row_id(3, 0), row_id(3, 1)}}, {1, {row_id(1, 0)}}}, 2},
        TransposeCase{"MoreWritten", {{3, {row_id(3, 0)}}}, 2},
        TransposeCase{"OffsetPastTheFragment", {{3, {row_id(3, 0), row_id(3, 4)}}}, 2},
        TransposeCase{"FragmentNotInTheTask", {{3, {row_id(3, 0)}}, {7, {row_id(7, 0)}}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is captured and the other fragment has zero rows, so no count can disagree and the
// missing one is what fails. The second call swaps the roles, which covers a missing count on the
// old side and on the new side.
TEST(TransposeCheck, ARowCountMissingIsAnInternalError) {
  Fragment a(3);
  Fragment out(9);
  out.physical_rows = 0;
  EXPECT_ERROR_CODE(opt::transpose_row_ids({}, {a}, {out}), ErrorKind::Internal);
  EXPECT_ERROR_CODE(opt::transpose_row_ids({}, {out}, {a}), ErrorKind::Internal);
}

// ---- Indexed datasets --------------------------------------------------------------------------

TEST_F(Compaction, ACoveredRunIsRemappedAndAnswersTheSameRows) {
  // Fragments 0-3 covered by the B-tree, 4 large (no candidate), 5 and 6 uncovered.
  Dataset ds = make({20, 20, 20, 20, 60, 20, 20});
  ASSERT_OK_AND_ASSIGN(const auto btree,
                       commit_btree(ds, "a", "a_idx", std::vector<std::uint64_t>{0, 1, 2, 3}));
  // Removes 1, 6, 11 and so on up to 76, four rows from each covered fragment. The index was
  // trained before this, so it was built over rows that are now deleted, and the remap has to drop
  // them.
  ASSERT_OK(ds.delete_rows("a % 5 = 1 AND a < 80"));
  ASSERT_OK_AND_ASSIGN(const auto before, btree_search(ds, "a_idx", "a", 0, 1000));
  const Fragment large = ds.get_fragment(4)->metadata();

  // Covered and uncovered fragments are not merged with each other, since an index bitmap names
  // whole fragments. Fragments 0 to 3 shrink from 80 rows to 64 and are written as 50 + 14; 5 and
  // 6 become one fragment of 40; 4 has 60 rows, above the target, and stays.
  ASSERT_OK_AND_ASSIGN(const auto stats, opt::compact_files(ds, target(50)));
  EXPECT_EQ(stats.fragments_removed, 6u);
  ASSERT_OK_AND_ASSIGN(const auto after, btree_search(ds, "a_idx", "a", 0, 1000));
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.size(), 64u);  // 80 covered rows less 16 deleted
  ASSERT_OK_AND_ASSIGN(const auto entries, ds.load_indices_by_name("a_idx"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].uuid, btree.uuid);  // a new index under a new id
  // Its bitmap names the fragments the covered run became (50 + 14 rows), and only those.
  std::vector<std::uint64_t> covered;
  vrell_core::utils::roaring::for_each(*entries[0].fragment_bitmap,
                                       [&](std::uint32_t id) { covered.push_back(id); });
  ASSERT_EQ(ds.manifest->fragments->size(), 4u);  // covered run, 4, uncovered run
  std::uint64_t covered_rows = 0;
  for (const auto id : covered) {
    ASSERT_TRUE(ds.get_fragment(id).has_value()) << id;
    // Adds up physical rows, which count deleted ones too, so a total of 64 also shows that the
    // new fragments hold none of the 16 deleted rows.
    covered_rows += *ds.get_fragment(id)->metadata().physical_rows;
  }
  EXPECT_EQ(covered.size(), 2u);
  EXPECT_EQ(covered_rows, 64u);
  EXPECT_EQ(ds.get_fragment(4)->metadata(), large);
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(ds, "a"));
  EXPECT_EQ(rows.size(), 180u - 16u);
}

TEST_F(Compaction, AFailedRemapCommitsNoRewrite) {
  Dataset ds = make({20, 20});
  ASSERT_OK(commit_btree(ds, "a", "a_idx"));
  ASSERT_OK_AND_ASSIGN(const auto entries, ds.load_indices_by_name("a_idx"));
  // A damaged vector index file in the index's place: opening it for the remap fails.
  ASSERT_TRUE(make_file(vrell_io::client::LocalFileSystem::file_path(
                            index_dir(ds, entries[0].uuid).known_child("index.idx")),
                        std::chrono::seconds(0)));
  const auto version = ds.manifest->version;
  const auto data_files = [&] {
    // Counts the directory's entries by walking it from the first to the end iterator. It is a
    // lambda so that the same count can be taken before and after the failure.
    return std::distance(std::filesystem::directory_iterator(root() / "data"),
                         std::filesystem::directory_iterator());
  };
  const auto before = data_files();
  const auto failed = opt::compact_files(ds, target(100));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(ds.manifest->version, version);
  EXPECT_EQ(data_files(), before);  // the rewritten fragment's file went again
  // The id reservation is a commit of its own and remains, so one newer version exists and still
  // lists the two old fragments. The absence of a second one shows that the Rewrite was never
  // committed.
  ASSERT_OK_AND_ASSIGN(const Dataset latest, ds.checkout_version(version + 1));  // reservation
  EXPECT_EQ(latest.manifest->fragments->size(), 2u);
  EXPECT_FALSE(ds.checkout_version(version + 2).has_value());
}

// ---- What a failed compaction leaves ----------------------------------------------------------

/// Forwards to the rename handler, except that commit number `failing` on (1 for the first) fails:
/// with a Failure, or, with `lose_races`, as a lost race every time from then on.
class FailingCommits final : public vrell_table::io::commit::CommitHandler {
 public:
  FailingCommits(int failing, bool lose_races) : failing_(failing), lose_races_(lose_races) {}
  std::string debug() const override { return "FailingCommits"; }
  vrell_table::io::commit::CommitResult<void> commit(
      Manifest& manifest,
      const std::optional<std::vector<vrell_table::format::index::Index>>& indices,
      const Path& base, const vrell_io::client::StorePtr& store,
      const vrell_table::io::commit::ManifestWriter& writer) const override {
    // Pre-increment numbers the commits from 1, matching the constructor's argument. The counter
    // is mutable because commit is const, and atomic so that commits from different threads still
    // get distinct numbers.
    const int call = ++calls_;
    // Equality makes the failure happen once; later commits are forwarded, so a compaction that
    // carried on after the error could still succeed and be noticed.
    if (call == failing_ && !lose_races_) {
      return std::unexpected(vrell_table::io::commit::CommitError::failure(
          vrell_core::Error::io("the store refused the commit")));
    }
    // From the chosen call on, every attempt conflicts. A single conflict could be overcome by a
    // retry, so the test would not reach the point where the committer gives up.
    if (call >= failing_ && lose_races_) {
      return std::unexpected(vrell_table::io::commit::CommitError::conflict());
    }
    return inner_.commit(manifest, indices, base, store, writer);
  }

 private:
  vrell_table::io::commit::RenameCommitHandler inner_;
  int failing_;
  bool lose_races_;
  mutable std::atomic<int> calls_{0};
};

struct FailedCompactionCase {
  const char* name;
  int failing;  ///< the two tasks reserve their ids with commits 1 and 2; 3 is the Rewrite
  bool lose_races;
};

// Compaction is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FailedCompaction : public Compaction,
                         public ::testing::WithParamInterface<FailedCompactionCase> {
 protected:
  /// Every file below the data and index folders.
  std::set<std::string> written_files() const {
    std::set<std::string> out;
    for (const char* folder : {"data", "_indices"}) {
      // A folder may not exist yet, and the recursive iterator throws on a missing path.
      if (!std::filesystem::exists(root() / folder)) continue;
      for (const auto& e : std::filesystem::recursive_directory_iterator(root() / folder)) {
        // Paths are kept relative to the dataset root and in a set, so two snapshots compare equal
        // whatever order the directories are walked in.
        if (e.is_regular_file()) out.insert(std::filesystem::relative(e.path(), root()).string());
      }
    }
    return out;
  }
};

// Whichever step fails (a task's reservation, the other task's, the Rewrite, by an error or by
// losing every race), the compaction deletes the data files it wrote and the index it remapped.
TEST_P(FailedCompaction, LeavesNoFileOfItsOwn) {
  Dataset ds = make({20, 20, 20, 20});
  ASSERT_OK(commit_btree(ds, "a", "a_idx"));
  ds = open();
  const auto before = written_files();
  // Installed after the setup has made its own commits, so the handler's first call is the first
  // commit of the compaction.
  ds.commit_handler = std::make_shared<const FailingCommits>(GetParam().failing,
                                                             GetParam().lose_races);
  auto options = target(40);  // two tasks of two fragments each
  EXPECT_FALSE(opt::compact_files(ds, options).has_value());
  EXPECT_EQ(written_files(), before);
  // A fresh handle does not carry the failing handler, and it reads the newest version, including
  // any reservation that did commit. All four fragments' 80 rows must still be there.
  ASSERT_OK_AND_ASSIGN(const auto rows, try_rows(open(), "a"));
  EXPECT_EQ(rows.size(), 80u);
}

// The number chooses how much work exists when the failure comes. At 1 or 2 a task is refused its
// id, and whatever the other task wrote has to go as well. At 3 both reservations have succeeded,
// so the data files of both tasks and the remapped index must be removed.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedCompaction,
    ::testing::Values(FailedCompactionCase{"AReservationFails", 1, false},
                      FailedCompactionCase{"TheOtherReservationFails", 2, false},
                      FailedCompactionCase{"TheRewriteFails", 3, false},
                      FailedCompactionCase{"TheRewriteLosesEveryRace", 3, true},
                      FailedCompactionCase{"EveryCommitLosesEveryRace", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The remapper's choice and refusals
// ----------------------------------------------------------

class Remapper : public ::testing::Test {
 protected:
  // Fragments 0, 1 and 2 of five rows each are prepared but not committed; each test commits them
  // together with the index entries it needs.
  Remapper() : maker_(Backend::kLocal) {
    fragments_ = {maker_.fragment(0, {5}), maker_.fragment(1, {5}), maker_.fragment(2, {5})};
  }
  static vrell_table::format::index::Index entry(std::uint8_t id, std::vector<std::int32_t> fields,
                                                 std::optional<std::vector<std::uint32_t>> bitmap) {
    vrell_table::format::index::Index i;
    // Repeats the id's two hex digits four times, so entry 7 has a uuid starting with 07070707,
    // the text one of the refusal cases looks for.
    i.uuid = *vrell_table::format::uuid::Uuid::parse(
        fmt::format("{:02x}{:02x}{:02x}{:02x}-0000-4000-8000-000000000000", id, id, id, id));
    i.fields = std::move(fields);
    i.name = "idx" + std::to_string(id);
    i.dataset_version = 1;
    // No bitmap and an empty bitmap are different states: the first means the coverage is unknown,
    // the second that no fragment is covered. Passing nullopt leaves the field unset.
    if (bitmap) {
      i.fragment_bitmap.emplace();
      for (const auto f : *bitmap) i.fragment_bitmap->add(f);
    }
    return i;
  }
  /// A dataset whose B-tree "a_idx" covers every fragment, plus the given entries.
  Dataset with_entries(std::vector<vrell_table::format::index::Index> extra) {
    // Commits twice: the B-tree can be trained only on a dataset that exists, and the second
    // commit then records it with the extra entries. It goes in at the front, so tests can take
    // a_idx as entry 0.
    maker_.commit(fragments_);
    const auto btree = train_btree(maker_.open(), "a", "a_idx");
    EXPECT_TRUE(btree.has_value()) << platform::testing::describe_result(btree);
    extra.insert(extra.begin(), *btree);
    maker_.commit(fragments_, extra);
    return maker_.open();
  }
  static std::vector<std::string> rewritten_names(
      const Dataset& ds, const std::vector<dataset::transaction::RewrittenIndex>& r) {
    std::vector<std::string> out;
    const auto entries = **ds.load_indices();
    for (const auto& x : r) {
      for (const auto& e : entries) {
        // Maps each old id back to its index's name, keeping the order of the results. An old id
        // that the dataset does not list adds no name, so the caller's comparison comes out short
        // and fails.
        if (e.uuid == x.old_id) out.push_back(e.name);
      }
      EXPECT_NE(x.new_id, x.old_id);
    }
    return out;
  }

  DatasetMaker maker_;
  std::vector<Fragment> fragments_;
};

TEST_F(Remapper, RewritesTheIndexesCoveringAffectedFragmentsAndThoseWithoutBitmap) {
  // idx1 covers only fragment 2, idx2 has no bitmap; both on column a through the B-tree files
  // of a_idx, which the remap reads.
  const Dataset ds = with_entries({});
  const auto btree = (**ds.load_indices())[0];
  auto only_two = btree;
  only_two.uuid = *vrell_table::format::uuid::Uuid::new_v4();
  only_two.name = "only_two";
  // Replaces the bitmap copied from a_idx, which covers all three fragments; adding 2 to that one
  // would have changed nothing.
  only_two.fragment_bitmap = vrell_core::utils::roaring::Bitmap();
  only_two.fragment_bitmap->add(2);
  auto unknown_coverage = btree;
  unknown_coverage.uuid = *vrell_table::format::uuid::Uuid::new_v4();
  unknown_coverage.name = "no_bitmap";
  unknown_coverage.fragment_bitmap.reset();
  for (const auto& e : {only_two, unknown_coverage}) {
    // Index files live in a folder named by uuid, so the two entries with new uuids need their own
    // copies before a remap can open them.
    const auto from = index_dir(ds, btree.uuid);
    for (const char* file : {"page_data.vrell", "page_lookup.vrell"}) {
      ASSERT_OK(
          ds.object_store->copy(from.known_child(file), index_dir(ds, e.uuid).known_child(file)));
    }
  }
  maker_.commit(fragments_, std::vector{btree, only_two, unknown_coverage});
  const Dataset latest = maker_.open();
  // Row (0, 0) is deleted and row (0, 1) moves to fragment 9, offset 0. Rows absent from the map
  // were not rewritten and keep their ids, as the check on row (1, 0) at the end confirms.
  opt::RowIdMap map = {{row_id(0, 0), std::nullopt}, {row_id(0, 1), row_id(9, 0)}};

  dataset::index::DatasetIndexRemapperOptions options;
  ASSERT_OK_AND_ASSIGN(auto remapper, options.create_remapper(latest));
  // With fragments 0 and 1 affected, a_idx overlaps and only_two, which covers just fragment 2, is
  // left alone. The entry without a bitmap cannot be ruled out, so it is rewritten here and also
  // below, where no fragment is affected.
  ASSERT_OK_AND_ASSIGN(auto some, remapper->remap_indices(map, {0, 1}));
  EXPECT_EQ(rewritten_names(latest, some), (std::vector<std::string>{"a_idx", "no_bitmap"}));
  ASSERT_OK_AND_ASSIGN(auto none_affected, remapper->remap_indices(map, {}));
  EXPECT_EQ(rewritten_names(latest, none_affected), (std::vector<std::string>{"no_bitmap"}));
  // Both sides come from the same source index, no_bitmap: it is second in the first result and
  // alone in the other.
  EXPECT_NE(some[1].new_id, none_affected[0].new_id);  // every rewrite draws a fresh id
  // The remapped copy dropped the deleted row and moved the other.
  auto store = std::make_shared<vrell_index::scalar::vrell_format::VrellIndexStore>(
      *latest.object_store, index_dir(latest, some[0].new_id));
  ASSERT_OK_AND_ASSIGN(const auto copy, vrell_index::scalar::btree::BTreeIndex::load(store));
  // The range has no lower bound and its upper bound lies far above the 15 values stored, so the
  // search returns every row id in the remapped copy.
  ASSERT_OK_AND_ASSIGN(
      const auto ids,
      copy->search(vrell_index::scalar::ScalarQuery::range(
          vrell_index::scalar::Bound::unbounded(),
          vrell_index::scalar::Bound::excluded(arrow::MakeScalar(std::int64_t{100'000})))));
  std::set<std::uint64_t> found(ids->raw_values(), ids->raw_values() + ids->length());
  EXPECT_FALSE(found.contains(row_id(0, 0)));
  EXPECT_FALSE(found.contains(row_id(0, 1)));
  EXPECT_TRUE(found.contains(row_id(9, 0)));
  EXPECT_TRUE(found.contains(row_id(1, 0)));
}

struct RefusalCase {
  const char* name;
  std::vector<std::int32_t> fields;
  const char* message;
};

class RemapRefusal : public Remapper, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RemapRefusal, IsAnIndexErrorNamingTheProblem) {
  // Without a bitmap the entry is not passed over for lack of coverage, so the remapper has to
  // look at its fields. No index files exist for it.
  const auto bad = entry(7, GetParam().fields, std::nullopt);
  const Dataset ds = with_entries({bad});
  dataset::index::DatasetIndexRemapperOptions options;
  ASSERT_OK_AND_ASSIGN(auto remapper, options.create_remapper(ds));
  const auto result = remapper->remap_indices({}, {0});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  EXPECT_NE(result.error().to_string().find(GetParam().message), std::string::npos)
      << result.error().to_string();
}

// The field list alone provokes each refusal: two fields, none at all, or an id that the schema
// does not have. The messages are matched as substrings, so the wording around them may change.
INSTANTIATE_TEST_SUITE_P(
    Entries, RemapRefusal,
    ::testing::Values(
        RefusalCase{"TwoFields", {0, 1}, "Remapping indices with multiple fields is not supported"},
        RefusalCase{"NoField", {}, "An index existed with no fields: 07070707"},
        RefusalCase{"FieldGone", {42}, "refers to field id 42"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Remapper, AnUnknownIdIsAnIndexError) {
  const Dataset ds = with_entries({});
  // The entry is built just for a well-formed uuid and never committed, so the lookup by id is
  // what fails, before the empty map could matter.
  const auto missing = entry(9, {0}, std::nullopt).uuid;
  const auto result = vrell::index::remap_index(ds, missing, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Index);
  EXPECT_NE(
      result.error().to_string().find("Index with id " + missing.to_string() + " does not exist"),
      std::string::npos);
}

}  // namespace
}  // namespace vrell::testing
