// Compaction planning (scaled down: a target of 100 rows) and compaction through the table.

#include <gtest/gtest.h>

#include <numeric>

#include "vrell/dataset/optimize/compaction.hpp"
#include "vrelldb/table/native_table.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrell::dataset::optimize {
namespace {

struct PlanCase {
  std::string label;
  std::vector<FragmentMetrics> metrics;  // fragment i has id i
  std::vector<FragmentSet> coverage;     // fragment ids per index
  float threshold;
  std::vector<std::vector<std::uint64_t>> tasks;  // fragment ids per task
};

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, BinsAndSplits) {
  const auto& c = GetParam();
  std::vector<Fragment> fragments;
  for (std::size_t i = 0; i < c.metrics.size(); ++i) {
    Fragment f;
    f.id = i;
    fragments.push_back(f);
  }
  CompactionOptions options;
  options.target_rows_per_fragment = 100;
  options.deletion_threshold = c.threshold;
  ASSERT_OK_AND_ASSIGN(auto tasks, plan_from_metrics(fragments, c.metrics, c.coverage, options));
  std::vector<std::vector<std::uint64_t>> got;
  for (const auto& t : tasks) {
    got.emplace_back();
    for (const auto& f : t.fragments) got.back().push_back(f.id);
  }
  EXPECT_EQ(got, c.tasks);
}

const FragmentMetrics kSmall{40, 0};
const FragmentMetrics kLarge{200, 0};

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTest,
    ::testing::Values(
        PlanCase{"ThreeSmallOneTask", {kSmall, kSmall, kSmall}, {}, 0.1F, {{0, 1, 2}}},
        PlanCase{"FiveSmallOneTask",
                 {kSmall, kSmall, kSmall, kSmall, kSmall},
                 {},
                 0.1F,
                 {{0, 1, 2, 3, 4}}},
        PlanCase{"SixSmallTwoTasks",
                 std::vector<FragmentMetrics>(6, kSmall),
                 {},
                 0.1F,
                 {{0, 1, 2}, {3, 4, 5}}},
        PlanCase{"SplitByLiveRows",
                 {{60, 0}, {60, 0}, {60, 0}, {60, 0}, {30, 0}},
                 {},
                 0.1F,
                 {{0, 1}, {2, 3, 4}}},
        PlanCase{"LoneSmallIsLeftAlone", {kLarge, kSmall, kLarge}, {}, 0.1F, {}},
        PlanCase{"LoneDeletedIsRewritten", {kLarge, {40, 5}, kLarge}, {}, 0.1F, {{1}}},
        PlanCase{"ShareAtThresholdIsNoCandidate", {kLarge, {200, 20}, kLarge}, {}, 0.1F, {}},
        PlanCase{"ShareAboveThreshold", {kLarge, {200, 21}, kLarge}, {}, 0.1F, {{1}}},
        PlanCase{"ThresholdOneIgnoresDeletions", {kLarge, {200, 150}, kLarge}, {}, 1.0F, {}},
        PlanCase{"ExactTargetSeparatesRuns",
                 {kSmall, kSmall, {100, 0}, kSmall, kSmall},
                 {},
                 0.1F,
                 {{0, 1}, {3, 4}}},
        PlanCase{"CoverageChangeSplitsBins",
                 {kSmall, kSmall, kSmall, kSmall},
                 {{0, 1}},
                 0.1F,
                 {{0, 1}, {2, 3}}},
        PlanCase{"CoveredAndUncoveredAreNoops", {kSmall, kSmall}, {{0}}, 0.1F, {}},
        PlanCase{"EmptyFragmentIsSmall", {{0, 0}, kSmall}, {}, 0.1F, {{0, 1}}},
        PlanCase{"NoFragments", {}, {}, 0.1F, {}}),
    [](const auto& info) { return info.param.label; });

TEST(PlanTest, AZeroTargetIsRefused) {
  CompactionOptions options;
  options.target_rows_per_fragment = 0;
  const auto plan = plan_from_metrics({}, {}, {}, options);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().kind(), vrell_core::error::ErrorKind::InvalidInput);
}

