// The take node: construction, display, fetched columns in input order, passing through, errors
// in place, rebuilding, and the rule that merges stacked takes.

#include <gtest/gtest.h>

#include "platform/query/memory_exec.hpp"
#include "vrell/io/exec/optimizer.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell/io/exec/scan.hpp"
#include "vrell/io/exec/take.hpp"
#include "vrell/tests/exec_fixtures.hpp"

namespace vrell::io::exec::take {
namespace {

namespace pq = platform::query;
using testing::a_of;
using testing::DatasetMaker;
using testing::ItemsExec;
using vrell_core::make_row_id;

// Builds a batch whose single column holds the row ids in the given order. An empty list gives a
// batch of no rows, which the tests also use to get at the schema.
pq::BatchPtr ids_batch(const std::vector<std::uint64_t>& ids) {
  arrow::UInt64Builder b;
  for (const auto id : ids) (void)b.Append(id);
  return arrow::RecordBatch::Make(arrow::schema({vrell_core::row_id_field()}),
                                  static_cast<std::int64_t>(ids.size()), {b.Finish().ValueOrDie()});
}

// Fragment 0 has 10 rows in two batches and fragment 1 has 4. These tests run the plans, once for
// each pool parameter listed at the instantiation below.
class TakeExecTest : public testing::PlanTest {
 protected:
  void SetUp() override {
    maker_.commit({maker_.fragment(0, {5, 5}), maker_.fragment(1, {4})});
    dataset_ = open(maker_);
  }
  // Keeps the batches together in one list, so that the output can be compared with the input
  // batch by batch.
  pq::PlanPtr source(std::vector<pq::BatchPtr> batches) {
    return pq::MemoryExec::make(ids_batch({})->schema(), {std::move(batches)});
  }
  // For nodes that are expected to build: a refusal is recorded as a failure and null is returned.
  // Errors that appear while the plan runs are left to the test.
  pq::PlanPtr take(pq::PlanPtr input, std::vector<std::string> columns, std::size_t readahead = 4) {
    auto node = TakeExec::try_new(dataset_, std::move(input),
                                  testing::projection_of(*dataset_, columns), readahead);
    EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().to_string());
    return node ? *node : nullptr;
  }

  DatasetMaker maker_;
  // Nodes are built from the pointer held at that moment, so a test that changes the data must
  // open the dataset again before it calls take.
  std::shared_ptr<const dataset::Dataset> dataset_;
};

TEST_P(TakeExecTest, FetchesColumnsRowForRowInTheInputsOrder) {
  // Nearest-neighbour results come in distance order, not row-id order; ids repeat.
  const std::vector<std::vector<std::uint64_t>> inputs = {
      {make_row_id(1, 3), make_row_id(0, 7), make_row_id(0, 1)},
      {make_row_id(0, 4), make_row_id(0, 4)},
      {},
      {make_row_id(0, 5), make_row_id(0, 6), make_row_id(0, 7)}};
  std::vector<pq::BatchPtr> batches;
  std::vector<std::int64_t> expected;
  for (const auto& ids : inputs) {
    batches.push_back(ids_batch(ids));
    for (const auto id : ids) {
      // Repeated ids are kept, so the second batch expects the same value twice. The first batch
      // must start with offset 3 of fragment 1, although that is its highest row id.
      expected.push_back(a_of(vrell_core::row_id_fragment(id), vrell_core::row_id_offset(id)));
    }
  }
  const auto node = take(source(batches), {"a", "c"});
  // The input's column comes first, followed by the fetched ones in the order of the projection.
  EXPECT_EQ(node->schema()->ToString(), "_rowid: uint64\na: int64 not null\nc: double");
  const auto out = run(node);
  // There is one output batch per input batch. The empty one is not dropped and still has all
  // three columns.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2]->num_rows(), 0);
  EXPECT_EQ(out[2]->num_columns(), 3);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_TRUE(out[i]->column(0)->Equals(*batches[i]->column(0)));
  }
  EXPECT_EQ(testing::a_values(out), expected);
}

TEST_P(TakeExecTest, ColumnsTheInputHasAreNotReadAgain) {
  // The input already carries "a" (with values a fetch would not give): only "b" is read.
  arrow::Int64Builder a;
  (void)a.AppendValues({-5, -6});
  const auto ids = ids_batch({make_row_id(0, 0), make_row_id(1, 1)});
  const auto batch = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("a", arrow::int64(), false), vrell_core::row_id_field()}), 2,
      {a.Finish().ValueOrDie(), ids->column(0)});
  const auto input = pq::MemoryExec::make(batch->schema(), {{batch}});
  // The projection asks for both columns, but "a" is already in the input and is taken out of what
  // has to be fetched.
  const auto widened = take(input, {"a", "b"});
  const auto* node = pq::as<TakeExec>(*widened);
  EXPECT_EQ(node->extra_schema()->fields.size(), 1u);
  const auto out = run(widened);
  ASSERT_EQ(out.size(), 1u);
  // The input's columns keep their order, here with the row id in second place, and the fetched
  // column is appended.
  EXPECT_EQ(testing::column_names(out[0]), (std::vector<std::string>{"a", "_rowid", "b"}));
  // The values -5 and -6 are not in the dataset, so they show that the input's column won.
  EXPECT_EQ(testing::a_values(out), (std::vector<std::int64_t>{-5, -6}));
  const auto& b = static_cast<const arrow::StringArray&>(*out[0]->column(2));
  EXPECT_EQ(b.GetString(1), "f1r1");

  // Nothing left to fetch: batches pass through untouched.
  const auto same = run(take(input, {"a"}));
  ASSERT_EQ(same.size(), 1u);
  // Compares pointers: the very same batch object comes out, not an equal copy.
  EXPECT_EQ(same[0], batch);
}

