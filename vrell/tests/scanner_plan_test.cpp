// The plans the scanner builds, as trees of display lines before and after the optimiser rules,
// including the index branches of nearest-neighbour planning over stand-in index nodes.

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/assert.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/exec_fixtures.hpp"
#include "vrell/tests/scanner_fixtures.hpp"
#include "vrell/tests/transaction_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::scanner::ColumnOrdering;
using dataset::scanner::Scanner;
using vrell_core::error::ErrorKind;

// One scanner set-up with the plan text expected for it. ScannerPlanTest hands `shape` a fresh
// scanner, then compares the display tree of the unoptimised plan with `before` and that of the
// optimised plan with `after`. The comparison is on the whole text, so indentation, column order
// and the closing newline all count.
struct PlanCase {
  std::string name;
  // Sets up the scanner through its public calls. It returns void because the fatal assertions
  // inside it need that.
  std::function<void(Scanner&)> shape;
  std::string before;
  // An empty string asks the test to derive this text from `before`, for plans where the optimiser
  // does no more than drop the top projection.
  std::string after;
};

// A named function of the same signature as PlanCase::shape, so it serves as a case by itself and
// as the first step of the cases that add a filter.
void nearest10(Scanner& s) { ASSERT_OK(s.nearest("vector", float_array(vector_of(1)), 10)); }

// Stops before `row_id` and `ordered`, so each case spells out the flags it expects.
const std::string kScan = "VrellScan: uri=t/data, projection=[id, source_id, vector], ";
// The bracket is left open on purpose: plain scans close it with "]", while nearest-neighbour
// cases first append ", _distance AS _distance".
const std::string kFinal =
    "ProjectionExec: expr=[id AS id, source_id AS source_id, vector AS vector";