TEST(TransposeTest, KeptRowsGetNewIdsInOrderAndDeletedRowsNone) {
  Fragment a;
  a.id = 3;
  a.physical_rows = 10;
  Fragment b;
  b.id = 1;  // a lower id after a higher one: rewritten after an earlier compaction
  b.physical_rows = 2;
  Fragment out;
  out.id = 7;
  out.physical_rows = 10;
  CapturedRowIds captured;
  for (std::uint64_t o : {0, 1, 3, 4, 6, 7, 8, 9}) captured[3].push_back((3ULL << 32) | o);
  captured[1] = {(1ULL << 32) | 0, (1ULL << 32) | 1};
  ASSERT_OK_AND_ASSIGN(auto map, transpose_row_ids(captured, {a, b}, {out}));
  EXPECT_EQ(map.size(), 12U);
  EXPECT_EQ(map.at(3ULL << 32), 7ULL << 32);
  EXPECT_EQ(map.at((3ULL << 32) | 2), std::nullopt);
  EXPECT_EQ(map.at((3ULL << 32) | 5), std::nullopt);
  EXPECT_EQ(map.at((3ULL << 32) | 9), (7ULL << 32) | 7);
  EXPECT_EQ(map.at(1ULL << 32), (7ULL << 32) | 8);
  Fragment unknown;
  unknown.id = 4;
  const auto bad = transpose_row_ids({}, {unknown}, {out});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), vrell_core::error::ErrorKind::Internal);
}

}  // namespace
}  // namespace vrell::dataset::optimize

namespace vrelldb::table {
namespace {

using vrell::dataset::optimize::CompactionOptions;

class CompactTest : public testing::DatabaseTest {
 protected:
  static OptimizeAction compact_to(std::uint64_t target) {
    OptimizeAction::Compact c;
    c.options.target_rows_per_fragment = target;
    return OptimizeAction{c};
  }
  std::size_t fragment_count(const Table& t) {
    auto guard = t.internal()->as_native()->consistency().get();
    EXPECT_TRUE(guard.has_value());
    return (*guard)->manifest->fragments->size();
  }
  static std::vector<std::int64_t> sorted_ids(const Table& t) {
    auto stream = t.query().select(query::Select::columns({"id"})).execute();
    EXPECT_TRUE(stream.has_value());
    auto batches = arrow::collect(**stream);
    EXPECT_TRUE(batches.has_value());
    std::vector<std::int64_t> ids;
    for (const auto& b : *batches) {
      const auto& col = static_cast<const ::arrow::Int64Array&>(*b->column(0));
      for (std::int64_t i = 0; i < col.length(); ++i) ids.push_back(col.Value(i));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(CompactTest, SmallFragmentsBecomeOneAndKeepTheirRows) {
  auto t = make_table("t", 4, 10);  // version 5, four fragments
  ASSERT_OK(t.delete_rows("id % 4 = 0"));
  const auto before = sorted_ids(t);
  ASSERT_OK_AND_ASSIGN(auto outcome, t.optimize(compact_to(100)));
  ASSERT_TRUE(outcome.compaction.has_value());
  EXPECT_EQ(outcome.compaction->fragments_removed, 4U);
  EXPECT_EQ(outcome.compaction->fragments_added, 1U);
  EXPECT_EQ(outcome.compaction->files_removed, 8U);  // a data file and a deletion file each
  EXPECT_EQ(outcome.compaction->files_added, 1U);
  EXPECT_EQ(fragment_count(t), 1U);
  EXPECT_EQ(t.version(), 8U);  // the reservation and the rewrite
  EXPECT_EQ(sorted_ids(t), before);
  EXPECT_EQ(t.count_rows(), 30U);

  ASSERT_OK_AND_ASSIGN(auto nothing, t.optimize(compact_to(100)));
  EXPECT_EQ(nothing.compaction->fragments_removed, 0U);
  EXPECT_EQ(t.version(), 8U);
}

TEST_F(CompactTest, ARewrittenFragmentBeforeOlderOnesCompactsAgain) {
  auto t = make_table("t", 2, 10);
  append(t, 20, 30);
  append(t, 50, 10);  // 10, 10, 30, 10 rows
  ASSERT_OK_AND_ASSIGN(auto first, t.optimize(compact_to(25)));
  EXPECT_EQ(first.compaction->fragments_removed, 2U);
  EXPECT_EQ(fragment_count(t), 3U);  // the new fragment (highest id) stands first
  ASSERT_OK_AND_ASSIGN(auto second, t.optimize(compact_to(1000)));
  EXPECT_EQ(second.compaction->fragments_removed, 3U);
  EXPECT_EQ(fragment_count(t), 1U);
  std::vector<std::int64_t> all(60);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted_ids(t), all);
}

TEST_F(CompactTest, RefusalsChangeNothing) {
  auto t = make_table("t", 2, 10);
  const auto zero = t.optimize(compact_to(0));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), error::ErrorKind::InvalidInput);
  ASSERT_OK(t.checkout(2));
  const auto pinned = t.optimize(OptimizeAction{OptimizeAction::Prune{}});
  ASSERT_FALSE(pinned.has_value());
  EXPECT_EQ(pinned.error().kind(), error::ErrorKind::InvalidInput);
  ASSERT_OK(t.checkout_latest());
  EXPECT_EQ(t.version(), 3U);
  EXPECT_EQ(fragment_count(t), 2U);
}

}  // namespace
}  // namespace vrelldb::table