TEST_P(TakeExecTest, TheFirstErrorComesAfterEveryEarlierBatchAndEndsTheStream) {
  const auto schema = ids_batch({})->schema();
  const auto one = ids_batch({make_row_id(0, 1)});
  struct Case {
    const char* name;
    std::vector<pq::Result<pq::BatchPtr>> items;
    std::string text;
  };
  // Each list holds three good batches, the failure and one more good batch. The first case fails
  // in the input itself, the second in the fetch, because the dataset has no fragment 9.
  const std::vector<Case> cases = {
      {"input error",
       {one, one, one, std::unexpected(pq::Error::execution("disk gone")), one},
       "Execution error: disk gone"},
      {"missing fragment",
       {one, one, one, ids_batch({make_row_id(9, 0)}), one},
       "row_id belongs to non-existant fragment: " + std::to_string(make_row_id(9, 0))},
  };
  for (const Case& c : cases) {
    // The lambda hands out a copy of the items each time it is called. It holds the case by
    // reference, which is sound because the plan is run within the same turn of the loop.
    const auto got = items(take(std::make_shared<ItemsExec>(schema, [&] { return c.items; }), {"a"}));
    // Three batches and the error make 4. The good batch after the error must not appear, even
    // though the default readahead of 4 reaches past a single batch.
    ASSERT_EQ(got.size(), 4u) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(got[i].has_value()) << c.name;
    ASSERT_FALSE(got[3].has_value()) << c.name;
    EXPECT_EQ(got[3].error().kind(), pq::ErrorKind::kExecution);
    EXPECT_THAT(got[3].error().message(), ::testing::HasSubstr(c.text)) << c.name;
  }
}

TEST_P(TakeExecTest, AFetchThatCannotBeMadeReportsWhy) {
  // Deleted rows come back without a row, so the merge's row counts disagree.
  maker_.delete_rows(0, {2});
  dataset_ = open(maker_);
  // Two ids are asked for and offset 2 is deleted, so just one row comes back; hence "2 != 1" in
  // the message.
  auto got = items(take(source({ids_batch({make_row_id(0, 1), make_row_id(0, 2)})}), {"a"}));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_FALSE(got[0].has_value());
  EXPECT_THAT(got[0].error().message(),
              ::testing::HasSubstr("Attempt to merge two RecordBatch with different sizes: 2 != 1"));

  // Row ids of another type than UInt64.
  arrow::Int64Builder ids;
  (void)ids.Append(1);
  // The column has the required name but the wrong type. The node can still be built, and the
  // mismatch is reported when the plan runs.
  const auto signed_ids = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("_rowid", arrow::int64())}), 1, {ids.Finish().ValueOrDie()});
  got = items(take(pq::MemoryExec::make(signed_ids->schema(), {{signed_ids}}), {"a"}));
  ASSERT_EQ(got.size(), 1u);
  ASSERT_FALSE(got[0].has_value());
  EXPECT_THAT(got[0].error().message(),
              ::testing::HasSubstr("TakeExec: the column _rowid holds int64 values, but row ids "
                                   "are UInt64"));
}

INSTANTIATE_TEST_SUITE_P(Pools, TakeExecTest, ::testing::Values(1, 2), testing::pool_name);

// Looks at the nodes themselves without running them, over a single fragment of 3 rows.
class TakeExecNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    maker_.commit({maker_.fragment(0, {3})});
    dataset_ = std::make_shared<const dataset::Dataset>(maker_.open());
  }
  pq::PlanPtr scan_of(std::vector<std::string> columns) {
    scan::ScanOptions o;
    o.dataset = dataset_;
    o.fragments = dataset_->manifest->fragments;
    o.projection = testing::projection_of(*dataset_, columns);
    // TakeExec refuses an input without a "_rowid" column, so the scan has to produce one.
    o.with_row_id = true;
    return scan::VrellScanExec::make(o);
  }
  // Returns the result as it is, so that a test can inspect a refusal. The readahead of 2
  // reappears in the debug text.
  pq::Result<std::shared_ptr<const TakeExec>> take(pq::PlanPtr input,
                                                   std::vector<std::string> columns) {
    return TakeExec::try_new(dataset_, std::move(input), testing::projection_of(*dataset_, columns),
                             2);
  }

  DatasetMaker maker_;
  std::shared_ptr<const dataset::Dataset> dataset_;
};

