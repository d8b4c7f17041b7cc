// Optimising a dataset's indexes: appended fragments folded into B-tree and IVF_PQ indexes,
// deltas merged by count, the committed entries and their bitmaps, and the refusals of a merge.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/index/append.hpp"
#include "vrell/index/open.hpp"
#include "vrell/index/vector/params.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/index_fixtures.hpp"
#include "vrell/tests/vector_build_fixtures.hpp"
#include "vrell_index/scalar/btree.hpp"

namespace vrell::testing {
namespace {

using vrell_core::error::ErrorKind;
using vrell_index::IndexType;
using vrell_index::optimize::OptimizeOptions;
namespace tx = vrell::dataset::transaction;

constexpr std::int32_t kDim = 8;

// Values are generated from row 0 and the head is cut off, so a later batch continues the same
// sequence. For first = 400 and n = 50, 450 rows of 8 floats make 3600 values; the first 3200 are
// dropped and 400 remain, which is 50 rows.
RecordBatchPtr vectors(std::int64_t first, std::int64_t n) {
  const auto values = vector_build::clustered_values(static_cast<std::size_t>(first + n), kDim);
  std::vector<float> tail(values.begin() + first * kDim, values.end());
  return vector_build::vector_batch(first, vector_build::float_lists(tail, kDim));
}

// Tests work on ds_, which create_index and optimize_indices move forward in place, while append()
// replaces it with a freshly opened dataset. Entries fetched earlier are copies, so they can be
// compared with the state afterwards.
class OptimizeTest : public ::testing::Test {
 protected:
  /// 400 rows in two fragments, with an IVF_PQ index "vec_idx" and a B-tree "id_idx".
  void SetUp() override {
    ds_ = table_.write({vectors(0, 400)}, /*rows_per_file=*/200);
    const std::vector<std::string> vec{"vec"};
    const auto params = vrell::index::vector::VectorIndexParams::ivf_pq(
        4, 8, 2, false, vrell_linalg::distance::DistanceType::L2, 10);
    // No name is given here or for the B-tree below; the tests rely on the default names "vec_idx"
    // and "id_idx".
    ASSERT_OK(ds_.create_index(vec, IndexType::Vector, {}, params, false));
    IndexedTable::btree(ds_, "id");
    next_ = 400;
  }
  /// Appends `n` rows as one fragment and moves the dataset to the new version.
  void append(std::int64_t n) {
    // The default limit of 1 << 20 rows per file is far above n, which keeps the append to one
    // fragment. The handle returned by write is dropped, and reopening gives ds_ a new session
    // whose caches start without the earlier lists and indexes.
    table_.write({vectors(next_, n)});
    next_ += n;
    ds_ = table_.open();
  }
  // Returns the entries in their committed order, which the merge tests depend on. A failed lookup
  // is recorded and yields an empty vector, so callers that take [0] need the name to exist.
  std::vector<dataset::Index> entries(const std::string& name) {
    auto named = ds_.load_indices_by_name(name);
    EXPECT_TRUE(named.has_value());
    return named ? *named : std::vector<dataset::Index>{};
  }
  /// The rows a vector index holds, partition by partition.
  std::vector<std::uint32_t> vector_rows(const dataset::Index& entry) {
    auto opened = ds_.open_generic_index("vec", entry.uuid.to_string());
    EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
    const auto* ivf = (*opened)->as_any().downcast<vrell::index::vector::ivf::IVFIndex>();
    EXPECT_NE(ivf, nullptr);
    // One length per partition. Tests compare the whole list to see that the distribution is
    // unchanged, or pass it to total() to count rows.
    return ivf->ivf().lengths;
  }
  static std::uint32_t total(const std::vector<std::uint32_t>& lengths) {
    return std::accumulate(lengths.begin(), lengths.end(), 0u);
  }
  // Counts the rows stored in the index's own page file, batch by batch, so the result shows what
  // was written into the B-tree and not what the dataset holds.
  std::int64_t btree_rows(const dataset::Index& entry) {
    auto store = vrell::index::index_store(ds_, entry.uuid.to_string());
    auto pages = (*store)->open_index_file(vrell_index::scalar::btree::kPageDataFile);
    EXPECT_TRUE(pages.has_value());
    std::int64_t rows = 0;
    for (std::uint32_t p = 0; p < (*pages)->num_batches(); ++p) {
      rows += (*(*pages)->read_record_batch(p))->num_rows();
    }
    return rows;
  }
  // Read from the manifest ds_ has at the time of the call, so it must be called after the step
  // whose result is checked.
  vrell_core::utils::roaring::Bitmap all_fragments() const {
    vrell_core::utils::roaring::Bitmap out;
    for (const auto& f : *ds_.manifest->fragments) out.add(static_cast<std::uint32_t>(f.id));
    return out;
  }

