/*
 * Checks plan execution and the single-use stream node against real thread pools. The
 * parameterized tests run with one and two worker threads, using a pool that belongs to the
 * fixture. Small two-column batches serve as input, either through a single-use node or through an
 * in-memory source that can be executed repeatedly. A death test covers the partition check, which
 * aborts the process instead of returning an error.
 */
#include "vrell_query/exec.hpp"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "platform/query/memory_exec.hpp"
#include "platform/query/sort.hpp"
#include "platform/query/union.hpp"
#include "platform/testing/assert.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell_query::exec {
namespace {

namespace pq = platform::query;

// Column a rises while b falls: 3 rows give a = 0, 1, 2 and b = 3, 2, 1. Sorting by b therefore
// has to reorder the rows.
pq::BatchPtr ab_batch(int64_t rows) {
  arrow::Int64Builder a, b;
  for (int64_t i = 0; i < rows; ++i) {
    (void)a.Append(i);
    (void)b.Append(rows - i);
  }
  auto schema =
      arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::int64())});
  return arrow::RecordBatch::Make(schema, rows, {a.Finish().ValueOrDie(), b.Finish().ValueOrDie()});
}

// Needs at least one batch, since the schema is taken from the first.
pq::BoxedStream stream_of(std::vector<pq::BatchPtr> batches) {
  auto schema = batches.front()->schema();
  return pq::memory_stream(std::move(schema), std::move(batches));
}

class ExecutePlanTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // As a fixture member the pool outlives the streams local to each test body, as execute_plan
  // requires.
  vrell_core::utils::runtime::ThreadPool pool_{"plan-test", GetParam()};
};

TEST_P(ExecutePlanTest, RunsPartitionZero) {
  auto plan = OneShotExec::make(stream_of({ab_batch(3), ab_batch(2)}));
  ASSERT_OK_AND_ASSIGN(auto stream, execute_plan(plan, {}, pool_));
  ASSERT_OK_AND_ASSIGN(auto batches, pq::collect(*stream));
  EXPECT_EQ(batches.size(), 2u);
}

TEST_P(ExecutePlanTest, ExecutionFailureIsAnIoError) {
  auto plan = OneShotExec::make(stream_of({ab_batch(1)}));
  // The returned stream is dropped unread; handing it out is enough to exhaust the node.
  ASSERT_OK(execute_plan(plan, {}, pool_));
  auto second = execute_plan(plan, {}, pool_);
  EXPECT_ERROR_CODE(second, vrell_core::error::ErrorKind::IO);
  EXPECT_ERROR_CONTAINS(second, "Execution error: OneShotExec has already been executed");
}

TEST_P(ExecutePlanTest, SpillingRunsHaveTheirOwnPool) {
  // A sort under a tiny spilling pool spills and still sorts; a run without spilling is not
  // bounded by memory_pool_bytes at all.
  std::vector<pq::BatchPtr> batches;
  // 20 batches of 100 rows at 16 bytes a row are about 32000 bytes of values, far above the
  // 4096-byte pool used below.
  for (int i = 0; i < 20; ++i) batches.push_back(ab_batch(100));
  auto source = pq::MemoryExec::make(batches[0]->schema(), {batches});
  auto key = pq::PhysicalExpr::make(pq::col("b"), source->schema()).value();
  ASSERT_OK_AND_ASSIGN(auto sort, pq::SortExec::make({{key, {}}}, source));
  ASSERT_OK_AND_ASSIGN(auto spilled, execute_plan(sort, {4096, true}, pool_));
  // Both streams are open before either is read, so the two runs exist side by side. A limit of 1
  // byte would stop this sort if it were applied.
  ASSERT_OK_AND_ASSIGN(auto unbounded, execute_plan(sort, {1, false}, pool_));
  ASSERT_OK_AND_ASSIGN(auto a, pq::collect(*spilled));
  ASSERT_OK_AND_ASSIGN(auto b, pq::collect(*unbounded));
  auto concat = [](const std::vector<pq::BatchPtr>& v) {
    return arrow::ConcatenateRecordBatches(v).ValueOrDie();
  };
  // Each b value occurs 20 times, but a is always 100 - b, so tied rows are identical and the
  // comparison does not depend on how the sort orders ties.
  EXPECT_TRUE(concat(a)->Equals(*concat(b)));
  EXPECT_EQ(concat(a)->num_rows(), 2000);
}

INSTANTIATE_TEST_SUITE_P(Pools, ExecutePlanTest, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

TEST(ExecutePlanDeathTest, RefusesSeveralPartitions) {
  // This style starts the test binary afresh for the child instead of only forking, which matters
  // once the process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The outer list is the partitions, so this source has two of one batch each.
  auto source = pq::MemoryExec::make(ab_batch(1)->schema(), {{ab_batch(1)}, {ab_batch(1)}});
  EXPECT_DEATH((void)execute_plan(source, {}), "exactly one output partition, got 2");
}

TEST(OneShotExecTest, DisplaysItsStateAndRefusesASecondExecution) {
  auto plan = OneShotExec::make(stream_of({ab_batch(1)}));
  EXPECT_EQ(plan->display(pq::DisplayFormat::kDefault), "OneShotStream: columns=[a,b]");
  EXPECT_EQ(plan->display(pq::DisplayFormat::kVerbose), "OneShotStream: columns=[a,b]");
  EXPECT_THAT(plan->debug(), ::testing::StartsWith("OneShotExec { exhausted: false, schema: "));
  EXPECT_EQ(plan->output_partitioning(), pq::Partitioning::round_robin(1));
  // The node ignores both arguments, so partition 3 and a null context still obtain the stream.
  ASSERT_OK(plan->execute(3, nullptr));
  EXPECT_EQ(plan->display(pq::DisplayFormat::kDefault), "OneShotStream: EXHUASTED columns=[a,b]");
  EXPECT_THAT(plan->debug(), ::testing::StartsWith("OneShotExec { exhausted: true"));
  // Exhaustion belongs to the node, not to a partition, so 0 and 1 are refused although only 3 was
  // executed.
  for (std::size_t partition : {0, 1}) {
    auto again = plan->execute(partition, nullptr);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().to_string(), "Execution error: OneShotExec has already been executed");
  }
  EXPECT_ERROR_CODE(plan->with_new_children({}), pq::ErrorKind::kInternal);
  EXPECT_ERROR_CODE(plan->statistics(), pq::ErrorKind::kNotImplemented);

  // With no fields the column list must be empty, without a stray comma.
  auto empty = OneShotExec::make(pq::memory_stream(arrow::schema({}), std::vector<pq::BatchPtr>{}));
  EXPECT_EQ(empty->display(pq::DisplayFormat::kDefault), "OneShotStream: columns=[]");
}

}  // namespace
}  // namespace vrell_query::exec
