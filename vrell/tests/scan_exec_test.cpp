// The fragment scan node: order, pieces, row ids, deletions, failures, display and statistics.

#include <gtest/gtest.h>

#include <algorithm>

#include "vrell/io/exec/scan.hpp"
#include "vrell/tests/exec_fixtures.hpp"

namespace vrell::io::exec::scan {
namespace {

namespace pq = platform::query;
using testing::a_of;
using testing::a_values;
using testing::DatasetMaker;

class ScanExecTest : public testing::PlanTest {
 protected:
  // Opens the dataset as it stands at the call, so commits and deletions must come first. The read
  // size of 3 is smaller than most of the batches written here, which forces them to be split.
  ScanOptions options(std::vector<Fragment> fragments, std::vector<std::string> columns = {"a"}) {
    ScanOptions o;
    o.dataset = open(maker_);
    o.fragments = std::make_shared<const std::vector<Fragment>>(std::move(fragments));
    o.projection = testing::projection_of(*o.dataset, columns);
    o.read_size = 3;
    o.batch_readahead = 4;
    o.fragment_readahead = 2;
    return o;
  }
  /// Three fragments of several batches each, committed.
  std::vector<Fragment> three_fragments() {
    // The inner lists are rows per batch, giving fragments of 8, 7 and 9 rows.
    auto fragments = std::vector<Fragment>{maker_.fragment(0, {5, 3}), maker_.fragment(1, {7}),
                                           maker_.fragment(2, {2, 6, 1})};
    maker_.commit(fragments);
    return fragments;
  }
  /// Fragment f's "a" values at offsets [0, rows), without `deleted`.
  static std::vector<std::int64_t> expected(std::uint64_t f, std::uint32_t rows,
                                            std::vector<std::uint32_t> deleted = {}) {
    // Deleted rows are named by offset within the fragment, and the survivors keep storage order.
    std::vector<std::int64_t> out;
    for (std::uint32_t o = 0; o < rows; ++o) {
      if (std::find(deleted.begin(), deleted.end(), o) == deleted.end()) out.push_back(a_of(f, o));
    }
    return out;
  }

