// A dataset and a one-shot stream as tables of the query engine: what reaches the scanner, and
// what the plans return.

#include "vrell/query/dataset_table.hpp"

#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell_query/exec.hpp"

namespace vrell::testing {
namespace {

namespace pq = platform::query;

// Two fragments of 20 rows, with two rows of the second deleted, so that a scan has to cross a
// fragment border and leave rows out. Expected rows are taken from data_.live() and not written
// out by hand.
class DatasetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.commit({data_.fragment(0, {20}), data_.fragment(1, {20})});
    data_.delete_rows(1, {0, 1});
    // Opened last, so that the handle sees the deletion that data_.live() accounts for.
    dataset_ = data_.open();
  }
  // Plans, executes and collects a frame. Failures are recorded with EXPECT because a fatal
  // assertion cannot return from a function with a result. A failed plan or collection gives an
  // empty vector, which is why callers check for emptiness before they look at batches[0].
  std::vector<RecordBatchPtr> run(const pq::DataFrame& frame) {
    auto plan = frame.create_physical_plan();
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().to_string());
    if (!plan) return {};
    auto stream = vrell_query::exec::execute_plan(*plan, {});
    EXPECT_TRUE(stream.has_value());
    auto batches = pq::collect(**stream);
    EXPECT_TRUE(batches.has_value()) << (batches ? "" : batches.error().to_string());
    return batches ? *batches : std::vector<RecordBatchPtr>{};
  }

  VectorDataset data_;
  std::shared_ptr<const dataset::Dataset> dataset_;
  pq::SessionContext session_{std::make_shared<const pq::SessionState>(
      pq::SessionConfig{}, pq::RuntimeEnv::make({}).value(), nullptr)};
};

TEST_F(DatasetTableTest, SchemaWithAndWithoutRowIds) {
  ASSERT_OK_AND_ASSIGN(auto plain, vrell::query::read_vrell(session_, dataset_, false));
  EXPECT_EQ(plain.schema()->num_fields(), 3);
  ASSERT_OK_AND_ASSIGN(auto with_ids, vrell::query::read_vrell(session_, dataset_, true));
  // The row id is declared after the three data columns, hence index 3 below.
  ASSERT_EQ(with_ids.schema()->num_fields(), 4);
  const auto& last = with_ids.schema()->field(3);
  EXPECT_EQ(last->name(), "_rowid");
  EXPECT_EQ(last->type()->id(), arrow::Type::UINT64);
  EXPECT_FALSE(last->nullable());
  // Without a projection the scan returns every data column and no row ids.
  const auto batches = run(with_ids);
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(column_names(batches[0]), (std::vector<std::string>{"id", "source_id", "vector"}));
}

TEST_F(DatasetTableTest, ProjectionFiltersAndLimitArePushedIntoTheScanner) {
  ASSERT_OK_AND_ASSIGN(auto table, vrell::query::read_vrell(session_, dataset_, true));
  // The last filter below uses source_id, which this projection leaves out. The scan has to read
  // that column for the predicate and still return only the two chosen here.
  ASSERT_OK_AND_ASSIGN(auto frame, table.select_columns({"id", "_rowid"}));
  frame = frame.filter(pq::binary(pq::col("id"), pq::Operator::kGtEq, pq::lit(std::int64_t{5})))
              .filter(pq::binary(pq::col("id"), pq::Operator::kLt, pq::lit(std::int64_t{1010})))
              .filter(pq::binary(pq::col("source_id"), pq::Operator::kNotEq,
                                 pq::lit(std::string("s0"))));
  ASSERT_OK_AND_ASSIGN(auto plan, frame.create_physical_plan());
  const std::string tree = pq::display_tree(*plan);
  // One filter, pushed into the scan as ((f1 AND f2) AND f3); none of the engine's own above.
  EXPECT_EQ(tree.find("FilterExec"), std::string::npos) << tree;
  // The searched text stops before the string literal, so the way the plan prints "s0" is not
  // fixed by this test.
  EXPECT_NE(tree.find("predicate=id >= Int64(5) AND id < Int64(1010) AND source_id != "),
            std::string::npos)
      << tree;
  // Applies the same three conditions by hand: id 5 is kept, id 1010 is not. The comparison below
  // is also one of order, so rows have to come out as live() lists them.
  std::vector<std::int64_t> expected;
  for (const auto id : data_.live()) {
    if (id >= 5 && id < 1010 && source_of(id) != "s0") expected.push_back(id);
  }
  const auto batches = run(frame);
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(column_names(batches[0]), (std::vector<std::string>{"id", "_rowid"}));
  EXPECT_EQ(ids_of(batches), expected);
  const auto limited = run(frame.limit(5));
  // The limit has to apply after the filters: the first five matching rows are wanted, not the
  // matches among the first five rows.
  EXPECT_EQ(ids_of(limited), std::vector<std::int64_t>(expected.begin(), expected.begin() + 5));
}