// Each entry fixes one planning decision. The node order in the strings is the point of most
// cases, because it shows where filters, takes, sorts and limits sit relative to the scan and the
// search.
std::vector<PlanCase> plan_cases() {
  return {
      {"PlainScan", [](Scanner&) {}, kFinal + "]\n  " + kScan + "row_id=false, ordered=true\n",
       kScan + "row_id=false, ordered=true\n"},
      {"FilterWithStatistics", [](Scanner& s) { ASSERT_OK(s.filter("id > 3")); },
       kFinal + "]\n  VrellPushdownScan: uri=t/data, projection=[id, source_id, vector], "
                "predicate=id > Int64(3), row_id=false, ordered=true\n",
       "VrellPushdownScan: uri=t/data, projection=[id, source_id, vector], predicate=id > "
       "Int64(3), row_id=false, ordered=true\n"},
      {"FilterWithoutStatistics",
       [](Scanner& s) {
         const std::vector<std::string> columns{"id"};
         ASSERT_OK(s.project(columns));
         ASSERT_OK(s.filter("source_id = 's1'"));
         // Without statistics the filter is no longer pushed into the scan. The scan reads the
         // projected `id` plus row ids, Take uses those to fetch `source_id` for FilterExec, and
         // the Projection above drops the helper columns again.
         s.use_statistics(false);
       },
       "ProjectionExec: expr=[id AS id]\n  Projection: fields=[id]\n    FilterExec: source_id = "
       "Utf8(\"s1\")\n      Take: columns=\"id, _rowid, source_id\"\n        VrellScan: "
       "uri=t/data, "
       "projection=[id], row_id=true, ordered=true\n",
       "Projection: fields=[id]\n  FilterExec: source_id = Utf8(\"s1\")\n    Take: columns=\"id, "
       "_rowid, source_id\"\n      VrellScan: uri=t/data, projection=[id], row_id=true, "
       "ordered=true\n"},
      {"TheQuestion", nearest10,
       kFinal +
           ", _distance AS _distance]\n  Projection: fields=[id, source_id, vector, _distance]\n"
           "    Take: columns=\"vector, _rowid, _distance, id, source_id\"\n      KNNFlat: k=10 "
           "metric=l2\n        VrellScan: uri=t/data, projection=[vector], row_id=true, "
           "ordered=false\n",
       "Projection: fields=[id, source_id, vector, _distance]\n  Take: columns=\"vector, _rowid, "
       "_distance, id, source_id\"\n    KNNFlat: k=10 metric=l2\n      VrellScan: uri=t/data, "
       "projection=[vector], row_id=true, ordered=false\n"},
      {"NearestWithPostfilter",
       [](Scanner& s) {
         nearest10(s);
         // With no prefilter the filter sits above KNNFlat and sees just the ten rows found, so
         // fewer than ten may remain. Take loads `source_id` before the filter and `id` after it,
         // for the surviving rows.
         ASSERT_OK(s.filter("source_id = 's1'"));
       },
       kFinal +
           ", _distance AS _distance]\n  Projection: fields=[id, source_id, vector, _distance]\n"
           "    Take: columns=\"vector, _rowid, _distance, source_id, id\"\n      FilterExec: "
           "source_id = Utf8(\"s1\")\n        Take: columns=\"vector, _rowid, _distance, "
           "source_id\"\n          KNNFlat: k=10 metric=l2\n            VrellScan: uri=t/data, "
           "projection=[vector], row_id=true, ordered=false\n",
       ""},
      {"NearestWithPrefilter",
       [](Scanner& s) {
         nearest10(s);
         ASSERT_OK(s.filter("source_id = 's1'"));
         // Moves FilterExec below KNNFlat, so the ten nearest are chosen among matching rows. The
         // filter column then has to come from the scan itself, which is why `source_id` joins its
         // projection.
         s.prefilter(true);
       },
       kFinal +
           ", _distance AS _distance]\n  Projection: fields=[id, source_id, vector, _distance]\n"
           "    Take: columns=\"vector, source_id, _rowid, _distance, id\"\n      KNNFlat: k=10 "
           "metric=l2\n        FilterExec: source_id = Utf8(\"s1\")\n          VrellScan: "
           "uri=t/data, projection=[vector, source_id], row_id=true, ordered=false\n",
       ""},
      {"OrderingWithLimit",
       [](Scanner& s) {
         const std::vector<std::string> columns{"id"};
         ASSERT_OK(s.project(columns));
         s.with_row_id();
         // The sort column is not part of the output, so it is taken before the sort and projected
         // away afterwards. The scan may run with ordered=false because the sort sets the order.
         ASSERT_OK(s.order_by(std::vector{ColumnOrdering::asc_nulls_first("source_id")}));
         // The limit comes first and the offset second: (5, 10) is shown as skip=10, fetch=5.
         ASSERT_OK(s.limit(5, 10));
       },
       "ProjectionExec: expr=[id AS id, _rowid AS _rowid]\n  Projection: fields=[id, _rowid]\n"
       "    GlobalLimitExec: skip=10, fetch=5\n      SortExec: expr=[source_id ASC NULLS FIRST]\n"
       "        Take: columns=\"id, _rowid, source_id\"\n          VrellScan: uri=t/data, "
       "projection=[id], row_id=true, ordered=false\n",
       ""},
      {"OffsetAlone", [](Scanner& s) { ASSERT_OK(s.limit(std::nullopt, 3)); },
       kFinal + "]\n  GlobalLimitExec: skip=3, fetch=None\n    " + kScan +
           "row_id=false, ordered=true\n",
       ""},
      {"LimitZeroPassesNoRow", [](Scanner& s) { ASSERT_OK(s.limit(0, std::nullopt)); },
       kFinal + "]\n  GlobalLimitExec: skip=0, fetch=0\n    " + kScan +
           "row_id=false, ordered=true\n",
       ""},
  };
}

class ScannerPlanTest : public ::testing::TestWithParam<PlanCase> {
 protected:
  // The fragments are written and committed before the dataset is opened, so the scanner plans
  // over a version that holds both.
  void SetUp() override {
    data_.commit({data_.fragment(0, {10}), data_.fragment(1, {10})});
    dataset_ = data_.open();
  }
  VectorDataset data_;
  std::shared_ptr<const dataset::Dataset> dataset_;
};

