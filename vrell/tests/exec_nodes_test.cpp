// The engine's plan nodes that need no dataset: projection, replay, and the projection rule.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/query/memory_exec.hpp"
#include "platform/query/projection.hpp"
#include "platform/testing/assert.hpp"
#include "vrell/io/exec/optimizer.hpp"
#include "vrell/io/exec/projection.hpp"
#include "vrell/io/exec/utils.hpp"
#include "vrell/tests/exec_fixtures.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_query/executor.hpp"

namespace vrell::io::exec {
namespace {

namespace pq = platform::query;
using vrell_core::datatypes::schema::Schema;

// Builds small in-memory plans and checks the projection node, the replay node and the rule that
// removes needless projections. The helpers make Arrow batches with known values and wrap them in
// a MemoryExec or an ItemsExec; a test puts the node in question on top, calls execute(0, ...) and
// drains the stream with collect or next. The fixture tests run once for each pool size and take
// their executor from the fixture's pool. Replay tests depend on the order of their execute calls,
// because the node keeps state between them. The rule tests compare plan pointers and run no
// stream.
std::shared_ptr<arrow::Array> ints(std::vector<int64_t> v) {
  arrow::Int64Builder b;
  for (auto x : v) (void)b.Append(x);
  return b.Finish().ValueOrDie();
}

// id, vector (fixed-size list) and a struct with three children.
pq::BatchPtr wide_batch(std::vector<int64_t> ids) {
  // Two floats are needed per row because the list size is 2: ids {1, 2} give n = 2, floats 0 to 3
  // and the vectors [0, 1] and [2, 3].
  const auto n = static_cast<int64_t>(ids.size());
  arrow::FloatBuilder f;
  for (int64_t i = 0; i < 2 * n; ++i) (void)f.Append(static_cast<float>(i));
  auto vec = std::make_shared<arrow::FixedSizeListArray>(
      arrow::fixed_size_list(arrow::float32(), 2), n, f.Finish().ValueOrDie());
  // The three children hold the same values as id, so a narrowed struct can be told from the full
  // one by its schema, not by its data.
  auto st = arrow::StructArray::Make(
                {ints(ids), ints(ids), ints(ids)},
                {arrow::field("p", arrow::int64()), arrow::field("q", arrow::int64()),
                 arrow::field("r", arrow::int64())})
                .ValueOrDie();
  auto schema =
      arrow::schema({arrow::field("id", arrow::int64()), arrow::field("vector", vec->type()),
                     arrow::field("st", st->type())});
  return arrow::RecordBatch::Make(schema, n, {ints(ids), vec, st});
}

std::shared_ptr<const Schema> engine_schema(std::vector<std::shared_ptr<arrow::Field>> fields) {
  return std::make_shared<const Schema>(Schema::from_arrow(*arrow::schema(fields)).value());
}

using testing::ItemsExec;

class ExecNodesTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  std::shared_ptr<pq::TaskContext> context() {
    return std::make_shared<pq::TaskContext>(pq::SessionConfig{}, pq::RuntimeEnv::make({}).value(),
                                             vrell_query::executor_for(pool_));
  }
  pq::PlanPtr source(std::vector<pq::BatchPtr> batches) {
    // The schema comes from a throwaway one-row batch, so source({}) still has a full schema
    // although it holds no batch.
    auto schema = wide_batch({1})->schema();
    return pq::MemoryExec::make(schema, {std::move(batches)});
  }
  // The context's executor is made over this pool. Streams are locals of the test body and so are
  // gone before the fixture destroys the pool.
  vrell_core::utils::runtime::ThreadPool pool_{"exec-test", GetParam()};
};

TEST_P(ExecNodesTest, ProjectionReordersAndNarrowsStructs) {
  // The source order is id, vector, st. The target puts st first, drops vector and keeps just q of
  // the struct's p, q and r.
  auto project =
      engine_schema({arrow::field("st", arrow::struct_({arrow::field("q", arrow::int64())})),
                     arrow::field("id", arrow::int64())});
  auto plan =
      projection::ProjectionExec::make(source({wide_batch({1, 2}), wide_batch({3})}), project);
  // The display names top-level fields only, so the narrowing inside st is checked on the output
  // schema further down.
  EXPECT_EQ(plan->display(pq::DisplayFormat::kDefault), "Projection: fields=[st, id]");
  EXPECT_THAT(plan->debug(), ::testing::StartsWith("ProjectionExec { input: MemoryExec"));
  ASSERT_OK_AND_ASSIGN(auto stream, plan->execute(0, context()));
  ASSERT_OK_AND_ASSIGN(auto batches, pq::collect(*stream));
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]->schema()->ToString(), "st: struct<q: int64>\nid: int64");
  // Batches are projected one by one and not merged: the inputs of two and one rows come out as
  // two batches, the second with one row.
  EXPECT_EQ(batches[1]->num_rows(), 1);
}