TEST_F(DatasetTableTest, BatchesKeepTheProjectionsColumnOrder) {
  ASSERT_OK_AND_ASSIGN(auto table, vrell::query::read_vrell(session_, dataset_, true));
  // Puts the row id first, in the middle and last, then leaves it out of a table that declares it.
  // Each order keeps "id", by which the rows are compared at the end.
  const std::vector<std::vector<std::string>> orders = {{"_rowid", "id"},
                                                        {"source_id", "_rowid", "id"},
                                                        {"id", "source_id", "_rowid"},
                                                        {"source_id", "id"}};
  for (const auto& order : orders) {
    ASSERT_OK_AND_ASSIGN(auto frame, table.select_columns(order));
    // The frame's schema, the plan's schema and the batches have to agree on the order. Code above
    // the scan that finds columns by index would read the wrong one if they differed.
    const auto schema = frame.schema();
    std::vector<std::string> declared;
    for (const auto& f : schema->fields()) declared.push_back(f->name());
    EXPECT_EQ(declared, order);
    ASSERT_OK_AND_ASSIGN(auto plan, frame.create_physical_plan());
    ASSERT_EQ(plan->schema()->num_fields(), schema->num_fields());
    for (int i = 0; i < schema->num_fields(); ++i) {
      EXPECT_EQ(plan->schema()->field(i)->name(), schema->field(i)->name());
      EXPECT_TRUE(plan->schema()->field(i)->type()->Equals(*schema->field(i)->type()));
    }
    const auto batches = run(frame);
    ASSERT_FALSE(batches.empty());
    for (const auto& b : batches) EXPECT_EQ(column_names(b), order);
    // The projection must not change which rows come back, nor their order.
    std::vector<std::int64_t> expected(data_.live().begin(), data_.live().end());
    EXPECT_EQ(ids_of(batches), expected) << ::testing::PrintToString(order);
  }
}

TEST_F(DatasetTableTest, AProjectionOfRowIdsAloneYieldsRowIdsAlone) {
  ASSERT_OK_AND_ASSIGN(auto table, vrell::query::read_vrell(session_, dataset_, true));
  ASSERT_OK_AND_ASSIGN(auto frame, table.select_columns({"_rowid"}));
  const auto batches = run(frame);
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(column_names(batches[0]), (std::vector<std::string>{"_rowid"}));
  // With no "id" column to compare, only the number of rows is checked: deleted rows must not
  // contribute row ids.
  std::size_t rows = 0;
  for (const auto& b : batches) rows += static_cast<std::size_t>(b->num_rows());
  EXPECT_EQ(rows, data_.live().size());
}

// A projection of no column (what a count asks for): the rows come with no column, as many as a
// plain count of the live rows that pass the filter and the limit.
struct NoColumnsCase {
  const char* name;
  bool with_row_ids;                   ///< the table declares "_rowid"
  std::optional<std::int64_t> min_id;  ///< filter id >= min_id
  std::optional<std::size_t> limit;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NoColumnsCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NoColumnsCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because the fixture, with its SetUp, already
// derives from ::testing::Test.
class DatasetTableNoColumns : public DatasetTableTest,
                              public ::testing::WithParamInterface<NoColumnsCase> {};

TEST_P(DatasetTableNoColumns, YieldsTheRowsWithoutColumns) {
  const auto& c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto table, vrell::query::read_vrell(session_, dataset_, c.with_row_ids));
  ASSERT_OK_AND_ASSIGN(auto frame, table.select_columns({}));
  if (c.min_id) {
    // Filters on a column that the empty projection does not return.
    frame = frame.filter(pq::binary(pq::col("id"), pq::Operator::kGtEq, pq::lit(*c.min_id)));
  }
  if (c.limit) frame = frame.limit(*c.limit);
  std::size_t expected = 0;
  // The conditional covers the whole `||`, so a row adds 1 when there is no minimum or when its id
  // reaches it. The optional is read only when it is set.
  for (const auto id : data_.live()) expected += !c.min_id || id >= *c.min_id ? 1 : 0;
  // The limit caps the filtered count: with min_id 5 and limit 3, at most 3 rows are expected
  // however many ids pass.
  if (c.limit) expected = std::min(expected, *c.limit);
  EXPECT_EQ(frame.schema()->num_fields(), 0);
  std::size_t rows = 0;
  for (const auto& b : run(frame)) {
    EXPECT_EQ(b->num_columns(), 0);
    // A batch without columns has no array to take a length from, so it must carry its row count
    // itself.
    rows += static_cast<std::size_t>(b->num_rows());
  }
  EXPECT_EQ(rows, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DatasetTableNoColumns,
                         ::testing::Values(NoColumnsCase{"EveryRow", false, {}, {}},
                                           NoColumnsCase{
                                               "EveryRowOfATableWithRowIds", true, {}, {}},
                                           NoColumnsCase{"Filtered", false, 1005, {}},
                                           NoColumnsCase{"Limited", true, {}, 7},
                                           NoColumnsCase{"FilteredAndLimited", false, 5, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatasetTableTest, ARowIdColumnCannotBeAddedTwice) {
  DatasetMaker maker;
  // The data has a column with the very name the table would add for row ids.
  maker.schema() = engine_schema(*arrow::schema({arrow::field("_rowid", arrow::uint64())}));
  maker.commit({});
  const auto ds = std::make_shared<const dataset::Dataset>(maker.open());
  // Refused when the table is made, before any scan, so the dataset needs no fragment. Without the
  // added column the name occurs once and the table is accepted.
  EXPECT_FALSE(vrell::query::read_vrell(session_, ds, true).has_value());
  EXPECT_TRUE(vrell::query::read_vrell(session_, ds, false).has_value());
}

TEST_F(DatasetTableTest, AOneShotFrameRunsOnce) {
  const auto batch = vector_rows(0, 0, 3);
  ASSERT_OK_AND_ASSIGN(
      auto frame,
      vrell::query::read_one_shot(
          session_, pq::memory_stream(batch->schema(), std::vector<pq::BatchPtr>{batch})));
  EXPECT_EQ(ids_of(run(frame)), (std::vector<std::int64_t>{0, 1, 2}));
  // Planning the frame a second time still succeeds. Only execution finds that the stream has been
  // consumed.
  ASSERT_OK_AND_ASSIGN(auto plan, frame.create_physical_plan());
  const auto again = vrell_query::exec::execute_plan(plan, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(
      again.error().to_string().find("Attempt to consume a one shot dataframe multiple times"),
      std::string::npos);
}

}  // namespace
}  // namespace vrell::testing