  DatasetMaker maker_;
};

TEST_P(ScanExecTest, OrderedKeepsStorageOrderAndUnorderedGivesTheSameRows) {
  // The argument is evaluated before the body of options() runs, so the fragments are committed by
  // the time the dataset is opened.
  ScanOptions o = options(three_fragments());
  std::vector<std::int64_t> storage = expected(0, 8);
  // Appends fragments 1 and 2 behind fragment 0, 24 values in all. The unordered check below
  // compares sorted rows with this list, so it relies on a_of growing with fragment and offset.
  for (auto [f, n] : {std::pair{1, 7}, std::pair{2, 9}}) {
    const auto more = expected(f, n);
    storage.insert(storage.end(), more.begin(), more.end());
  }
  const auto ordered = run(VrellScanExec::make(o));
  EXPECT_EQ(a_values(ordered), storage);
  for (const auto& b : ordered) EXPECT_LE(b->num_rows(), 3);

  o.ordered_output = false;
  // Unordered output may arrive differently from run to run, so several runs are compared, each
  // after sorting.
  for (int round = 0; round < 5; ++round) {
    auto got = a_values(run(VrellScanExec::make(o)));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, storage);
  }
}

TEST_P(ScanExecTest, ABatchIsReadInPiecesOfTheReadSize) {
  const Fragment big = maker_.fragment(0, {20000});
  maker_.commit({big});
  ScanOptions o = options({big});
  o.read_size = 8192;
  std::vector<std::int64_t> rows;
  for (const auto& b : run(VrellScanExec::make(o))) rows.push_back(b->num_rows());
  // 20000 rows make two full pieces of 8192 and a last one of 3616.
  EXPECT_EQ(rows, (std::vector<std::int64_t>{8192, 8192, 3616}));
}

TEST_P(ScanExecTest, RowIdsComeLastAndTheSchemaFollowsTheProjection) {
  // The columns are asked for as "b", "a" to show that the output takes the order of the request.
  ScanOptions o = options(three_fragments(), {"b", "a"});
  o.with_row_id = true;
  const auto node = VrellScanExec::make(o);
  EXPECT_EQ(node->schema()->ToString(), "b: string\na: int64 not null\n_rowid: uint64");
  const auto batches = run(node);
  std::vector<std::int64_t> from_ids;
  for (const auto& b : batches) {
    EXPECT_EQ(testing::column_names(b), (std::vector<std::string>{"b", "a", "_rowid"}));
    for (const auto& id : testing::row_ids(b)) {
      ASSERT_TRUE(id.has_value());
      // Splits each id into fragment and offset and computes the value that row must hold.
      // Comparing these with the "a" column ties every id to its own row, not just to some valid
      // row.
      from_ids.push_back(a_of(vrell_core::row_id_fragment(*id), vrell_core::row_id_offset(*id)));
    }
  }
  EXPECT_EQ(from_ids, a_values(batches));
  o.with_row_id = false;
  EXPECT_EQ(VrellScanExec::make(o)->schema()->ToString(), "b: string\na: int64 not null");
}

TEST_P(ScanExecTest, DeletedRowsAreLeftOutOrKeptAsNulls) {
  maker_.commit({maker_.fragment(0, {5, 3}), maker_.fragment(1, {4})});
  // Offsets 5 to 7 are the whole second batch of fragment 0, so one batch loses all its rows while
  // the first loses only offset 1.
  maker_.delete_rows(0, {1, 5, 6, 7});
  maker_.delete_rows(1, {0, 1, 2});
  // The fragments are read back from the manifest after the deletions, since those passed to
  // commit were made before them.
  ScanOptions o = options(*maker_.open().manifest->fragments);
  auto live = expected(0, 8, {1, 5, 6, 7});
  live.push_back(a_of(1, 3));
  EXPECT_EQ(a_values(run(VrellScanExec::make(o))), live);

  o.with_row_id = true;
  o.with_make_deletions_null = true;
  const auto batches = run(VrellScanExec::make(o));
  std::vector<std::optional<std::uint64_t>> ids;
  // With a read size of 3, fragment 0 is read as offsets 0-2, 3-4 and 5-7, and fragment 1 as 0-2
  // and 3. The pieces 5-7 and 1:0-2 are wholly deleted and add nothing; offset 1 shares a piece
  // with live rows, so it stays with a null id.
  for (const auto& b : batches) {
    for (const auto& id : testing::row_ids(b)) ids.push_back(id);
  }
  // A piece keeps its deleted rows, values unchanged and "_rowid" null; a piece whose rows are
  // all deleted comes empty.
  EXPECT_EQ(a_values(batches), (std::vector<std::int64_t>{a_of(0, 0), a_of(0, 1), a_of(0, 2),
                                                          a_of(0, 3), a_of(0, 4), a_of(1, 3)}));
  EXPECT_EQ(ids, (std::vector<std::optional<std::uint64_t>>{
                     0, std::nullopt, 2, 3, 4, vrell_core::make_row_id(1, 3)}));
}

TEST_P(ScanExecTest, UnorderedSmallFragmentsComeWholeBesideThePiecesOfTheLargerOnes) {
  // Fragment 0 (5 + 3 rows) and 1 (7) hold at most read_size rows; fragment 2 (2 + 6 + 1) more.
  maker_.commit(
      {maker_.fragment(0, {5, 3}), maker_.fragment(1, {7}), maker_.fragment(2, {2, 6, 1})});
  maker_.delete_rows(0, {1, 5});
  maker_.delete_rows(2, {0});
  ScanOptions o = options(*maker_.open().manifest->fragments);
  // Exactly the size of fragment 0, so a fragment equal to the read size still counts as small.
  o.read_size = 8;
  o.ordered_output = false;
  struct Case {
    bool deletions_null;
    std::vector<std::int64_t> sizes;  // sorted
  };
  // Leaving deletions out, fragment 0 comes as 8 - 2 = 6 rows, fragment 1 as 7, and fragment 2
  // batch by batch as 2 - 1 = 1, 6 and 1. Keeping them as nulls gives 8, 7, 2, 6 and 1. The sizes
  // are sorted because the order of arrival is open.
  for (const Case& c : {Case{false, {1, 1, 6, 6, 7}}, Case{true, {1, 2, 6, 7, 8}}}) {
    SCOPED_TRACE(c.deletions_null);
    o.with_row_id = true;
    o.with_make_deletions_null = c.deletions_null;
    const auto batches = run(VrellScanExec::make(o));
    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> live;
    for (const auto& b : batches) {
      sizes.push_back(b->num_rows());
      const auto values = a_values({b});
      const auto ids = testing::row_ids(b);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // A null id marks a deleted row that was kept, so the same check serves both modes.
        if (ids[i]) live.push_back(values[i]);
      }
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.sizes);
    std::sort(live.begin(), live.end());
    auto expected_live = expected(0, 8, {1, 5});
    for (const auto& more : {expected(1, 7), expected(2, 9, {0})}) {
      expected_live.insert(expected_live.end(), more.begin(), more.end());
    }
    std::sort(expected_live.begin(), expected_live.end());
    EXPECT_EQ(live, expected_live);
  }
}