TEST_F(TakeExecNodeTest, ConstructionDisplayAndStatistics) {
  // This input has a column "a" but no row ids, so the refusal comes at construction, before any
  // plan runs.
  const auto no_ids = pq::MemoryExec::make(arrow::schema({arrow::field("a", arrow::int64())}), {{}});
  auto refused = take(no_ids, {"b"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Planning error: TakeExec requires the input plan to have a column named '_rowid'");

  // The quote inside the column name must be escaped in the display, because the whole list stands
  // in quotes.
  const auto quoted = pq::MemoryExec::make(
      arrow::schema({vrell_core::row_id_field(), arrow::field("x\"y", arrow::utf8())}), {{}});
  ASSERT_OK_AND_ASSIGN(auto node, take(quoted, {"b"}));
  EXPECT_EQ(node->display(pq::DisplayFormat::kDefault), R"(Take: columns="_rowid, x\"y, b")");
  EXPECT_EQ(node->display(pq::DisplayFormat::kVerbose), node->display(pq::DisplayFormat::kDefault));
  EXPECT_THAT(node->debug(), ::testing::MatchesRegex("TakeExec \\{ dataset: Dataset \\{.*"
                                                     "batch_readahead: 2 \\}"));

  ASSERT_OK_AND_ASSIGN(auto over_scan, take(scan_of({"a"}), {"b"}));
  ASSERT_OK_AND_ASSIGN(auto stats, over_scan->statistics());
  // Taking adds columns, not rows, so the estimate is the 3 rows of the fragment below. It is
  // given as inexact.
  EXPECT_EQ(pq::to_string(stats.num_rows), "Inexact(3)");
}

TEST_F(TakeExecNodeTest, RebuildingNarrowsTheColumnsToFetch) {
  ASSERT_OK_AND_ASSIGN(auto node, take(scan_of({"a"}), {"b", "c"}));
  EXPECT_EQ(node->extra_schema()->fields.size(), 2u);
  // The new child supplies "c" as well, so the rebuilt node works out its columns again and is
  // left with "b" to fetch.
  ASSERT_OK_AND_ASSIGN(auto wider, node->with_new_children({scan_of({"a", "c"})}));
  const auto* rebuilt = pq::as<TakeExec>(*wider);
  ASSERT_NE(rebuilt, nullptr);
  ASSERT_EQ(rebuilt->extra_schema()->fields.size(), 1u);
  EXPECT_EQ(rebuilt->extra_schema()->fields[0].name, "b");
  // "c" now comes before the row id, as part of the input, while the fetched "b" stands last.
  EXPECT_EQ(wider->schema()->ToString(), "a: int64 not null\nc: double\n_rowid: uint64\nb: string");
  ASSERT_OK_AND_ASSIGN(auto same, node->with_new_children({node->input()}));
  EXPECT_TRUE(same->schema()->Equals(*node->schema()));
  // A take has exactly one input, so an empty list and a list of two are both refused.
  for (auto children : {std::vector<pq::PlanPtr>{}, std::vector<pq::PlanPtr>{node, node}}) {
    auto refused = node->with_new_children(children);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "Internal error: TakeExec wrong number of children");
  }
}

TEST_F(TakeExecNodeTest, CoalesceTakeMergesStackedTakes) {
  const auto scan = scan_of({"a"});
  ASSERT_OK_AND_ASSIGN(auto inner, take(scan, {"b"}));
  ASSERT_OK_AND_ASSIGN(auto outer, take(inner, {"c"}));
  optimizer::CoalesceTake rule;
  EXPECT_EQ(rule.name(), "coalesce_take");
  EXPECT_TRUE(rule.schema_check());
  // The outer take of "c" over the inner take of "b" becomes one take that fetches both directly
  // over the scan. The output schema must not change, as the parent plan relies on its column
  // order.
  ASSERT_OK_AND_ASSIGN(auto one, rule.optimize(outer, {}));
  const auto* merged = pq::as<TakeExec>(*one);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->input(), scan);
  EXPECT_EQ(merged->extra_schema()->fields.size(), 2u);
  EXPECT_TRUE(one->schema()->Equals(*outer->schema()));

  // Three stacked takes become two: the rebuilt outer take is not offered again.
  ASSERT_OK_AND_ASSIGN(auto third, take(outer, {"a"}));
  ASSERT_OK_AND_ASSIGN(auto two, rule.optimize(third, {}));
  const auto* top = pq::as<TakeExec>(*two);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(pq::as<TakeExec>(*top->input()), nullptr);
  // The lower of the two remaining takes sits directly on the scan.
  EXPECT_EQ(pq::as<TakeExec>(*top->input())->input(), scan);

  // Fixes the planner's default rules and their order, so adding or moving a rule means updating
  // these checks.
  const auto rules = planner::Planner::get_physical_optimizer().rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]->name(), "coalesce_take");
  EXPECT_EQ(rules[1]->name(), "simplify_projection");
}

}  // namespace
}  // namespace vrell::io::exec::take