TEST_P(ExecNodesTest, ProjectionOfTheSameSchemaAndOfNothing) {
  auto same =
      std::make_shared<const Schema>(Schema::from_arrow(*wide_batch({1})->schema()).value());
  auto plan = projection::ProjectionExec::make(source({wide_batch({1, 2})}), same);
  ASSERT_OK_AND_ASSIGN(auto stream, plan->execute(0, context()));
  ASSERT_OK_AND_ASSIGN(auto batches, pq::collect(*stream));
  // wide_batch gives equal data for equal ids, so a freshly built batch can serve as the expected
  // value.
  EXPECT_TRUE(batches[0]->Equals(*wide_batch({1, 2})));
  auto empty = projection::ProjectionExec::make(source({}), same);
  ASSERT_OK_AND_ASSIGN(auto none, empty->execute(0, context()));
  EXPECT_FALSE(none->next().has_value());
}

TEST_P(ExecNodesTest, ProjectionOfAMissingColumnFailsAtTheFirstBatch) {
  // Neither make nor execute looks for the column in a way that fails; the error arrives as the
  // stream's first item.
  auto project = engine_schema({arrow::field("nope", arrow::int64())});
  auto plan = projection::ProjectionExec::make(source({wide_batch({1}), wide_batch({2})}), project);
  ASSERT_OK_AND_ASSIGN(auto stream, plan->execute(0, context()));
  auto first = stream->next();
  // The outer optional says that an item came, the inner result that it is an error. Both are
  // checked before error() is read.
  ASSERT_TRUE(first && !first->has_value());
  EXPECT_EQ(first->error().kind(), pq::ErrorKind::kExecution);
  EXPECT_THAT(first->error().message(),
              ::testing::HasSubstr("field nope does not exist in the RecordBatch"));
  // A second good batch is still waiting in the source, yet the stream ends after its error.
  EXPECT_FALSE(stream->next().has_value());
}

TEST_P(ExecNodesTest, ProjectionPassesInputErrorsWrapped) {
  auto failing = std::make_shared<ItemsExec>(wide_batch({1})->schema(), [] {
    return std::vector<pq::Result<pq::BatchPtr>>{
        std::unexpected(pq::Error::execution("disk gone"))};
  });
  auto project = engine_schema({arrow::field("id", arrow::int64())});
  auto plan = projection::ProjectionExec::make(failing, project);
  ASSERT_OK_AND_ASSIGN(auto stream, plan->execute(0, context()));
  auto item = stream->next();
  ASSERT_TRUE(item && !item->has_value());
  // The input's own text, "Execution error: disk gone", is kept whole at the end; the external,
  // Arrow and execution prefixes are put in front of it.
  EXPECT_EQ(item->error().to_string(),
            "Execution error: Arrow error: External error: Execution error: disk gone");
}

pq::PlanPtr ints_source(int batches) {
  std::vector<pq::BatchPtr> items;
  auto schema = arrow::schema({arrow::field("v", arrow::int64())});
  // Batch i holds the single value i, so ints_source(4) yields 0, 1, 2, 3 and a lost, repeated or
  // reordered batch shows in the values.
  for (int i = 0; i < batches; ++i)
    items.push_back(arrow::RecordBatch::Make(schema, 1, {ints({i})}));
  return pq::MemoryExec::make(schema, {items});
}

