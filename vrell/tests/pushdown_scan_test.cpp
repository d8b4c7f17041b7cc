// The pushdown scan node: equal to a scan and a filter for a table of filters on data with
// deletions, pruned batches never read, deletions as nulls on literal-true batches, the output
// shape, nested filters, construction errors and display; statistics pruning per batch, NaN
// values included.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "platform/query/filter.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell/io/exec/pushdown_scan.hpp"
#include "vrell/io/exec/scan.hpp"
#include "vrell/tests/exec_fixtures.hpp"
#include "vrell_table/io/manifest.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell::io::exec::pushdown_scan {
namespace {

namespace pq = platform::query;
using testing::a_of;
using testing::DatasetMaker;

/// The rows of batches as (row id, a) pairs, sorted when `sorted`.
std::vector<std::pair<std::uint64_t, std::int64_t>> rows_of(const std::vector<pq::BatchPtr>& b,
                                                            bool sorted = false) {
  // A batch's ids come one batch at a time while its "a" values come from one flat list, so `i`
  // runs on across batches and is never reset. A null id, as a deleted row has when deletions are
  // shown as nulls, becomes ~0ULL and so can stand in an expected list.
  std::vector<std::pair<std::uint64_t, std::int64_t>> out;
  const auto a = testing::a_values(b);
  std::size_t i = 0;
  for (const auto& batch : b) {
    for (const auto& id : testing::row_ids(batch)) out.emplace_back(id.value_or(~0ULL), a[i++]);
  }
  // Pairs sort by row id first and by "a" second, which also gives several ~0ULL rows a fixed
  // order.
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

// Gives the tests two plans over the same data: `pushdown`, the node under test, and
// `scan_and_filter`, the reference it must agree with. Both take their predicate from `filter`, so
// a difference in rows comes from how the plans apply it and not from how the text was parsed.
class PushdownScanTest : public testing::PlanTest {
 protected:
  /// Fragment 0: batches of 5, 5, 4 rows, offsets 2, 3 and 11 deleted; fragment 1: 6 rows
  /// without page statistics; fragment 2: 3 and 3 rows, every row of batch 0 deleted.
  void SetUp() override {
    // Fragment 1 is put together by hand because its file is written without statistics. Its
    // `physical_rows` must agree with the single batch of 6 rows. No batch of it can be decided
    // from page bounds, so the node has to evaluate the filter there.
    Fragment no_stats(1);
    no_stats.files.push_back(maker_.write_file(1, {"a", "b", "c"}, {6}, /*statistics=*/false));
    no_stats.physical_rows = 6;
    maker_.commit({maker_.fragment(0, {5, 5, 4}), no_stats, maker_.fragment(2, {3, 3})});
    maker_.delete_rows(0, {2, 3, 11});
    maker_.delete_rows(2, {0, 1, 2});
    // Opened after the commit and both deletions, so that the version the plans read contains
    // them.
    dataset_ = open(maker_);
  }
  // The text is parsed and optimized against the Arrow form of the dataset's own schema, so the
  // dataset must be open first.
  pq::Expr filter(const std::string& text) {
    planner::Planner planner(dataset_->manifest->schema.to_arrow());
    auto parsed = planner.parse_filter(text);
    EXPECT_TRUE(parsed.has_value()) << platform::testing::describe_result(parsed);
    auto optimized = planner.optimize_expr(*parsed);
    EXPECT_TRUE(optimized.has_value()) << platform::testing::describe_result(optimized);
    return *optimized;
  }
  // `columns` is the output projection alone. The filter may use a column that is not in it: with
  // the default {"a"}, "b = 'f1r3'" still works, and b does not appear in the output.
  std::shared_ptr<const VrellPushdownScanExec> pushdown(const std::string& text, ScanConfig config,
                                                        std::vector<std::string> columns = {"a"}) {
    auto node = VrellPushdownScanExec::try_new(dataset_, dataset_->manifest->fragments,
                                               testing::projection_of(*dataset_, columns),
                                               filter(text), config);
    EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().to_string());
    return node ? *node : nullptr;
  }
  /// The same rows by a plain scan (row ids on) and the query engine's filter.
  pq::PlanPtr scan_and_filter(const std::string& text) {
    scan::ScanOptions o;
    o.dataset = dataset_;
    o.fragments = dataset_->manifest->fragments;
    // FilterExec sees just what the scan puts out, so the columns used by the filters must be in
    // this projection, unlike in `pushdown`. The extra columns do no harm, because `rows_of`
    // compares the row id and "a" alone.
    o.projection = testing::projection_of(*dataset_, {"a", "b", "c"});
    o.with_row_id = true;
    auto scan = scan::VrellScanExec::make(o);
    // The predicate is bound to the scan's output schema, which has the row id column besides the
    // three projected ones, and not to the dataset's schema.
    auto predicate = pq::PhysicalExpr::make(filter(text), scan->schema());
    EXPECT_TRUE(predicate.has_value());
    return pq::FilterExec::make(*predicate, scan).value();
  }

  DatasetMaker maker_;
  std::shared_ptr<const dataset::Dataset> dataset_;
};

// The filters mix ones that bounds can decide for some batches (ranges, equality, IN), ones that
// need the values (modulo, arithmetic), null tests, an OR over two columns, and the two plain
// literals.
TEST_P(PushdownScanTest, EqualsAScanAndAFilter) {
  const std::vector<std::string> filters = {
      "a > 1002",        "a < 3",         "a = 2004",    "b = 'f1r3'",     "c >= 2.0 AND a < 1000",
      "a IN (1, 4, 1001, 2005)",          "b LIKE 'f2%'", "c IS NULL",     "c IS NOT NULL",
      "a > 100000",      "a % 2 = 0",     "NOT (a > 1002)", "a >= 1001 AND a <= 1004",
      "true",            "false",         "a < 6 OR b = 'f2r4'", "c + 1 > 2.5"};
  for (const auto& text : filters) {
    // The reference is computed once per filter and sorted by row id, which is the order of
    // fragment and then offset.
    const auto expected = rows_of(run(scan_and_filter(text)), /*sorted=*/true);
    for (const bool ordered : {true, false}) {
      ScanConfig config;
      // Readahead of 2 for batches and for fragments lets work overlap, so the ordered runs also
      // check that rows come out in order when reads do not run strictly one after another.
      config.batch_readahead = 2;
      config.fragment_readahead = 2;
      config.with_row_id = true;
      config.ordered_output = ordered;
      const auto got = run(pushdown(text, config));
      for (const auto& b : got) {
        // The row id comes before the projected columns, and columns read just for the filter must
        // not show up here.
        EXPECT_EQ(testing::column_names(b), (std::vector<std::string>{"_rowid", "a"})) << text;
      }
      // Ordered output is compared as it came, so a wrong order fails. Unordered output is sorted
      // first, so there just the set of rows and their values count.
      EXPECT_EQ(rows_of(got, /*sorted=*/!ordered), expected) << text << " ordered=" << ordered;
    }
  }
}

TEST_P(PushdownScanTest, DeletionsAsNullsShowOnlyInLiteralTrueBatches) {
  ScanConfig config;
  // Needed by the next setting: the node refuses to show deletions as nulls without row ids, since
  // the null row id is what marks a deleted row.
  config.with_row_id = true;
  config.make_deletions_null = true;
  // Batch 0 of fragment 0 holds a in [0, 4]: "a < 1000" is true there by its statistics.
  auto got = rows_of(run(pushdown("a < 5", config)));
  // Offsets 2 and 3 are deleted, yet they come back with a null id and their stored "a" values. No
  // other batch adds a row: those of fragment 0 start at 5, and the values of the other fragments
  // are far above the bound.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::int64_t>>{
                     {0, 0}, {1, 1}, {~0ULL, 2}, {~0ULL, 3}, {4, 4}}));
  // An evaluated filter never returns a deleted row.
  got = rows_of(run(pushdown("a % 2 = 0 AND a < 5", config)));
  // Offset 2 has a = 2 and would pass the filter, but it is deleted and "a % 2 = 0" can't be
  // settled by bounds, so it is dropped even though `make_deletions_null` is still on. Offsets 0
  // and 4 remain.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{0, 0}, {4, 4}}));
  // The filter proven true for every batch of fragment 0 but not evaluable on fragment 1.
  config.make_deletions_null = false;
  got = rows_of(run(pushdown("a < 20", config)));
  // Fragment 0 has 5 + 5 + 4 = 14 rows, less the 3 deleted ones, which gives 11. Fragment 1 has no
  // statistics to rule it out and adds nothing once its values are compared.
  EXPECT_EQ(got.size(), 11u);
}