  // Declared before ds_ and so destroyed after it, which keeps the table's directory object alive
  // as long as the dataset is in use.
  IndexedTable table_;
  dataset::Dataset ds_;
  // The id of the next appended row: 400 after SetUp, 450 after appending 50. It keeps ids
  // contiguous across appends.
  std::int64_t next_ = 0;
};

TEST_F(OptimizeTest, AppendedRowsJoinBothIndexesUnderNewIds) {
  append(50);
  const auto old_vec = entries("vec_idx");
  const auto old_id = entries("id_idx");
  // Noted before optimising, because a new entry must record the version whose data it was built
  // from, not the version that its own commit creates.
  const std::uint64_t read_version = ds_.manifest->version;
  ASSERT_OK(ds_.optimize_indices(OptimizeOptions{1}));
  EXPECT_EQ(ds_.manifest->version, read_version + 1);  // one commit for both groups
  for (const auto* name : {"vec_idx", "id_idx"}) {
    const auto now = entries(name);
    ASSERT_EQ(now.size(), 1u) << name;
    EXPECT_NE(now[0].uuid, (std::string(name) == "vec_idx" ? old_vec : old_id)[0].uuid);
    EXPECT_EQ(now[0].dataset_version, read_version);
    EXPECT_EQ(now[0].fields, (std::string(name) == "vec_idx" ? old_vec : old_id)[0].fields);
    EXPECT_EQ(*now[0].fragment_bitmap, all_fragments());
    ASSERT_OK_AND_ASSIGN(auto missing, ds_.unindexed_fragments(name));
    EXPECT_TRUE(missing.empty());
  }
  EXPECT_EQ(total(vector_rows(entries("vec_idx")[0])), 450u);
  EXPECT_EQ(btree_rows(entries("id_idx")[0]), 450);
  // The appended rows are found through the B-tree.
  auto shared = std::make_shared<const dataset::Dataset>(ds_);
  dataset::scanner::Scanner s(shared);
  ASSERT_OK(s.filter("id >= 440"));
  // After the append ids run from 0 to 449, so 440 to 449 match. All ten lie in the appended
  // fragment, which the index did not cover before.
  EXPECT_EQ(scanned_ids(s).size(), 10u);
}

TEST_F(OptimizeTest, EveryIndexIsRewrittenWhenEverythingIsCovered) {
  const auto old_vec = entries("vec_idx")[0];
  const auto version = ds_.manifest->version;
  // A count of 1 rewrites the newest entry even with no new rows, unlike a count of 0, which
  // commits nothing in that situation.
  ASSERT_OK(ds_.optimize_indices(OptimizeOptions{1}));
  EXPECT_EQ(ds_.manifest->version, version + 1);
  const auto now = entries("vec_idx");
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].uuid, old_vec.uuid);
  EXPECT_EQ(vector_rows(now[0]), vector_rows(old_vec));
  EXPECT_EQ(btree_rows(entries("id_idx")[0]), 400);
}

TEST_F(OptimizeTest, GenericOpenOfAVectorIndexIsServedFromTheVectorCache) {
  const std::string uuid = entries("vec_idx")[0].uuid.to_string();
  ASSERT_OK_AND_ASSIGN(auto opened, ds_.open_generic_index("vec", uuid));
  EXPECT_EQ(opened->index_type(), IndexType::Vector);
  // With the file gone only the cache can answer, and nothing is probed.
  ASSERT_OK_AND_ASSIGN(auto dir, vrell::index::index_dir(ds_, uuid));
  ASSERT_TRUE(
      ds_.object_store->inner->delete_object(dir.known_child(vrell::index::kVectorIndexFile))
          .has_value());
  ASSERT_OK_AND_ASSIGN(auto again, ds_.open_generic_index("vec", uuid));
  EXPECT_EQ(again.get(), opened.get());
  // A fresh open has its own session and an empty cache, so it must go to the deleted file and
  // fails. That shows the earlier success came from the cache.
  EXPECT_FALSE(table_.open().open_generic_index("vec", uuid).has_value());
}

