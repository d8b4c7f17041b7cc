#pragma once
// Running the engine's plan nodes in tests: plans execute on a pool of the test's size (one and
// two threads, so that every node is seen to make progress when the consumer has to do the
// work itself), over datasets made by DatasetMaker (fixtures.hpp).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/plan.hpp"
#include "platform/testing/assert.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_query/exec.hpp"
#include "vrell_query/executor.hpp"

namespace vrell::testing {

namespace pq = platform::query;

/// The values of column "a" of every batch, in order (a null as -1).
inline std::vector<std::int64_t> a_values(const std::vector<pq::BatchPtr>& batches) {
  std::vector<std::int64_t> out;
  for (const auto& b : batches) {
    const auto& a = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("a"));
    for (std::int64_t i = 0; i < a.length(); ++i) out.push_back(a.IsNull(i) ? -1 : a.Value(i));
  }
  return out;
}

/// The value column "a" holds for fragment f's row at physical offset o.
inline std::int64_t a_of(std::uint64_t f, std::uint32_t o) {
  return static_cast<std::int64_t>(f * 1000 + o);
}

/// The dataset schema's columns `names`, in that order.
inline std::shared_ptr<const Schema> projection_of(const dataset::Dataset& ds,
                                                   const std::vector<std::string>& names) {
  auto projected = ds.manifest->schema.project(names);
  EXPECT_TRUE(projected.has_value()) << platform::testing::describe_result(projected);
  return std::make_shared<const Schema>(projected ? std::move(*projected) : Schema());
}

/// A leaf whose executions fail `failing` times, then give `items` (made anew for each).
class ItemsExec final : public pq::ExecutionPlan {
 public:
  ItemsExec(pq::SchemaPtr schema, std::function<std::vector<pq::Result<pq::BatchPtr>>()> items,
            int failing = 0)
      : schema_(std::move(schema)), items_(std::move(items)), failing_(failing) {}
  std::string name() const override { return "ItemsExec"; }
  pq::SchemaPtr schema() const override { return schema_; }
  pq::Partitioning output_partitioning() const override { return pq::Partitioning::unknown(1); }
  std::vector<pq::PlanPtr> children() const override { return {}; }
  pq::Result<pq::PlanPtr> with_new_children(std::vector<pq::PlanPtr>) const override {
    return self();
  }
  pq::Result<pq::BoxedStream> execute(std::size_t,
                                      std::shared_ptr<pq::TaskContext>) const override {
    if (++executions <= failing_) return std::unexpected(pq::Error::execution("not yet"));
    return pq::memory_stream(schema_, items_());
  }
  std::string display(pq::DisplayFormat) const override { return "ItemsExec"; }
  std::string debug() const override { return "ItemsExec"; }
  mutable int executions = 0;

 private:
  pq::SchemaPtr schema_;
  std::function<std::vector<pq::Result<pq::BatchPtr>>()> items_;
  int failing_;
};

/// A fixture whose plans run on a pool of GetParam() threads.
class PlanTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  std::shared_ptr<pq::TaskContext> context() {
    return std::make_shared<pq::TaskContext>(pq::SessionConfig{}, pq::RuntimeEnv::make({}).value(),
                                             vrell_query::executor_for(pool_));
  }
  /// Every item of the plan's stream, run through execute_plan.
  std::vector<pq::Result<pq::BatchPtr>> items(const pq::PlanPtr& plan) {
    std::vector<pq::Result<pq::BatchPtr>> out;
    auto stream = vrell_query::exec::execute_plan(plan, {}, pool_);
    EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
    if (!stream) return out;
    while (auto item = (*stream)->next()) out.push_back(std::move(*item));
    return out;
  }
  /// Every batch of the plan's stream; a failure on the first error item.
  std::vector<pq::BatchPtr> run(const pq::PlanPtr& plan) {
    std::vector<pq::BatchPtr> out;
    for (auto& item : items(plan)) {
      EXPECT_TRUE(item.has_value()) << item.error().to_string();
      if (item) out.push_back(std::move(*item));
    }
    return out;
  }
  std::shared_ptr<const dataset::Dataset> open(const DatasetMaker& maker) {
    return std::make_shared<const dataset::Dataset>(maker.open());
  }

  vrell_core::utils::runtime::ThreadPool pool_{"plan-test", GetParam()};
};

inline std::string pool_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return std::to_string(info.param) + "Threads";
}

}  // namespace vrell::testing