TEST_P(PushdownScanTest, TheOutputFollowsTheProjection) {
  ScanConfig config;
  // The columns are asked for in the reverse of the schema's order, to show that the output keeps
  // the order of the request.
  auto batches = run(pushdown("a > 2003", config, {"c", "b", "a"}));
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(testing::column_names(batches[0]), (std::vector<std::string>{"c", "b", "a"}));
  // Offsets 0 to 2 of fragment 2 are deleted and offset 3 fails the filter, which leaves offsets 4
  // and 5.
  EXPECT_EQ(testing::a_values(batches), (std::vector<std::int64_t>{a_of(2, 4), a_of(2, 5)}));
  const auto& b = static_cast<const arrow::StringArray&>(*batches[0]->column(1));
  EXPECT_EQ(b.GetString(0), "f2r4");

  config.with_row_id = true;
  // With nothing projected, "a" is still read for the filter, but the batches carry row ids alone.
  batches = run(pushdown("a > 2003", config, {}));
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(testing::column_names(batches[0]), (std::vector<std::string>{"_rowid"}));
  EXPECT_EQ(testing::row_ids(batches[0]).front(), vrell_core::make_row_id(2, 4));
}

INSTANTIATE_TEST_SUITE_P(Pools, PushdownScanTest, ::testing::Values(1, 2), testing::pool_name);

