// The scalar-index plan nodes over a B-tree on "id": three fragments of ten rows (ids 0 to 29)
// covered by the index, rows 12 and 13 deleted, and a fourth fragment (ids 30 to 39) appended
// after the index was built; and scans whose filters plan through the index.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/query/plan.hpp"
#include "platform/testing/assert.hpp"
#include "vrell/io/exec/scalar_index.hpp"
#include "vrell/tests/index_fixtures.hpp"
#include "vrell_query/exec.hpp"

namespace vrell::testing {
namespace {

namespace pq = platform::query;
namespace si = vrell::io::exec::scalar_index;
using vrell::dataset::Fragment;
using vrell_core::error::ErrorKind;
using vrell_index::scalar::Bound;
using vrell_index::scalar::ScalarQuery;
using vrell_index::scalar::expression::ScalarIndexExpr;

// The fragment takes the upper 32 bits and the offset the lower 32, so row_id(1, 2) is 4294967298.
// An offset of 2^32 or more would spill into the fragment part.
std::uint64_t row_id(std::uint64_t fragment, std::uint64_t offset) {
  return fragment << 32 | offset;
}

// The bound is exclusive: id_below(25) selects ids 0 to 24.
ScalarIndexExpr id_below(std::int64_t v) {
  return ScalarIndexExpr::query(
      "id", ScalarQuery::range(Bound::unbounded(),
                               Bound::excluded(std::make_shared<arrow::Int64Scalar>(v))));
}

ScalarIndexExpr id_in(std::vector<std::int64_t> values) {
  std::vector<std::shared_ptr<arrow::Scalar>> scalars;
  for (auto v : values) scalars.push_back(std::make_shared<arrow::Int64Scalar>(v));
  return ScalarIndexExpr::query("id", ScalarQuery::is_in(std::move(scalars)));
}

class ScalarIndexNodesTest : public ::testing::Test {
 protected:
  // The order of steps makes the cases. The index is built before the deletion, so it still holds
  // rows 12 and 13, and before the second write, so fragment 3 stays outside it. The table is
  // reopened at the end so that ds_ sees all of these changes.
  void SetUp() override {
    // This first write is the version the scan tests later check out as version 1, so nothing may
    // be written before it.
    dataset::Dataset ds = table_.write({id_name_batch(0, 30)}, /*rows_per_file=*/10);
    IndexedTable::btree(ds, "id");
    ASSERT_OK(ds.delete_rows("id = 12 OR id = 13"));
    table_.write({id_name_batch(30, 10)});
    ds_ = std::make_shared<const dataset::Dataset>(table_.open());
    ASSERT_EQ(ds_->manifest->fragments->size(), 4u);
  }
  // Positions index the manifest's fragment list and are not checked, so they must lie in 0 to 3.
  // The fragments are copied, in the order asked for.
  std::shared_ptr<const std::vector<Fragment>> fragments(std::vector<std::size_t> positions) {
    auto out = std::make_shared<std::vector<Fragment>>();
    for (auto p : positions) out->push_back((*ds_->manifest->fragments)[p]);
    return out;
  }
  /// Every batch of the node's stream.
  static std::vector<pq::BatchPtr> run(const pq::PlanPtr& node) {
    std::vector<pq::BatchPtr> out;
    auto stream = node->execute(0, nullptr);
    EXPECT_TRUE(stream.has_value());
    while (auto item = (*stream)->next()) {
      EXPECT_TRUE(item->has_value()) << (item->has_value() ? "" : item->error().to_string());
      // An error item holds no batch to dereference, so the loop stops once the failure is
      // recorded.
      if (!item->has_value()) break;
      out.push_back(**item);
    }
    return out;
  }
  // The cast is unchecked: column 0 must be a UInt64 array. The values are copied raw, without
  // looking at nulls.
  static std::vector<std::uint64_t> ids(const pq::BatchPtr& batch) {
    const auto& a = static_cast<const arrow::UInt64Array&>(*batch->column(0));
    return {a.raw_values(), a.raw_values() + a.length()};
  }
  IndexedTable table_;
  std::shared_ptr<const dataset::Dataset> ds_;
};

TEST_F(ScalarIndexNodesTest, MaterializeListsSelectedUndeletedRowsOfItsFragmentsOnly) {
  // The query selects ids 0 to 24. Fragment 1 gives its ten rows less offsets 2 and 3 (ids 12 and
  // 13), fragment 2 its offsets 0 to 4 (ids 20 to 24): 13 row ids, all in one batch.
  const auto node = si::MaterializeIndexExec::make(ds_, id_below(25), fragments({1, 2}));
  EXPECT_EQ(pq::display_tree(*node), "MaterializeIndex: query=id < 25\n");
  const auto batches = run(node);
  ASSERT_EQ(batches.size(), 1u);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t o : {0, 1, 4, 5, 6, 7, 8, 9}) expected.push_back(row_id(1, o));
  for (std::uint64_t o = 0; o < 5; ++o) expected.push_back(row_id(2, o));
  EXPECT_EQ(ids(batches[0]), expected);  // nothing of fragment 0, though the index selects it
}

TEST_F(ScalarIndexNodesTest, ANegationListsEveryRowButTheMatchedAndTheDeleted) {
  // The inner query matches ids 10 to 14 of fragment 1, the deleted 12 and 13 among them, which
  // leaves offsets 5 to 9.
  const auto node =
      si::MaterializeIndexExec::make(ds_, ScalarIndexExpr::not_(id_below(15)), fragments({1}));
  const auto batches = run(node);
  ASSERT_EQ(batches.size(), 1u);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t o = 5; o < 10; ++o) expected.push_back(row_id(1, o));
  EXPECT_EQ(ids(batches[0]), expected);
}

