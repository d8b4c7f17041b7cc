/*
 * Runs the engine's plan nodes over small in-memory batches and checks rows, display text,
 * statistics and errors. Tests build a plan on a MemoryExec or a purpose-made leaf, and run()
 * executes one partition on the fixture's thread pool and collects the stream. The node tests are
 * instantiated for one and for two threads, so their results may not depend on the degree of
 * parallelism. The optimizer walk is tested separately, without executing anything, by comparing
 * plan pointers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <filesystem>

#include "platform/query/aggregate.hpp"
#include "platform/query/filter.hpp"
#include "platform/query/limit.hpp"
#include "platform/query/memory_exec.hpp"
#include "platform/query/optimizer.hpp"
#include "platform/query/projection.hpp"
#include "platform/query/repartition.hpp"
#include "platform/query/sort.hpp"
#include "platform/query/tests/fixtures.hpp"
#include "platform/query/union.hpp"
#include "platform/testing/assert.hpp"

namespace platform::query {
namespace {

using namespace testing;

// Both vectors must have the same length, because batch() takes its row count from the last
// column.
BatchPtr rows(std::vector<std::optional<int64_t>> a, std::vector<std::optional<int64_t>> b) {
  return batch({{"a", ints(a)}, {"b", ints(b)}});
}

SchemaPtr ab_schema() { return rows({}, {})->schema(); }

PhysicalExpr expr(const Expr& e, const SchemaPtr& schema) {
  // value() throws when binding fails, so this helper suits only expressions that are known to
  // bind.
  return PhysicalExpr::make(e, schema).value();
}

// A leaf that counts the batches pulled from it.
class CountingExec final : public ExecutionPlan {
 public:
  // The counter is shared with the test, which reads it after the stream has finished.
  CountingExec(std::vector<BatchPtr> batches, std::shared_ptr<std::atomic<int>> pulled)
      : batches_(std::move(batches)), pulled_(std::move(pulled)) {}
  std::string name() const override { return "CountingExec"; }
  SchemaPtr schema() const override { return ab_schema(); }
  Partitioning output_partitioning() const override { return Partitioning::unknown(1); }
  std::vector<PlanPtr> children() const override { return {}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr>) const override { return self(); }
  Result<BoxedStream> execute(std::size_t, std::shared_ptr<TaskContext>) const override {
    // The position belongs to one execution, so executing the node again starts from the first
    // batch.
    auto pos = std::make_shared<std::size_t>(0);
    // The stream captures this and reads batches_ in place, so the node must stay alive until the
    // stream is done.
    return make_stream(schema(), [this, pos]() -> std::optional<Result<BatchPtr>> {
      if (*pos >= batches_.size()) return std::nullopt;
      // Counts batches handed out but not the final call that finds the end, so reading everything
      // from three batches counts 3.
      ++*pulled_;
      return Result<BatchPtr>(batches_[(*pos)++]);
    });
  }
  std::string display(DisplayFormat) const override { return "CountingExec"; }
  std::string debug() const override { return "CountingExec"; }

 private:
  std::vector<BatchPtr> batches_;
  std::shared_ptr<std::atomic<int>> pulled_;
};

class NodesTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  Result<std::vector<BatchPtr>> run(const PlanPtr& plan, std::size_t partition = 0,
                                    RuntimeConfig runtime = {}, SessionConfig session = {}) {
    auto stream =
        plan->execute(partition, task_context(pool_.executor(), std::move(runtime), session));
    // An error from execute() is passed on in the same Result as errors met while collecting, so
    // callers check a single value.
    if (!stream) return std::unexpected(std::move(stream).error());
    return collect(**stream);
  }
  // Five rows in two batches, with a null in the last a; tests of nulls and of row counts rely on
  // both facts.
  PlanPtr source() {
    return MemoryExec::make(ab_schema(),
                            {{rows({1, 2, 3}, {10, 20, 30}), rows({4, std::nullopt}, {40, 50})}});
  }
  TestPool pool_{GetParam()};
};

TEST_P(NodesTest, FilterKeepsTrueRows) {
  auto plan = FilterExec::make(expr(binary(col("a"), Operator::kGt, lit(int64_t{1})), ab_schema()),
                               source())
                  .value();
  // For the last row null > 1 is null, not true, so the row is dropped along with a = 1.
  ASSERT_OK_AND_ASSIGN(auto out, run(plan));
  EXPECT_EQ(int_column(out, "a"), (std::vector<std::optional<int64_t>>{2, 3, 4}));
  EXPECT_EQ(plan->display(DisplayFormat::kDefault), "FilterExec: a > Int64(1)");
  // A predicate that is not boolean is refused when the node is made, not when it runs.
  EXPECT_ERROR_CONTAINS(FilterExec::make(expr(col("a"), ab_schema()), source()),
                        "Filter predicate must return boolean values, not Int64");
}

TEST_P(NodesTest, ProjectionComputesNamedColumns) {
  auto plan = ProjectionExec::make(
                  {{expr(col("b"), ab_schema()), "b"},
                   {expr(binary(col("a"), Operator::kPlus, lit(int64_t{1})), ab_schema()), "a1"},
                   {expr(lit(int64_t{7}), ab_schema()), "seven"}},
                  source())
                  .value();
  ASSERT_OK_AND_ASSIGN(auto out, run(plan));
  EXPECT_EQ(int_column(out, "a1"), (std::vector<std::optional<int64_t>>{2, 3, 4, 5, std::nullopt}));
  // A literal has no rows of its own and must be repeated to the length of each batch: 3 and 2
  // rows here.
  EXPECT_EQ(int_column(out, "seven").size(), 5u);
  EXPECT_EQ(plan->display(DisplayFormat::kDefault),
            "ProjectionExec: expr=[b AS b, a + Int64(1) AS a1, Int64(7) AS seven]");
}

// pulled is the number of input batches the limit may read, which proves that it stops early and
// not merely that it returns the right rows.
struct LimitCase {
  std::size_t skip;
  std::optional<std::size_t> fetch;
  std::vector<std::optional<int64_t>> values;
  int pulled;
};

TEST_P(NodesTest, GlobalLimitSkipsFetchesAndStopsReading) {
  // The leaf holds 1 to 9 in batches of 3, 2 and 4 rows. Skipping 2 and fetching 3 takes the 3
  // from the first batch and 4, 5 from the second, so the third is never read. Skipping 10 passes
  // the end and reads all three batches for nothing. A fetch of 0 must not read even one.
  const std::vector<LimitCase> cases = {
      {0, 2, {1, 2}, 1}, {2, 3, {3, 4, 5}, 2}, {4, std::nullopt, {5, 6, 7, 8, 9}, 3},
      {10, 5, {}, 3},    {0, 0, {}, 0},
  };
  for (const auto& c : cases) {
    auto pulled = std::make_shared<std::atomic<int>>(0);
    auto leaf = std::make_shared<CountingExec>(
        std::vector<BatchPtr>{rows({1, 2, 3}, {0, 0, 0}), rows({4, 5}, {0, 0}),
                              rows({6, 7, 8, 9}, {0, 0, 0, 0})},
        pulled);
    ASSERT_OK_AND_ASSIGN(auto out, run(GlobalLimitExec::make(leaf, c.skip, c.fetch)));
    EXPECT_EQ(int_column(out, "a"), c.values) << "skip " << c.skip;
    EXPECT_EQ(pulled->load(), c.pulled) << "skip " << c.skip;
  }
  EXPECT_EQ(GlobalLimitExec::make(source(), 10, 5)->display(DisplayFormat::kDefault),
            "GlobalLimitExec: skip=10, fetch=5");
  EXPECT_EQ(GlobalLimitExec::make(source(), 3, std::nullopt)->display(DisplayFormat::kDefault),
            "GlobalLimitExec: skip=3, fetch=None");
  // The source has 5 rows; skipping 1 leaves 4, and the fetch caps that at 3, still an exact
  // count.
  auto stats = GlobalLimitExec::make(source(), 1, 3)->statistics().value();
  EXPECT_EQ(to_string(stats.num_rows), "Exact(3)");
}

TEST_P(NodesTest, UnionThenRepartitionIntoOne) {
  auto left = MemoryExec::make(ab_schema(), {{rows({1}, {1})}, {rows({2}, {2})}});
  auto right = MemoryExec::make(ab_schema(), {{rows({3, 4}, {3, 4})}});
  ASSERT_OK_AND_ASSIGN(auto u, UnionExec::make({left, right}));
  // A union keeps its inputs' partitions side by side, 2 from the left and 1 from the right,
  // instead of merging them.
  EXPECT_EQ(u->output_partitioning().partition_count(), 3u);
  ASSERT_OK_AND_ASSIGN(auto one, RepartitionExec::make(u, Partitioning::round_robin(1)));
  EXPECT_EQ(one->display(DisplayFormat::kDefault),
            "RepartitionExec: partitioning=RoundRobinBatch(1), input_partitions=3");
  ASSERT_OK_AND_ASSIGN(auto out, run(one));
  EXPECT_EQ(int_column(out, "a"), (std::vector<std::optional<int64_t>>{1, 2, 3, 4}));
  EXPECT_EQ(to_string(u->statistics()->num_rows), "Exact(4)");

  // The second input needs no data, since field types are compared when the union is made.
  auto other = MemoryExec::make(
      arrow::schema({arrow::field("a", arrow::utf8()), arrow::field("b", arrow::int64())}), {});
  EXPECT_ERROR_CONTAINS(UnionExec::make({left, other}), "differ in the type of field a");
}

TEST_P(NodesTest, RepartitionDealsRoundRobin) {
  auto input = MemoryExec::make(ab_schema(), {{rows({1}, {1}), rows({2}, {2}), rows({3}, {3})}});
  ASSERT_OK_AND_ASSIGN(auto plan, RepartitionExec::make(input, Partitioning::round_robin(2)));
  // Both partitions are executed on the same plan with the same context, because they share a
  // single read of the input.
  auto context = task_context(pool_.executor());
  auto p0 = plan->execute(0, context).value();
  auto p1 = plan->execute(1, context).value();
  // Partition 1 is drained first although the first batch goes to partition 0. The node has to
  // hold that batch for its unread sibling; waiting for partition 0 to take it would hang this
  // test.
  ASSERT_OK_AND_ASSIGN(auto second, collect(*p1));
  ASSERT_OK_AND_ASSIGN(auto first, collect(*p0));
  // Whole batches are dealt in turn, so batches 1 and 3 land in partition 0 and batch 2 in
  // partition 1.
  EXPECT_EQ(int_column(first, "a"), (std::vector<std::optional<int64_t>>{1, 3}));
  EXPECT_EQ(int_column(second, "a"), (std::vector<std::optional<int64_t>>{2}));
}

PhysicalSortExpr key(const char* column, bool descending, bool nulls_first) {
  return {expr(col(column), ab_schema()), {descending, nulls_first}};
}

PlanPtr sort_source() {
  // Column b numbers the rows 1 to 8 across both partitions, so the expected values of b identify
  // exactly which row ended up where, even among equal values of a.
  return MemoryExec::make(ab_schema(),
                          {{rows({3, std::nullopt, 1}, {1, 2, 3})},
                           {rows({1, 2, std::nullopt, 3}, {4, 5, 6, 7}), rows({2}, {8})}});
}

TEST_P(NodesTest, SortByKeysWithNullPlacement) {
  struct Case {
    Ordering keys;
    std::optional<std::size_t> fetch;
    std::vector<std::optional<int64_t>> b;
  };
  // In the first case a = 1 is found at b 3 and 4, a = 2 at 5 and 8, a = 3 at 1 and 7, and the
  // nulls at 2 and 6 come last. Ties stay in input order across partitions. In the third case
  // nulls remain last although a is descending, so their placement does not follow the direction.
  // With a fetch of 3 the result is a prefix of the first case.
  const std::vector<Case> cases = {
      {{key("a", false, false)}, std::nullopt, {3, 4, 5, 8, 1, 7, 2, 6}},
      {{key("a", false, true)}, std::nullopt, {2, 6, 3, 4, 5, 8, 1, 7}},
      {{key("a", true, false), key("b", true, false)}, std::nullopt, {7, 1, 8, 5, 4, 3, 6, 2}},
      {{key("a", false, false)}, 3, {3, 4, 5}},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(auto plan, SortExec::make(c.keys, sort_source(), c.fetch));
    ASSERT_OK_AND_ASSIGN(auto out, run(plan, 0, {}, SessionConfig{2}));
    EXPECT_EQ(int_column(out, "b"), c.b) << plan->display(DisplayFormat::kDefault);
  }
  auto plan = SortExec::make({key("a", true, true)}, sort_source(), 10).value();
  EXPECT_EQ(plan->display(DisplayFormat::kDefault),
            "SortExec: TopK(fetch=10), expr=[a DESC NULLS FIRST]");
}

// Only regular files are counted, at any depth, so a leftover subdirectory does not count as a
// spilled run.
std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST_P(NodesTest, SortSpillsRunsAndMergesThem) {
  // 40 batches of 50 shuffled values under a pool that holds about two batches.
  std::vector<BatchPtr> batches;
  std::vector<std::optional<int64_t>> expected;
  for (int b = 0; b < 40; ++b) {
    std::vector<std::optional<int64_t>> a, v;
    for (int i = 0; i < 50; ++i) {
      // The multipliers scatter the values over 0 to 1999: batch 1, row 1 gives 112648 % 2000 =
      // 648.
      const int64_t x = (b * 7919 + i * 104729) % 2000;
      // Rows 0, 13, 26 and 39 of each batch become null, so every run holds 4 or more nulls to be
      // merged.
      a.push_back(i % 13 == 0 ? std::nullopt : std::optional<int64_t>(x));
      // b is unique over the 2000 rows. As the second sort key it makes the order total, so the
      // spilled and the in-memory sort have only one correct answer.
      v.push_back(b * 50 + i);
    }
    batches.push_back(rows(a, v));
  }
  auto input = MemoryExec::make(ab_schema(), {batches});
  ASSERT_OK_AND_ASSIGN(auto plan,
                       SortExec::make({key("a", false, true), key("b", false, false)}, input));
  // The same plan without a memory limit supplies the result to compare with.
  ASSERT_OK_AND_ASSIGN(auto reference, run(plan));

  // The thread count is part of the name, so the two instances of this test do not count or delete
  // each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("sort-spill-test-" + std::to_string(GetParam()));
  std::filesystem::create_directories(dir);
  RuntimeConfig spilling;
  // This comes to 3200, while the int64 values alone take 800 bytes per batch and 32000 for the
  // whole input, so the sort cannot hold everything at once.
  spilling.memory_pool = std::make_shared<FairSpillPool>(2 * 50 * 8 * 4);
  spilling.disk_manager = {DiskManagerConfig::Mode::kSpecified, {dir}};
  // run() would drain the stream completely; executing by hand allows a look at the directory
  // between the first batch and the rest.
  auto stream =
      plan->execute(0, task_context(pool_.executor(), spilling, SessionConfig{64})).value();
  auto first = stream->next();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_GT(files_in(dir), 3u);  // the runs are on disk while the merge reads them
  std::vector<BatchPtr> merged{**first};
  ASSERT_OK_AND_ASSIGN(auto rest, collect(*stream));
  // The first batch was taken off the stream already and has to be put back in front before
  // comparing with the reference.
  merged.insert(merged.end(), rest.begin(), rest.end());
  EXPECT_EQ(int_column(merged, "b"), int_column(reference, "b"));
  // The stream has to go before the files are counted, since its destruction is what must remove
  // the runs.
  stream.reset();
  EXPECT_EQ(files_in(dir), 0u);
  std::filesystem::remove_all(dir);

  RuntimeConfig no_disk;
  no_disk.memory_pool = std::make_shared<FairSpillPool>(1000);
  // With spilling disabled the same plan has no way to free memory, so it must report the refused
  // allocation instead of an incomplete result.
  no_disk.disk_manager.mode = DiskManagerConfig::Mode::kDisabled;
  auto refused = run(plan, 0, no_disk);
  EXPECT_ERROR_CODE(refused, ErrorKind::kResourcesExhausted);
  EXPECT_ERROR_CONTAINS(refused, "Failed to allocate additional");
}

TEST_P(NodesTest, CountAggregate) {
  auto schema = ab_schema();
  ASSERT_OK_AND_ASSIGN(
      auto plan,
      AggregateExec::make(AggregateExec::Mode::kSingle,
                          {{expr(lit(std::make_shared<arrow::UInt8Scalar>(1)), schema), ""},
                           {expr(col("a"), schema), "count_a"}},
                          source(), schema));
  ASSERT_OK_AND_ASSIGN(auto out, run(plan));
  ASSERT_EQ(out.size(), 1u);
  // The result of a count is INT64 whatever the type of its argument, which is UInt8 here.
  EXPECT_EQ(out[0]->schema()->field(0)->type()->id(), arrow::Type::INT64);
  EXPECT_EQ(int_column(out, ""), (std::vector<std::optional<int64_t>>{5}));
  EXPECT_EQ(int_column(out, "count_a"), (std::vector<std::optional<int64_t>>{4}));
  EXPECT_EQ(plan->display(DisplayFormat::kDefault),
            "AggregateExec: mode=Single, gby=[], aggr=[COUNT(UInt8(1)), COUNT(a)]");

  auto empty = MemoryExec::make(schema, {{}});
  ASSERT_OK_AND_ASSIGN(auto count_empty,
                       AggregateExec::make(AggregateExec::Mode::kSingle,
                                           {{expr(lit(int64_t{1}), schema), ""}}, empty, schema));
  ASSERT_OK_AND_ASSIGN(auto zero, run(count_empty));
  // An aggregate without grouping yields one row even for empty input, so the answer is a row
  // holding 0, not an empty result.
  EXPECT_EQ(int_column(zero, ""), (std::vector<std::optional<int64_t>>{0}));
}

TEST_P(NodesTest, InputErrorsPassThroughNodes) {
  // A stream whose second item is an error.
  class Failing final : public ExecutionPlan {
   public:
    std::string name() const override { return "Failing"; }
    SchemaPtr schema() const override { return ab_schema(); }
    Partitioning output_partitioning() const override { return Partitioning::unknown(1); }
    std::vector<PlanPtr> children() const override { return {}; }
    Result<PlanPtr> with_new_children(std::vector<PlanPtr>) const override { return self(); }
    Result<BoxedStream> execute(std::size_t, std::shared_ptr<TaskContext>) const override {
      // A good batch comes first, so a node has already begun its work, and may have emitted rows,
      // when the error arrives.
      return memory_stream(schema(), std::vector<Result<BatchPtr>>{
                                         rows({1}, {1}), std::unexpected(Error::execution("bad"))});
    }
    std::string display(DisplayFormat) const override { return "Failing"; }
    std::string debug() const override { return "Failing"; }
  };
  auto leaf = std::make_shared<Failing>();
  auto schema = ab_schema();
  // Filter and limit pass batches on as they come, while sort and aggregate must consume their
  // whole input first. The limit has no fetch, because one that was met by the first row would
  // stop reading before it reached the error.
  std::vector<PlanPtr> plans = {
      FilterExec::make(expr(lit(true), schema), leaf).value(),
      SortExec::make({key("a", false, false)}, leaf).value(),
      GlobalLimitExec::make(leaf, 0, std::nullopt),
      AggregateExec::make(AggregateExec::Mode::kSingle, {{expr(lit(int64_t{1}), schema), ""}}, leaf,
                          schema)
          .value(),
  };
  for (const auto& plan : plans) {
    auto out = run(plan);
    EXPECT_ERROR_CONTAINS(out, "Execution error: bad");
  }
}

TEST(OptimizerWalkTest, ReplacementIsNotOfferedAgain) {
  auto leaf = MemoryExec::make(ab_schema(), {{}});
  auto inner = GlobalLimitExec::make(leaf, 0, 1);
  auto outer = GlobalLimitExec::make(inner, 0, 2);
  // Counts the nodes shown to the callback.
  int offered = 0;
  // Replaces each limit by its input: the outer one goes, its replacement (the inner limit) is
  // not offered, the walk goes on below it.
  ASSERT_OK_AND_ASSIGN(
      auto out, transform_down(outer, [&](const PlanPtr& p) -> Result<std::optional<PlanPtr>> {
        ++offered;
        // Returning a plan replaces the node; the empty optional below leaves it as it is and lets
        // the walk continue into its children.
        if (const auto* l = as<GlobalLimitExec>(*p)) return std::optional<PlanPtr>(l->input());
        return std::optional<PlanPtr>();
      }));
  // The leaf was not replaced, so inner needs no rebuilding and the very same pointer comes back.
  EXPECT_EQ(out, inner);
  EXPECT_EQ(offered, 2);  // the outer limit, then the leaf

  auto filter = FilterExec::make(expr(lit(true), ab_schema()), outer).value();
  ASSERT_OK_AND_ASSIGN(
      auto rebuilt, transform_down(filter, [&](const PlanPtr& p) -> Result<std::optional<PlanPtr>> {
        if (p == outer) return std::optional<PlanPtr>(inner);
        return std::optional<PlanPtr>();
      }));
  // A node whose child changed is made anew with the new child, so the filter is a different
  // object while the replacement beneath it is used as it is.
  EXPECT_NE(rebuilt, filter);
  EXPECT_EQ(rebuilt->children()[0], inner);
  EXPECT_EQ(display_tree(*rebuilt),
            "FilterExec: Boolean(true)\n  GlobalLimitExec: skip=0, fetch=1\n    MemoryExec: "
            "partitions=1, partition_sizes=[0]\n");
}

// One thread is the stricter setting for nodes that spawn jobs: the pool runs its queue in turn,
// so a job that blocked on a later one would never finish.
INSTANTIATE_TEST_SUITE_P(Pools, NodesTest, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

}  // namespace
}  // namespace platform::query