TEST_F(OptimizeTest, AFilterOnTheVectorColumnIsNotSentToItsVectorIndex) {
  ASSERT_OK_AND_ASSIGN(auto info, ds_.scalar_index_info());
  EXPECT_FALSE(info.get_index("vec").has_value());
  EXPECT_TRUE(info.get_index("id").has_value());
  dataset::scanner::Scanner s(std::make_shared<const dataset::Dataset>(ds_));
  ASSERT_OK(s.filter("vec IS NOT NULL AND id < 3"));
  // Ids 0, 1 and 2 remain. The condition on vec has to be evaluated without an index while the one
  // on id may use the B-tree.
  EXPECT_EQ(scanned_ids(s).size(), 3u);
}

TEST_F(OptimizeTest, ADatasetWithoutIndexesIsLeftAlone) {
  IndexedTable plain;
  dataset::Dataset ds = plain.write({id_name_batch(0, 10)});
  ASSERT_OK(ds.optimize_indices(OptimizeOptions{1}));
  EXPECT_EQ(ds.manifest->version, 1u);
  // Checked on a fresh open as well, so a version committed to storage without moving ds would
  // also be noticed.
  EXPECT_EQ(plain.open().manifest->version, 1u);
}

// Three entries of "vec_idx" holding 400, 50 and 50 rows, then optionally 50 more rows appended.
struct MergeCase {
  const char* name;
  // Passed to OptimizeOptions as is, and may exceed the number of entries, in which case all of
  // them are merged.
  std::size_t to_merge;
  bool appended;
  std::vector<std::uint32_t> rows_after;  // the rows of each "vec_idx" entry afterwards
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// OptimizeTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class MergeCountTest : public OptimizeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeCountTest, MergesTheNewestEntriesWithTheNewRows) {
  for (int delta = 0; delta < 2; ++delta) {
    append(50);
    // A count of 0 merges nothing and puts the 50 new rows into an entry of their own. Two rounds
    // therefore give the entries 400, 50, 50 that every case starts from.
    ASSERT_OK(ds_.optimize_indices(OptimizeOptions{0}));
  }
  const auto before = entries("vec_idx");
  ASSERT_EQ(before.size(), 3u);
  if (GetParam().appended) append(50);
  ASSERT_OK(ds_.optimize_indices(OptimizeOptions{GetParam().to_merge}));
  const auto after = entries("vec_idx");
  std::vector<std::uint32_t> rows;
  for (const auto& e : after) rows.push_back(total(vector_rows(e)));
  EXPECT_EQ(rows, GetParam().rows_after);
  // Unmerged entries stay in front, unchanged; the new one covers every fragment.
  const std::size_t kept = after.size() - 1;
  for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(after[i], before[i]);
  // Expected even of a 50-row delta: its bitmap names every fragment of the table, so it must not
  // be read as the list of fragments whose rows sit in that entry.
  EXPECT_EQ(*after.back().fragment_bitmap, all_fragments());
  // With no merge asked for and nothing new there is nothing to add: no empty delta.
  if (GetParam().to_merge == 0 && !GetParam().appended) {
    EXPECT_EQ(after, before);
  }
}