TEST_F(ScalarIndexNodesTest, AnEmptyFragmentListStillYieldsOneEmptyBatch) {
  const auto batches = run(si::MaterializeIndexExec::make(ds_, id_below(25), fragments({})));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]->num_rows(), 0);
}

TEST_F(ScalarIndexNodesTest, TheMaskNodeYieldsTheSerialisedMask) {
  // Id 3 is offset 3 of fragment 0 and id 12 is offset 2 of fragment 1.
  const auto node = si::ScalarIndexExec::make(ds_, id_in({3, 12}));
  EXPECT_EQ(pq::display_tree(*node), "ScalarIndexQuery: query=id IN [3,12]\n");
  const auto batches = run(node);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto mask,
                       vrell_core::utils::mask::RowIdMask::from_arrow(
                           static_cast<const arrow::BinaryArray&>(*batches[0]->column(0))));
  // A list of values gives an allow list alone, with no block list beside it.
  EXPECT_FALSE(mask.block_list.has_value());
  ASSERT_TRUE(mask.allow_list.has_value());
  // The index still holds the deleted row; deletions are the materialising node's business.
  EXPECT_EQ(mask.allow_list->row_ids(), (std::vector<std::uint64_t>{row_id(0, 3), row_id(1, 2)}));
}

TEST_F(ScalarIndexNodesTest, RefusedOperationsAreNotImplemented) {
  const auto node = si::ScalarIndexExec::make(ds_, id_below(3));
  EXPECT_EQ(node->statistics().error().kind(), pq::ErrorKind::kNotImplemented);
  EXPECT_EQ(node->with_new_children({}).error().kind(), pq::ErrorKind::kNotImplemented);
}

TEST_F(ScalarIndexNodesTest, AColumnWithoutIndexFailsInTheStream) {
  const auto node =
      si::ScalarIndexExec::make(ds_, ScalarIndexExpr::query("name", ScalarQuery::is_null()));
  // Making and executing the node both succeed; the missing index shows only as the first item,
  // after which the stream ends.
  auto stream = node->execute(0, nullptr);
  ASSERT_TRUE(stream.has_value());
  auto item = (*stream)->next();
  ASSERT_TRUE(item.has_value());
  ASSERT_FALSE(item->has_value());
  EXPECT_NE(item->error().message().find(
                "Scanner created plan for index query on name but no index on dataset for that "
                "column"),
            std::string::npos)
      << item->error().message();
  EXPECT_FALSE((*stream)->next().has_value());
}