TEST(PushdownScanNodeTest, ConstructionErrorsAndDisplay) {
  DatasetMaker maker;
  maker.commit({maker.fragment(0, {3})});
  const auto ds = std::make_shared<const dataset::Dataset>(maker.open());
  planner::Planner planner(ds->manifest->schema.to_arrow());
  const auto projection = testing::projection_of(*ds, {"a", "b"});
  // Built directly instead of from text, so the unknown column goes straight to the node's
  // constructor and it is the constructor's own check that refuses it.
  const pq::Expr missing = pq::binary(pq::col("nope"), pq::Operator::kGt, pq::lit(std::int64_t{1}));
  auto refused = VrellPushdownScanExec::try_new(ds, ds->manifest->fragments, projection, missing, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), pq::ErrorKind::kExecution);
  // Just the start of the message and the inner error's label are matched, which leaves the
  // listing of the schema between them free to change.
  EXPECT_THAT(refused.error().message(),
              ::testing::StartsWith("Invalid user input: Filter predicate 'nope > Int64(1)' "
                                    "references columns [\"nope\"], but some of them were not "
                                    "found in the dataset schema: "));
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("\nInner error: Schema"));

  const pq::Expr predicate = planner.optimize_expr(*planner.parse_filter("a > 1")).value();
  ScanConfig config;
  config.make_deletions_null = true;
  // `with_row_id` is still off in this config, so the combination is refused when the node is made
  // and not when it runs.
  refused = VrellPushdownScanExec::try_new(ds, ds->manifest->fragments, projection, predicate, config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Configuration error: make_deletions_null is only valid if with_row_id is true");

  // Turning row ids on is enough to make the refused config valid; the deletions setting stays on.
  config.with_row_id = true;
  config.ordered_output = false;
  ASSERT_OK_AND_ASSIGN(auto node, VrellPushdownScanExec::try_new(ds, ds->manifest->fragments,
                                                                 projection, predicate, config));
  EXPECT_EQ(node->display(pq::DisplayFormat::kDefault),
            "VrellPushdownScan: uri=t/data, projection=[a, b], predicate=a > Int64(1), "
            "row_id=true, ordered=false");
  // The row id is nullable while "a" keeps its "not null": a row id can be null for a deleted row,
  // as the tests above show.
  EXPECT_EQ(node->schema()->ToString(), "_rowid: uint64\na: int64 not null\nb: string");
  // The two readahead values were not set here, so 16 and 4 are the defaults.
  EXPECT_THAT(node->debug(), ::testing::HasSubstr(
                                 "config: ScanConfig { batch_readahead: 16, fragment_readahead: 4, "
                                 "with_row_id: true, make_deletions_null: true, "
                                 "ordered_output: false }"));
  // Just "a" is needed to evaluate the predicate, although the output projection has two columns.
  EXPECT_EQ(node->predicate_projection()->fields.size(), 1u);
  // The node is a leaf of the plan, so being given a child is an internal error.
  EXPECT_ERROR_CODE(node->with_new_children({node}), pq::ErrorKind::kInternal);
}