TEST_P(ScanExecTest, AFragmentThatCannotBeOpenedFailsInItsPlace) {
  // The dataset is opened before the data file goes away, so the failure has to come from the scan
  // itself.
  ScanOptions o = options(three_fragments());
  maker_.remove_data_file("f1-1.vrell");
  const auto got = items(VrellScanExec::make(o));
  std::vector<std::int64_t> before;
  std::size_t position = 0;
  // Gathers values up to the first error, which must fall after all of fragment 0 and before
  // anything of fragment 2.
  for (; position < got.size() && got[position].has_value(); ++position) {
    const auto v = a_values({*got[position]});
    before.insert(before.end(), v.begin(), v.end());
  }
  EXPECT_EQ(before, expected(0, 8));
  // Must hold before the next line, which would otherwise index past the end when no error came.
  ASSERT_LT(position, got.size());
  EXPECT_EQ(got[position].error().kind(), pq::ErrorKind::kExecution);
  std::vector<std::int64_t> after;
  for (std::size_t i = position + 1; i < got.size(); ++i) {
    // Fragment 1 gives a single error however many rows it had, and the scan then carries on with
    // fragment 2.
    ASSERT_TRUE(got[i].has_value());
    const auto v = a_values({*got[i]});
    after.insert(after.end(), v.begin(), v.end());
  }
  EXPECT_EQ(after, expected(2, 9));
}

TEST_P(ScanExecTest, AnEmptyListEndsAtOnce) {
  maker_.commit({maker_.fragment(0, {2})});
  // The dataset has a fragment, but the scan reads only the list it is given; an empty list gives
  // no item, not even an empty batch.
  ScanOptions o = options({});
  EXPECT_TRUE(items(VrellScanExec::make(o)).empty());
}

// Runs each test of the suite once with parameter 1 and once with 2.
INSTANTIATE_TEST_SUITE_P(Pools, ScanExecTest, ::testing::Values(1, 2), testing::pool_name);

class ScanExecNodeTest : public ::testing::Test {
 protected:
  DatasetMaker maker_;
};