TEST_F(ScalarIndexNodesTest, TheLookupNodeMapsEachBatchOfKeysToTargetRows) {
  auto keys_schema = arrow::schema({arrow::field("id", arrow::int64())});
  auto keys = [&](std::vector<std::int64_t> v) {
    arrow::Int64Builder b;
    EXPECT_TRUE(b.AppendValues(v).ok());
    return arrow::RecordBatch::Make(keys_schema, static_cast<std::int64_t>(v.size()),
                                    {b.Finish().ValueOrDie()});
  };
  // 12 is deleted, 35 lies in the uncovered fragment, 99 exists nowhere.
  auto input = vrell_query::exec::OneShotExec::make(pq::memory_stream(
      keys_schema, std::vector<pq::BatchPtr>{keys({21, 3, 3, 12}), keys({99, 35})}));
  const auto node = si::MapIndexExec::make(ds_, "id", input);
  EXPECT_EQ(node->display(pq::DisplayFormat::kDefault), "IndexedLookup");
  const auto batches = run(node);
  ASSERT_EQ(batches.size(), 2u);
  // The result follows row ids, not keys: 21 comes first in the input but last here. The repeated
  // 3 gives one row and the deleted 12 none.
  EXPECT_EQ(ids(batches[0]), (std::vector<std::uint64_t>{row_id(0, 3), row_id(2, 1)}));
  // A batch of keys without a match still gives a batch, so outputs stay one to one with inputs.
  EXPECT_EQ(batches[1]->num_rows(), 0);
}

// ---- scans planned through the index ----

struct FilterCase {
  const char* name;
  const char* filter;
  bool through_index;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class IndexedScanTest : public ScalarIndexNodesTest,
                        public ::testing::WithParamInterface<FilterCase> {};

TEST_P(IndexedScanTest, ReturnsTheRowsOfAFullScan) {
  dataset::scanner::Scanner indexed(ds_);
  ASSERT_OK(indexed.filter(GetParam().filter));
  ASSERT_OK_AND_ASSIGN(auto plan, indexed.create_plan());
  const std::string tree = pq::display_tree(*plan);
  // The plan must hold the index node exactly when the case says so; the tree is printed on a
  // mismatch.
  EXPECT_EQ(tree.find("MaterializeIndex") != std::string::npos, GetParam().through_index) << tree;
  // The version before the index: the same rows by brute force.
  ASSERT_OK_AND_ASSIGN(auto unindexed, ds_->checkout_version(1));
  auto plain_ds = std::make_shared<const dataset::Dataset>(std::move(unindexed));
  dataset::scanner::Scanner plain(plain_ds);
  ASSERT_OK(plain.filter(GetParam().filter));
  // Both results are sorted before they are compared, so this test says nothing about the order of
  // rows.
  auto got = scanned_ids(indexed);
  auto want = scanned_ids(plain);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  // Version 1 still has rows 12 and 13 and lacks fragment 3.
  std::erase_if(want, [](const auto& v) { return v == 12 || v == 13; });
  // Fragment 3 is missing from version 1, so its matches come from a second scan of the current
  // dataset. The parentheses matter for the filter with OR: AND binds tighter, so without them "id
  // >= 30" would limit only "id = 33", and row 14 would be added a second time.
  dataset::scanner::Scanner appended(ds_);
  ASSERT_OK(appended.filter("(" + std::string(GetParam().filter) + ") AND id >= 30"));
  for (auto v : scanned_ids(appended)) want.push_back(v);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// Equality touches a deleted row (13), an indexed one (14) and an appended one (33), and must
// return 14 and 33. WithRefine joins an indexed condition with one on "name", which has no index;
// NotIndexed has only the latter and must plan without the index node.
INSTANTIATE_TEST_SUITE_P(
    Filters, IndexedScanTest,
    ::testing::Values(FilterCase{"Range", "id < 15", true},
                      FilterCase{"Equality", "id = 13 OR id = 14 OR id = 33", true},
                      FilterCase{"Negation", "NOT (id >= 5)", true},
                      FilterCase{"WithRefine", "id > 8 AND name != 'n20'", true},
                      FilterCase{"NotIndexed", "name = 'n4'", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell::testing