// Both plans come from one scanner, so building the unoptimised plan must leave it usable for
// create_plan().
TEST_P(ScannerPlanTest, DisplaysBeforeAndAfterTheOptimiser) {
  Scanner s(dataset_);
  GetParam().shape(s);
  ASSERT_OK_AND_ASSIGN(auto before, s.create_unoptimized_plan());
  EXPECT_EQ(platform::query::display_tree(*before), GetParam().before);
  ASSERT_OK_AND_ASSIGN(auto after, s.create_plan());
  // Unless given, the optimiser only removes the final projection, which passes columns through.
  std::string expected = GetParam().after;
  if (expected.empty()) {
    // Dropping the first line removes the ProjectionExec, and its subtree then moves up one level.
    const std::string below = GetParam().before.substr(GetParam().before.find('\n') + 1);
    // Cuts two spaces of indent from each remaining line. In OffsetAlone the first line is "
    // GlobalLimitExec: skip=3, fetch=None" with its newline at 37, so substr(2, 35) keeps the text
    // without the indent. Each line of `before` must end in a newline, because the loop advances
    // by the newlines it finds.
    for (std::size_t at = 0; at < below.size();) {
      const std::size_t end = below.find('\n', at);
      expected += below.substr(at + 2, end - at - 2) + "\n";
      at = end + 1;
    }
  }
  EXPECT_EQ(platform::query::display_tree(*after), expected);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Plans, ScannerPlanTest, ::testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- index branches over stand-in nodes ----

namespace pq = platform::query;

// A leaf named after what it stands for, with the output columns of the real node.
class StandIn final : public pq::ExecutionPlan {
 public:
  StandIn(std::string label, pq::SchemaPtr schema)
      : label_(std::move(label)), schema_(std::move(schema)) {}
  std::string name() const override { return label_; }
  pq::SchemaPtr schema() const override { return schema_; }
  // A single partition, which is part of the input_partitions=2 shown above the union in the
  // AppendedFragment case.
  pq::Partitioning output_partitioning() const override { return pq::Partitioning::unknown(1); }
  std::vector<pq::PlanPtr> children() const override { return {}; }
  // A leaf has no children to replace, so the argument is ignored and the node returns itself.
  pq::Result<pq::PlanPtr> with_new_children(std::vector<pq::PlanPtr>) const override {
    return self();
  }
  // Gives an empty stream of the right schema. The tests that use this node build and display
  // plans without running them.
  pq::Result<pq::BoxedStream> execute(std::size_t,
                                      std::shared_ptr<pq::TaskContext>) const override {
    return pq::memory_stream(schema_, std::vector<pq::BatchPtr>{});
  }
  // The label is the same for each display format, so it appears unchanged in the tree text.
  std::string display(pq::DisplayFormat) const override { return label_; }
  std::string debug() const override { return label_; }

 private:
  std::string label_;
  pq::SchemaPtr schema_;
};

// Supplies the index nodes while planning, in place of the scanner's default ones. The planner's
// choices can then be checked against index metadata that has no index files behind it.
class StandInIndexNodes final : public dataset::scanner::IndexNodes {
 public:
  // The label records what the planner passed in: how many index entries and which k. The schema
  // puts `_distance` before `_rowid`, and that order shows up in the column lists of the Take
  // nodes above.
  vrell_core::Result<pq::PlanPtr> knn_index(std::shared_ptr<const dataset::Dataset>,
                                            std::vector<dataset::scanner::Index> entries,
                                            vrell_index::vector::Query query,
                                            dataset::scanner::PreFilterSource) const override {
    return std::make_shared<StandIn>(
        "KNNIndex: entries=" + std::to_string(entries.size()) + ", k=" + std::to_string(query.k),
        arrow::schema({arrow::field("_distance", arrow::float32()), vrell_core::row_id_field()}));
  }
  vrell_core::Result<vrell_linalg::distance::DistanceType> vector_index_metric(
      const dataset::Dataset&, const std::string&, const std::string&) const override {
    // Cosine differs from the l2 seen in the other plans, so "metric=cosine" in RefineFactorThree
    // shows that re-ranking took its metric from the index.
    return vrell_linalg::distance::DistanceType::Cosine;
  }
  // The nearest-neighbour cases have no filter and need no scalar index. Returning an error keeps
  // such a request from passing unnoticed, and materialize_index() does the same.
  vrell_core::Result<pq::PlanPtr> scalar_index(std::shared_ptr<const dataset::Dataset>,
                                               dataset::scanner::IndexExprPtr) const override {
    return std::unexpected(vrell_core::Error::internal("not used"));
  }
  vrell_core::Result<pq::PlanPtr> materialize_index(
      std::shared_ptr<const dataset::Dataset>, dataset::scanner::IndexExprPtr,
      std::shared_ptr<const std::vector<Fragment>>) const override {
    return std::unexpected(vrell_core::Error::internal("not used"));
  }
  vrell::io::exec::planner::IndexSplit index_split(
      const vrell::index::ScalarIndexInfo&) const override {
    return {};
  }
  dataset::scanner::IndexExprView view(const dataset::scanner::IndexExprPtr&) const override {
    return {};
  }
  pq::Expr to_expr(const dataset::scanner::IndexExprPtr&) const override { return pq::lit(true); }
};

// A choice of indexed fragments and refine factor, with the part of the plan that depends on them.
// The lines above that part are the same for each case and are written in the test.
struct IndexCase {
  std::string name;
  // Ids of the fragments recorded in the index's bitmap. The table has fragments 0 to 2, and those
  // left out must be searched by brute force.
  std::vector<std::uint32_t> covered;
  std::optional<std::uint32_t> refine_factor;
  std::string expected;  ///< the optimised plan below the final take, indented as under it
};

class ScannerIndexPlanTest : public ::testing::TestWithParam<IndexCase> {
 protected:
  void SetUp() override {
    vrell_core::utils::roaring::Bitmap covered;
    for (const auto f : GetParam().covered) covered.add(f);
    // Field id 2 is the vector column.
    data_.commit({data_.fragment(0, {10}), data_.fragment(1, {10}), data_.fragment(2, {10})},
                 std::vector{index_meta(1, "vector_idx", {2}, covered)});
    dataset_ = data_.open();
  }
  // Uses EXPECT rather than ASSERT because a function that returns a value cannot contain fatal
  // assertions.
  Scanner nearest() const {
    Scanner s(dataset_);
    const std::vector<std::string> columns{"id"};
    EXPECT_OK(s.project(columns));
    EXPECT_OK(s.nearest("vector", float_array(vector_of(1)), 10));
    // Comes after nearest(), which sets the query that mutable_nearest() gives access to.
    s.mutable_nearest()->refine_factor = GetParam().refine_factor;
    return s;
  }
  VectorDataset data_;
  std::shared_ptr<const dataset::Dataset> dataset_;
};

TEST_P(ScannerIndexPlanTest, IndexSearchOverCoveredFragmentsAndBruteForceOverTheRest) {
  Scanner s = nearest();
  s.with_index_nodes(std::make_shared<StandInIndexNodes>());
  ASSERT_OK_AND_ASSIGN(auto plan, s.create_plan());
  const std::string tree = pq::display_tree(*plan);
  std::string expected;
  // The expected lines start at four spaces, but the final Take already sits at four, so its child
  // belongs at six. The loop adds the missing two to each line.
  for (std::size_t at = 0; at < GetParam().expected.size();) {
    const std::size_t end = GetParam().expected.find('\n', at);
    expected += "  " + GetParam().expected.substr(at, end - at + 1);
    at = end + 1;
  }
  // Unlike in the plans above, the ProjectionExec survives the optimiser: it drops `vector`, which
  // was loaded for the search but not selected, so it is more than a pass-through.
  EXPECT_EQ(tree,
            "ProjectionExec: expr=[id AS id, _distance AS _distance]\n"
            "  Projection: fields=[id, vector, _distance]\n"
            "    Take: columns=\"_distance, _rowid, vector, id\"\n" +
                expected);
}

TEST_P(ScannerIndexPlanTest, DefaultNodesSearchTheIndexUnlessTheQueryForbidsIt) {
  Scanner s = nearest();
  auto planned = s.create_plan();
  if (GetParam().refine_factor) {
    // Re-ranking asks the opened index for its distance type, and this index has no files.
    EXPECT_FALSE(planned.has_value());
  } else {
    ASSERT_OK(planned);
    EXPECT_NE(pq::display_tree(**planned).find("KNNIndex: name=vector_idx, k=10, deltas=1"),
              std::string::npos);
  }
  // Plans again on the same scanner. Without the index this must succeed for each case, including
  // the refine case whose first attempt failed.
  s.mutable_nearest()->use_index = false;
  ASSERT_OK_AND_ASSIGN(auto plan, s.create_plan());
  EXPECT_EQ(pq::display_tree(*plan).find("KNNIndex"), std::string::npos);
}

// With refine factor 3 and k=10 the index result is cut to 3 * 10 = 30 candidates, whose vectors
// are taken so that KNNFlat can re-rank them to ten. With fragment 2 not covered, a flat search of
// that fragment and the index search each give up to ten rows. The flat branch is projected to the
// index branch's column order for the union, and a last KNNFlat picks ten from both.
INSTANTIATE_TEST_SUITE_P(
    Indexes, ScannerIndexPlanTest,
    ::testing::Values(
        IndexCase{"EveryFragmentCovered",
                  {0, 1, 2},
                  std::nullopt,
                  "    SortExec: TopK(fetch=10), expr=[_distance ASC NULLS LAST]\n"
                  "      KNNIndex: entries=1, k=10\n"},
        IndexCase{"RefineFactorThree",
                  {0, 1, 2},
                  3,
                  "    KNNFlat: k=10 metric=cosine\n      Take: columns=\"_distance, _rowid, "
                  "vector\"\n        SortExec: TopK(fetch=30), expr=[_distance ASC NULLS "
                  "LAST]\n          KNNIndex: entries=1, k=10\n"},
        IndexCase{"AppendedFragment",
                  {0, 1},
                  std::nullopt,
                  "    KNNFlat: k=10 metric=l2\n      RepartitionExec: "
                  "partitioning=RoundRobinBatch(1), input_partitions=2\n        UnionExec\n"
                  "          Projection: fields=[_distance, _rowid, vector]\n            KNNFlat: "
                  "k=10 metric=l2\n              VrellScan: uri=t/data, projection=[vector], "
                  "row_id=true, ordered=false\n          Take: columns=\"_distance, _rowid, "
                  "vector\"\n            SortExec: TopK(fetch=10), expr=[_distance ASC NULLS "
                  "LAST]\n              KNNIndex: entries=1, k=10\n"}),
    [](const auto& info) { return info.param.name; });

// Setting the factor to zero is accepted, and the refusal comes from create_plan(). Once use_index
// is off, the same zero no longer prevents a plan.
TEST(ScannerIndexPlan, ARefineFactorOfZeroIsRefusedOnlyWithAnIndex) {
  VectorDataset data;
  data.commit({data.fragment(0, {4})}, std::vector{index_meta(1, "vector_idx", {2}, {})});
  Scanner s(data.open());
  ASSERT_OK(s.nearest("vector", float_array(vector_of(1)), 2));
  s.mutable_nearest()->refine_factor = 0;
  s.with_index_nodes(std::make_shared<StandInIndexNodes>());
  const auto refused = s.create_plan();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("Refine factor can not be zero"), std::string::npos);
  s.mutable_nearest()->use_index = false;
  EXPECT_OK(s.create_plan());
}

}  // namespace
}  // namespace vrell::testing