// A fragment of one nullable int64 column "x" and a struct "s" {p: int64, q: utf8}, written
// batch by batch, with page statistics. p repeats x; q is "q<row>" or null.
class PushdownStatisticsTest : public testing::PlanTest {
 protected:
  using Column = std::vector<std::optional<std::int64_t>>;
  // The schema must be replaced before `write`, which takes both the file's schema and the
  // struct's fields from the maker.
  void SetUp() override {
    maker_.schema() = testing::engine_schema(*arrow::schema(
        {arrow::field("x", arrow::int64()),
         arrow::field("s", arrow::struct_({arrow::field("p", arrow::int64()),
                                           arrow::field("q", arrow::utf8())}))}));
  }
  static std::shared_ptr<arrow::Array> ints(const Column& values) {
    arrow::Int64Builder b;
    for (const auto& v : values) (void)(v ? b.Append(*v) : b.AppendNull());
    return b.Finish().ValueOrDie();
  }
  // Each Column becomes one batch with statistics of its own. `null_q` holds row numbers counted
  // over the whole file, not within a batch. This also commits and opens the dataset, so it must
  // run before `node`, `pruned` or `offsets`.
  void write(const std::vector<Column>& batches, const std::set<std::uint64_t>& null_q = {}) {
    const auto schema = maker_.schema().to_arrow();
    auto writer = vrell_file::writer::FileWriter::try_new(
        *maker_.store(), maker_.base().known_child("data").known_child("x.vrell"), maker_.schema(),
        {}, std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
    ASSERT_TRUE(writer.has_value());
    std::uint64_t rows = 0;
    for (const Column& x : batches) {
      arrow::StringBuilder q;
      // `rows` is the count of rows in earlier batches, so the third row of batch 1, after a batch
      // of 3, is 3 + 2 = 5: it gets "q5", or null when `null_q` has 5.
      for (std::size_t i = 0; i < x.size(); ++i) {
        (void)(null_q.contains(rows + i) ? q.AppendNull() : q.Append("q" + std::to_string(rows + i)));
      }
      auto s = arrow::StructArray::Make({ints(x), q.Finish().ValueOrDie()},
                                        schema->field(1)->type()->fields())
                   .ValueOrDie();
      const auto n = static_cast<std::int64_t>(x.size());
      ASSERT_OK(writer->write(std::vector{arrow::RecordBatch::Make(schema, n, {ints(x), s})}));
      rows += x.size();
    }
    ASSERT_OK(writer->finish());
    Fragment f(0);
    f.add_file("x.vrell", maker_.schema());
    // The fragment's row count must be the sum over the batches written, as it is set by hand
    // here.
    f.physical_rows = rows;
    maker_.commit({f});
    dataset_ = open(maker_);
  }
  std::shared_ptr<const VrellPushdownScanExec> node(const std::string& text) {
    planner::Planner planner(dataset_->manifest->schema.to_arrow());
    auto predicate = planner.optimize_expr(*planner.parse_filter(text));
    EXPECT_TRUE(predicate.has_value());
    ScanConfig config;
    config.with_row_id = true;
    auto made = VrellPushdownScanExec::try_new(dataset_, dataset_->manifest->fragments,
                                               testing::projection_of(*dataset_, {"x", "s"}),
                                               *predicate, config);
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  /// The pruned filters of the fragment, as "false", "true", "null" or "kept".
  std::vector<std::string> pruned(const std::string& text) {
    // Opens the fragment's scanner directly and asks for its simplified predicates, one per batch,
    // without running the plan. `offsets` runs it, so the two together check both the decision and
    // its effect.
    auto n = node(text);
    auto scanner = FragmentScanner::open((*dataset_->manifest->fragments)[0], *n);
    EXPECT_TRUE(scanner.has_value());
    auto filters = (*scanner)->simplified_predicates();
    EXPECT_TRUE(filters.has_value());
    std::vector<std::string> out;
    for (const auto& f : *filters) {
      const auto literal = f.literal();
      // A null literal is neither true nor false, so it needs a case of its own. What is not a
      // literal is a filter that still has to be evaluated on the batch's rows.
      out.push_back(f.is_literal_false() ? "false"
                    : f.is_literal_true() ? "true"
                    : literal && !literal->is_valid ? "null"
                                                    : "kept");
    }
    return out;
  }
  std::vector<std::uint64_t> offsets(const std::string& text) {
    std::vector<std::uint64_t> out;
    for (const auto& b : run(node(text))) {
      for (const auto& id : testing::row_ids(b)) out.push_back(vrell_core::row_id_offset(*id));
    }
    return out;
  }

  DatasetMaker maker_;
  std::shared_ptr<const dataset::Dataset> dataset_;
};

TEST_P(PushdownStatisticsTest, GuaranteesFromEachBatchsStatistics) {
  // x: batch 0 in [7, 9]; 1: [1, 3]; 2: [5, 7]; 3: [0, 20]. q: batch 0 all null, one null in
  // batch 1 (row 5), none after. Integer pages store no nulls (a null there is refused), so the
  // null counts come from q, whose nulls are stored and read back.
  write({{7, 8, 9}, {1, 2, 3}, {5, 6, 7}, {0, 20}}, {0, 1, 2, 5});
  // `pruned` has one entry per batch, `offsets` the rows the plan must return. The batches start
  // at offsets 0, 3, 6 and 9.
  struct Case {
    const char* filter;
    std::vector<std::string> pruned;
    std::vector<std::uint64_t> offsets;
  };
  // Strings compare by character: for "s.q > 'q5'" batch 3 holds "q9" and "q10", and "q10" sorts
  // before "q5", so the batch is kept and gives row 9 alone. The all-null batch 0 turns the filter
  // into null, which passes no row. A kept batch may also give nothing: in the last case batch 3
  // has bounds 0 and 20 around 6 and 1 but holds neither.
  const std::vector<Case> cases = {
      {"x > 10", {"false", "false", "false", "kept"}, {10}},
      {"s.q IS NULL", {"true", "kept", "false", "false"}, {0, 1, 2, 5}},
      {"s.q > 'q5'", {"null", "false", "true", "kept"}, {6, 7, 8, 9}},
      {"x IS NOT NULL AND x < 6", {"false", "true", "kept", "kept"}, {3, 4, 5, 6, 9}},
      {"s.p >= 5", {"true", "false", "true", "kept"}, {0, 1, 2, 6, 7, 8, 10}},
      {"s.p = 6 OR x = 1", {"false", "kept", "kept", "kept"}, {3, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pruned(c.filter), c.pruned) << c.filter;
    EXPECT_EQ(offsets(c.filter), c.offsets) << c.filter;
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, PushdownStatisticsTest, ::testing::Values(1, 2),
                         testing::pool_name);

// A fragment of one float64 column "f" whose pages hold NaN beside ordinary values: the page
// bounds leave NaN out, so they say nothing about the NaN rows.
class PushdownNanTest : public testing::PlanTest {
 protected:
  // A quiet NaN is unequal to every value, itself included, and each ordered comparison with it is
  // false.
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Batch 0: every other value passes f > 100; 1: every other value fails it; 2: only NaN;
  // 3: no NaN, all above 100; 4: signed zeros.
  const std::vector<std::vector<double>> batches_ = {
      {101, kNaN, 200}, {1, 2, kNaN}, {kNaN, kNaN}, {150, 160}, {-0.0, 0.0}};

  void SetUp() override {
    maker_.schema() = testing::engine_schema(*arrow::schema({arrow::field("f", arrow::float64())}));
    const auto schema = maker_.schema().to_arrow();
    auto writer = vrell_file::writer::FileWriter::try_new(
        *maker_.store(), maker_.base().known_child("data").known_child("f.vrell"), maker_.schema(),
        {}, std::make_unique<vrell_table::io::manifest::ManifestDescribing>());
    ASSERT_TRUE(writer.has_value());
    std::uint64_t rows = 0;
    // One write per entry, so the page bounds are those of that entry. The offsets run on through
    // the file: the batches start at 0, 3, 6, 8 and 10.
    for (const auto& values : batches_) {
      arrow::DoubleBuilder b;
      ASSERT_TRUE(b.AppendValues(values).ok());
      const auto n = static_cast<std::int64_t>(values.size());
      ASSERT_OK(writer->write(std::vector{arrow::RecordBatch::Make(schema, n, {*b.Finish()})}));
      rows += values.size();
    }
    ASSERT_OK(writer->finish());
    Fragment f(0);
    f.add_file("f.vrell", maker_.schema());
    f.physical_rows = rows;
    maker_.commit({f});
    dataset_ = open(maker_);
  }
  // Used by both `node` and `unpruned`, so the two plans get the same optimized predicate.
  pq::Expr filter(const std::string& text) {
    planner::Planner planner(dataset_->manifest->schema.to_arrow());
    return planner.optimize_expr(*planner.parse_filter(text)).value();
  }
  std::shared_ptr<const VrellPushdownScanExec> node(const std::string& text) {
    ScanConfig config;
    config.with_row_id = true;
    auto made = VrellPushdownScanExec::try_new(dataset_, dataset_->manifest->fragments,
                                               testing::projection_of(*dataset_, {"f"}),
                                               filter(text), config);
    EXPECT_TRUE(made.has_value());
    return *made;
  }
  /// The offsets of the rows a plan gives (row ids on).
  std::vector<std::uint64_t> offsets(const pq::PlanPtr& plan) {
    std::vector<std::uint64_t> out;
    for (const auto& b : run(plan)) {
      for (const auto& id : testing::row_ids(b)) out.push_back(vrell_core::row_id_offset(*id));
    }
    // Sorted, so that either plan can be compared with an ascending list whatever order its
    // batches came in.
    std::sort(out.begin(), out.end());
    return out;
  }
  /// The same filter by a plain scan and the query engine's filter, no statistics involved.
  pq::PlanPtr unpruned(const std::string& text) {
    scan::ScanOptions o;
    o.dataset = dataset_;
    o.fragments = dataset_->manifest->fragments;
    o.projection = testing::projection_of(*dataset_, {"f"});
    o.with_row_id = true;
    auto scan = scan::VrellScanExec::make(o);
    return pq::FilterExec::make(pq::PhysicalExpr::make(filter(text), scan->schema()).value(), scan)
        .value();
  }
  /// Whether each batch is skipped by its statistics ("false") or read.
  std::vector<std::string> skipped(const std::string& text) {
    auto scanner = FragmentScanner::open((*dataset_->manifest->fragments)[0], *node(text));
    EXPECT_TRUE(scanner.has_value());
    auto filters = (*scanner)->simplified_predicates();
    EXPECT_TRUE(filters.has_value());
    std::vector<std::string> out;
    // Just a literal false skips a batch. A filter proven true and one left open both count as
    // "read".
    for (const auto& f : *filters) out.push_back(f.is_literal_false() ? "false" : "read");
    return out;
  }

  DatasetMaker maker_;
  std::shared_ptr<const dataset::Dataset> dataset_;
};

TEST_P(PushdownNanTest, NaNComparesFalseWhateverThePageBounds) {
  struct Case {
    const char* filter;
    std::function<bool(double)> keep;  // the filter with IEEE comparisons
    std::vector<std::string> skipped;
  };
  // Batch 0 has ordinary values 101 to 200, yet "f > 100" can't be taken as true there because its
  // NaN row fails. "NOT (f > 100)" and "f <= 100" are different filters: the first returns the NaN
  // rows 1, 5, 6 and 7, the second none of them. Likewise "f > 100 OR f <= 100" drops NaN rows,
  // while "f IS NOT NULL" keeps them. "f = 0" matches both signed zeros, rows 10 and 11.
  const std::vector<Case> cases = {
      {"f > 100", [](double f) { return f > 100; }, {"read", "false", "read", "read", "false"}},
      {"NOT (f > 100)",
       [](double f) { return !(f > 100); },
       {"read", "read", "read", "read", "read"}},
      {"f <= 100", [](double f) { return f <= 100; }, {"false", "read", "read", "false", "read"}},
      {"f != 150", [](double f) { return f != 150; }, {"read", "read", "read", "read", "read"}},
      {"f = 0", [](double f) { return f == 0; }, {"false", "false", "read", "false", "read"}},
      {"f > -1000 AND f < 1000",
       [](double f) { return f > -1000 && f < 1000; },
       {"read", "read", "read", "read", "read"}},
      {"f > 100 OR f <= 100",
       [](double f) { return f > 100 || f <= 100; },
       {"read", "read", "read", "read", "read"}},
      {"f IS NOT NULL", [](double) { return true; }, {"read", "read", "read", "read", "read"}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> expected;
    std::uint64_t offset = 0;
    for (const auto& values : batches_) {
      for (const double f : values) {
        if (c.keep(f)) expected.push_back(offset);
        // Advances for rejected values too, since it is the row's offset in the fragment and not a
        // count of matches.
        ++offset;
      }
    }
    // The plan without pruning is checked first: if it agrees and the next check fails, the
    // difference lies in the pushdown node and not in how the engine compares NaN.
    EXPECT_EQ(offsets(unpruned(c.filter)), expected) << c.filter;
    EXPECT_EQ(offsets(node(c.filter)), expected) << c.filter;
    EXPECT_EQ(skipped(c.filter), c.skipped) << c.filter;
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, PushdownNanTest, ::testing::Values(1, 2), testing::pool_name);

// Reads of the data file recorded by a store in front of the dataset's memory store.
TEST(PushdownScanReadsTest, PrunedBatchesAreNeverRead) {
  DatasetMaker maker;
  // One fragment of four batches. In fragment 0 "a" equals the row's offset, so "a >= 30000" is
  // false for batches 0 to 2 by their bounds and true for the whole of batch 3.
  maker.commit({maker.fragment(0, {10000, 10000, 10000, 10000})});
  auto recording = std::make_shared<vrell_table::testing::RecordingStore>(maker.memory());
  auto params = maker.read_params();
  // The dataset is opened with the recording store in place of its own, so its reads of the same
  // in-memory data leave a trace.
  params.store_options->object_store = std::pair{recording, *vrell_io::url::parse(maker.uri())};
  auto opened = dataset::builder::DatasetBuilder::from_uri(maker.uri()).with_read_params(params).load();
  ASSERT_TRUE(opened.has_value());
  const auto ds = std::make_shared<const dataset::Dataset>(std::move(*opened));

  // Where each batch's pages start, for every field of the file.
  ASSERT_OK_AND_ASSIGN(auto reader, ds->get_fragments()[0].open(ds->manifest->schema, false));
  const auto& pages = reader.readers()[0].first.page_table();
  planner::Planner planner(ds->manifest->schema.to_arrow());
  const auto predicate = planner.optimize_expr(*planner.parse_filter("a >= 30000")).value();
  ASSERT_OK_AND_ASSIGN(auto node, VrellPushdownScanExec::try_new(
                                      ds, ds->manifest->fragments,
                                      testing::projection_of(*ds, {"a", "b"}), predicate, {}));
  // Opening the dataset and the reader above also went through the store. Clearing here, just
  // before the plan runs, leaves the reads of the execution alone to be judged.
  recording->clear();
  vrell_core::utils::runtime::ThreadPool pool("pushdown-reads", 2);
  ASSERT_OK_AND_ASSIGN(auto stream, vrell_query::exec::execute_plan(node, {}, pool));
  ASSERT_OK_AND_ASSIGN(auto batches, pq::collect(*stream));
  EXPECT_EQ(testing::a_values(batches).size(), 10000u);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const auto& call : recording->calls()) {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // Calls on other objects, such as the manifest, have nothing to do with the pages of the data
    // file.
    if (call.find("f0-0.vrell") == std::string::npos) continue;
    // The range is the last word of a recorded call, as in "100..200", which gives the pair (100,
    // 200). A call that does not end in such a range yields fewer than two numbers and is passed
    // over.
    if (std::sscanf(call.c_str() + call.rfind(' ') + 1, "%lu..%lu", &start, &end) == 2) {
      ranges.emplace_back(start, end);
    }
  }
  // Without a recorded range the loops below would have nothing to check and would pass.
  ASSERT_FALSE(ranges.empty());
  // Goes through the fields of the schema, not just the two projected ones, so a stray read of a
  // column nobody asked for is caught too.
  for (const std::int32_t field : ds->manifest->schema.field_ids()) {
    for (std::int32_t batch = 0; batch < 3; ++batch) {
      const auto page = pages.get(field, batch);
      ASSERT_TRUE(page.has_value());
      for (const auto& [start, end] : ranges) {
        // Ranges are half-open: a page that starts at 200 is not touched by 100..200, but it is by
        // 150..201. A single read merged across pages would be caught as well, since it would
        // cover the start of a pruned page.
        EXPECT_FALSE(start <= page->position && page->position < end)
            << "field " << field << " batch " << batch << " read by " << start << ".." << end;
      }
    }
    // Batch 3 has a page for the field, which confirms that the page table is indexed by batch and
    // that 0 to 2 are exactly the batches before the one returned.
    EXPECT_TRUE(pages.get(field, 3).has_value());
  }
}

}  // namespace
}  // namespace vrell::io::exec::pushdown_scan