// Merging starts at the newest entry and takes in the appended rows. With 2 of 3 that is 50 + 50 +
// 50 = 150 beside the untouched 400; with 5 it is 400 + 50 + 50 + 50 = 550. Merging 1 without new
// rows rewrites the last 50 alone.
INSTANTIATE_TEST_SUITE_P(
    Counts, MergeCountTest,
    ::testing::Values(MergeCase{"NoneMergedNewDelta", 0, true, {400, 50, 50, 50}},
                      MergeCase{"NoneMergedNothingNew", 0, false, {400, 50, 50}},
                      MergeCase{"TwoOfThree", 2, true, {400, 150}},
                      MergeCase{"FiveOfThreeMergesAll", 5, true, {550}},
                      MergeCase{"OneOfThree", 1, false, {400, 50, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptimizeTest, ADeltaOptimisationWithoutNewRowsCommitsNothing) {
  const auto vec = entries("vec_idx");
  const auto id = entries("id_idx");
  const auto version = ds_.manifest->version;
  for (int run = 0; run < 3; ++run) ASSERT_OK(ds_.optimize_indices(OptimizeOptions{0}));
  EXPECT_EQ(ds_.manifest->version, version);
  EXPECT_EQ(entries("vec_idx"), vec);
  EXPECT_EQ(entries("id_idx"), id);
}

TEST_F(OptimizeTest, AScalarGroupUpdatesTheNewestEntryItReplaces) {
  // "id_idx" becomes [the 400-row B-tree, a 450-row B-tree] after 50 rows are appended.
  append(50);
  // Built after the append, so it holds all 450 rows while "id_idx" still holds 400. The differing
  // counts later tell which of the two was rewritten.
  IndexedTable::btree(ds_, "id", "newer");
  const auto older = entries("id_idx")[0];
  auto newer = entries("newer")[0];
  const auto renamed = newer;
  newer.name = "id_idx";
  // The first list is what the commit adds and the second what it removes. renamed was copied
  // before the name changed, so it still describes the committed entry "newer".
  const auto t = tx::Transaction::create(
      ds_.manifest->version, tx::operation::CreateIndex{{older, newer}, {renamed}}, std::nullopt);
  ASSERT_OK(io::commit::commit_transaction(ds_, *ds_.object_store, *ds_.commit_handler, t, {}));
  ds_ = table_.open();
  ASSERT_EQ(entries("id_idx").size(), 2u);
  ASSERT_OK(ds_.optimize_indices(OptimizeOptions{1}));
  const auto now = entries("id_idx");
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], older);  // kept as it was
  EXPECT_NE(now[1].uuid, newer.uuid);
  EXPECT_EQ(btree_rows(now[1]), 450);  // the newest entry's rows, not the oldest's
}

TEST_F(OptimizeTest, EntriesOfOneNameOfTwoKindsAreRefused) {
  auto vec = entries("vec_idx")[0];
  auto id = entries("id_idx")[0];
  // Copied before both names are overwritten, since the removal has to list the entries as they
  // were committed.
  const auto removed = std::vector{vec, id};
  vec.name = id.name = "mixed";
  const auto t = tx::Transaction::create(
      ds_.manifest->version, tx::operation::CreateIndex{{id, vec}, removed}, std::nullopt);
  ASSERT_OK_AND_ASSIGN(
      auto m, io::commit::commit_transaction(ds_, *ds_.object_store, *ds_.commit_handler, t, {}));
  ds_ = table_.open();
  const auto version = ds_.manifest->version;
  const auto r = ds_.optimize_indices(OptimizeOptions{1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Index);
  // The order follows the transaction, id before vec, and debug() is taken from the renamed local
  // copies, so the committed entries must match them in every printed field.
  EXPECT_EQ(r.error().message(),
            "Append index: invalid index deltas: [" + id.debug() + ", " + vec.debug() + "]");
  EXPECT_EQ(ds_.manifest->version, version);
}

struct RefusalCase {
  const char* name;
  // Each inner list becomes one entry: {} is an empty group, while {{0}, {}} is two entries of
  // which the second has no fields.
  std::vector<std::vector<std::int32_t>> fields;  // one entry per list
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MergeRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MergeRefusalTest, FailsBeforeWritingAnIndex) {
  IndexedTable table;
  const auto ds = std::make_shared<const dataset::Dataset>(table.write({id_name_batch(0, 10)}));
  std::vector<dataset::Index> group;
  for (const auto& fields : GetParam().fields) {
    dataset::Index entry;
    // The entry's position becomes the eighth digit of the uuid, so the second entry is
    // 00000001-..., the id its refusal message must quote. One digit allows for up to ten entries
    // in a case.
    entry.uuid = *vrell_table::format::uuid::Uuid::parse("0000000" + std::to_string(group.size()) +
                                                         "-0000-4000-8000-000000000000");
    entry.name = "g";
    entry.fields = fields;
    // The bitmap is present but empty, so a refusal cannot stem from a missing one.
    entry.fragment_bitmap.emplace();
    group.push_back(entry);
  }
  const auto r = vrell::index::append::merge_indices(ds, group, OptimizeOptions{1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Index);
  EXPECT_EQ(r.error().message(), GetParam().message);
  // The absence of the _indices directory shows that the checks ran before any index file was
  // created.
  ASSERT_OK_AND_ASSIGN(bool written, ds->object_store->exists(ds->base.known_child("_indices")));
  EXPECT_FALSE(written);
}

// Messages are compared in full, so a change of wording in the merge code has to be made here too.
// Field 7 is unknown because the table has just the columns id and name.
INSTANTIATE_TEST_SUITE_P(
    Refusals, MergeRefusalTest,
    ::testing::Values(
        RefusalCase{"NoEntries", {}, "Append index: no prevoius index found"},
        RefusalCase{"VanishedField", {{7}}, "Append index: column 7 does not exist"},
        RefusalCase{"EntryWithoutFields",
                    {{0}, {}},
                    "Append index: index 00000001-0000-4000-8000-000000000000 lists no fields"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::testing