std::vector<int64_t> values(std::vector<pq::BatchPtr> batches) {
  std::vector<int64_t> out;
  // Reads row 0 of the first column only, so each batch must have at least one row and an int64
  // column there.
  for (const auto& b : batches)
    out.push_back(static_cast<const arrow::Int64Array&>(*b->column(0)).Value(0));
  return out;
}

TEST_P(ExecNodesTest, ReplayGivesTheSameBatchesTwice) {
  auto plan = utils::ReplayExec::make(vrell_core::utils::futures::Unbounded{}, ints_source(4));
  EXPECT_EQ(plan->display(pq::DisplayFormat::kDefault), "Replay: capacity=Unbounded");
  ASSERT_OK_AND_ASSIGN(auto first, plan->execute(0, context()));
  // The first execution leaves a second stream cached in the node for the next call to take.
  EXPECT_THAT(plan->debug(), ::testing::HasSubstr("InnerState { cached: true, taken: false }"));
  ASSERT_OK_AND_ASSIGN(auto a, pq::collect(*first));
  ASSERT_OK_AND_ASSIGN(auto second, plan->execute(0, context()));
  // The first stream was drained before the second was even requested, so the unbounded replay has
  // to hold all four batches until now.
  ASSERT_OK_AND_ASSIGN(auto b, pq::collect(*second));
  EXPECT_EQ(values(a), (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(values(b), values(a));
  EXPECT_EQ(a[2].get(), b[2].get());  // shared, not copied
  EXPECT_THAT(plan->debug(), ::testing::HasSubstr("InnerState { cached: false, taken: true }"));
}

TEST_P(ExecNodesTest, ReplayReadAlternatelyAndFromTwoThreads) {
  auto plan = utils::ReplayExec::make(vrell_core::utils::futures::Bounded{1}, ints_source(50));
  EXPECT_EQ(plan->display(pq::DisplayFormat::kDefault), "Replay: capacity=Bounded(1)");
  ASSERT_OK_AND_ASSIGN(auto first, plan->execute(0, context()));
  ASSERT_OK_AND_ASSIGN(auto second, plan->execute(0, context()));
  std::vector<pq::BatchPtr> b;
  // Fifty batches far exceed the capacity of one, so the two streams are drained at the same time
  // instead of one after the other.
  std::thread reader([&] { b = pq::collect(*second).value(); });
  ASSERT_OK_AND_ASSIGN(auto a, pq::collect(*first));
  // The join must come before b is read, since the reader thread writes it.
  reader.join();
  EXPECT_EQ(values(a).size(), 50u);
  EXPECT_EQ(values(a), values(b));
}

TEST_P(ExecNodesTest, ReplayDeliversAnErrorToBothReaders) {
  auto schema = arrow::schema({arrow::field("v", arrow::int64())});
  auto one = arrow::RecordBatch::Make(schema, 1, {ints({7})});
  auto input = std::make_shared<ItemsExec>(
      schema,
      [one] {
        return std::vector<pq::Result<pq::BatchPtr>>{
            one, one, std::unexpected(pq::Error::execution("broken"))};
      },
      /*failing=*/1);
  auto plan = utils::ReplayExec::make(vrell_core::utils::futures::Unbounded{}, input);
  // A failed execution does not use up one of the two allowed; both calls after it succeed.
  EXPECT_ERROR_CONTAINS(plan->execute(0, context()), "not yet");  // nothing cached: try again
  ASSERT_OK_AND_ASSIGN(auto first, plan->execute(0, context()));
  ASSERT_OK_AND_ASSIGN(auto second, plan->execute(0, context()));
  // One failed and one successful run of the input: the second replay stream is served without
  // executing the input again.
  EXPECT_EQ(input->executions, 2);
  for (auto* stream : {first.get(), second.get()}) {
    ASSERT_TRUE(stream->next()->has_value());
    ASSERT_TRUE(stream->next()->has_value());
    auto error = stream->next();
    ASSERT_TRUE(error && !error->has_value());
    // The readers get the kind kExternal with the original message inside, not the kExecution
    // error that the input gave.
    EXPECT_EQ(error->error().kind(), pq::ErrorKind::kExternal);
    EXPECT_THAT(error->error().message(), ::testing::HasSubstr("Execution error: broken"));
  }
  EXPECT_ERROR_CODE(plan->with_new_children({input}), pq::ErrorKind::kInternal);
}

INSTANTIATE_TEST_SUITE_P(Pools, ExecNodesTest, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

TEST(ReplayDeathTest, ThirdExecutionStops) {
  // The threadsafe style runs the test afresh in a new process. A plain fork would carry over only
  // the calling thread, and the executor's threads would be missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto plan = utils::ReplayExec::make(vrell_core::utils::futures::Unbounded{}, ints_source(1));
  auto ctx = std::make_shared<pq::TaskContext>(
      pq::SessionConfig{}, pq::RuntimeEnv::make({}).value(), vrell_query::cpu_executor());
  ASSERT_OK(plan->execute(0, ctx));
  ASSERT_OK(plan->execute(0, ctx));
  // The limit counts calls to execute, not live streams: the two earlier streams were dropped
  // unread and still count.
  EXPECT_DEATH((void)plan->execute(0, ctx), "ReplayExec can only be executed twice");
}

TEST(SimplifyProjectionTest, RemovesOnlyIdentityProjections) {
  auto input = ints_source(1);
  auto two = pq::MemoryExec::make(
      arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::int64())}), {{}});
  auto column = [](const pq::PlanPtr& in, const char* name) {
    return pq::PhysicalExpr::make(pq::col(name), in->schema()).value();
  };
  optimizer::SimplifyProjection rule;
  EXPECT_EQ(rule.name(), "simplify_projection");
  EXPECT_TRUE(rule.schema_check());

  auto identity =
      pq::ProjectionExec::make({{column(two, "a"), "a"}, {column(two, "b"), "b"}}, two).value();
  ASSERT_OK_AND_ASSIGN(auto removed, rule.optimize(identity, {}));
  // Equal pointers mean that the input node itself comes back, not a copy of it.
  EXPECT_EQ(removed, two);

  // Each of the three plans departs from the identity in one way: a name, the order or the number
  // of columns. Any of these must keep the node.
  auto renamed =
      pq::ProjectionExec::make({{column(two, "a"), "x"}, {column(two, "b"), "b"}}, two).value();
  auto reordered =
      pq::ProjectionExec::make({{column(two, "b"), "b"}, {column(two, "a"), "a"}}, two).value();
  auto dropped = pq::ProjectionExec::make({{column(two, "a"), "a"}}, two).value();
  for (const auto& kept : {renamed, reordered, dropped}) {
    ASSERT_OK_AND_ASSIGN(auto out, rule.optimize(kept, {}));
    EXPECT_EQ(out, kept);
  }
  // Removing a projection rebuilds its parent: a replay refuses, and the rule returns its error;
  // the engine's projection node is rebuilt over the projection's input.
  auto nested = utils::ReplayExec::make(vrell_core::utils::futures::Unbounded{}, identity);
  EXPECT_ERROR_CODE(rule.optimize(nested, {}), pq::ErrorKind::kInternal);
  // This outer node also selects the same columns, but it is the engine's own projection type and
  // stays; only the query library's projection beneath it is taken out.
  auto under_projection = projection::ProjectionExec::make(
      identity, std::make_shared<const Schema>(Schema::from_arrow(*two->schema()).value()));
  ASSERT_OK_AND_ASSIGN(auto rebuilt, rule.optimize(under_projection, {}));
  EXPECT_EQ(rebuilt->children()[0], two);
}

}  // namespace
}  // namespace vrell::io::exec