// The row count the statistics declare against the rows the scan yields: recorded counts are an
// estimate (inexact), deleted rows kept as nulls are counted, and only "no fragment" is exact.
TEST_F(ScanExecNodeTest, StatisticsEstimateTheRowsFromTheRecordedCounts) {
  maker_.commit({maker_.fragment(0, {5, 3}), maker_.fragment(1, {4})});
  maker_.delete_rows(0, {1, 2});
  const auto ds = std::make_shared<const dataset::Dataset>(maker_.open());
  // A copy, so clearing its row count leaves the manifest's own fragment as it was.
  Fragment unknown = (*ds->manifest->fragments)[1];
  unknown.physical_rows.reset();
  struct Case {
    const char* name;
    std::vector<Fragment> fragments;
    bool deletions_as_nulls;
    std::string rows;
  };
  // The recorded counts are 8 + 4 = 12 rows, less the 2 deleted ones unless they are kept as
  // nulls. One unknown count makes the whole total absent rather than a partial sum.
  const std::vector<Case> cases = {
      {"none", {}, false, "Exact(0)"},
      {"deletions counted", *ds->manifest->fragments, false, "Inexact(10)"},
      {"deletions kept as nulls", *ds->manifest->fragments, true, "Inexact(12)"},
      {"one count unknown", {(*ds->manifest->fragments)[0], unknown}, false, "Absent"},
  };
  for (const Case& c : cases) {
    ScanOptions o;
    o.dataset = ds;
    o.fragments = std::make_shared<const std::vector<Fragment>>(c.fragments);
    o.projection = testing::projection_of(*ds, {"a", "c"});
    // The row ids are switched on together with the kept deletions, because a null "_rowid" is
    // what marks such a row.
    o.with_row_id = c.deletions_as_nulls;
    o.with_make_deletions_null = c.deletions_as_nulls;
    const auto node = VrellScanExec::make(o);
    ASSERT_OK_AND_ASSIGN(auto stats, node->statistics());
    EXPECT_EQ(pq::to_string(stats.num_rows), c.rows) << c.name;
    EXPECT_TRUE(stats.total_byte_size.is_absent());
    // The two projected columns, plus "_rowid" where it is asked for.
    EXPECT_EQ(stats.column_statistics.size(), c.deletions_as_nulls ? 3u : 2u);
    // Every case is also run, so a fragment without a recorded count must still scan without
    // error.
    ASSERT_OK_AND_ASSIGN(auto stream, vrell_query::exec::execute_plan(node, {}));
    ASSERT_OK_AND_ASSIGN(auto batches, pq::collect(*stream));
    std::size_t rows = 0;
    for (const auto& b : batches) rows += static_cast<std::size_t>(b->num_rows());
    // The recorded counts are right here, so the estimate meets the rows.
    if (!stats.num_rows.is_absent()) {
      EXPECT_EQ(stats.num_rows.value, rows) << c.name;
    }
  }
}

TEST_F(ScanExecNodeTest, DisplayDebugAndRebuild) {
  maker_.commit({maker_.fragment(0, {2})});
  ScanOptions o;
  o.dataset = std::make_shared<const dataset::Dataset>(maker_.open());
  o.fragments = o.dataset->manifest->fragments;
  o.projection = testing::projection_of(*o.dataset, {"a", "b"});
  o.with_row_id = true;
  o.ordered_output = false;
  const auto node = VrellScanExec::make(o);
  // The display names the projected columns but leaves out the read settings, which appear in the
  // debug text below.
  EXPECT_EQ(node->display(pq::DisplayFormat::kDefault),
            "VrellScan: uri=t/data, projection=[a, b], row_id=true, ordered=false");
  EXPECT_EQ(node->display(pq::DisplayFormat::kVerbose), node->display(pq::DisplayFormat::kDefault));
  EXPECT_THAT(node->debug(), ::testing::StartsWith("VrellScanExec { dataset: Dataset {"));
  // The read size and both readaheads are not set in this test, so these are the defaults of
  // ScanOptions.
  EXPECT_THAT(node->debug(), ::testing::HasSubstr("read_size: 8192, batch_readahead: 16, "
                                                  "fragment_readahead: 4, with_row_id: true, "
                                                  "with_make_deletions_null: false, "
                                                  "ordered_output: false }"));
  EXPECT_EQ(node->output_partitioning(), pq::Partitioning::round_robin(1));
  ASSERT_OK_AND_ASSIGN(auto same, node->with_new_children({}));
  // The scan is a leaf: an empty list of children returns the very same node, and any child is
  // refused with an internal error.
  EXPECT_EQ(same.get(), node.get());
  auto refused = node->with_new_children({node});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Internal error: VrellScanExec cannot be assigned children");
  EXPECT_NE(pq::as<VrellScanExec>(*node), nullptr);
}

}  // namespace
}  // namespace vrell::io::exec::scan
