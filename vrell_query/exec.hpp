#pragma once
// Running finished plans, and the single-use input node.
//
// execute_plan(plan, options): builds a fresh session for this run (with spill_to_disk, a fair
// spilling memory pool of memory_pool_bytes shared by the run's operators and spill files created
// on demand under the operating system's temporary directory; otherwise an unbounded pool, and
// memory_pool_bytes is not read) and executes partition 0. The stream keeps the run's task
// context, and with it the pool and the disk manager, alive. Background work runs on `pool`
// (the engine's CPU pool unless given), which must outlive the stream.
// Requires: the plan has exactly one output partition; any other count is a programming error
// that stops the process.
// Errors: IO with the query engine's text when the runtime cannot be built or execution fails.
//
// OneShotExec: a leaf over a stream that is already open. Its first execution (any partition)
// hands the stream out; every later one fails with the Execution error "OneShotExec has already
// been executed". Display: "OneShotStream: [EXHUASTED ]columns=[a,b]". Debug:
// "OneShotExec { exhausted: <bool>, schema: <schema> }". Rebuilding it over children fails with
// an Internal error, asking for statistics with NotImplemented.
//
// Thread-safety: execute_plan may run concurrently (each run has its own pool). OneShotExec's
// stream slot is guarded by a mutex held only to look at or take it.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/query/plan.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell_query::exec {

struct PlanExecutionOptions {
  std::uint64_t memory_pool_bytes = 100 * 1024 * 1024;
  bool spill_to_disk = false;
};

[[nodiscard]] vrell_core::Result<platform::query::BoxedStream> execute_plan(
    const platform::query::PlanPtr& plan, PlanExecutionOptions options);

[[nodiscard]] vrell_core::Result<platform::query::BoxedStream> execute_plan(
    const platform::query::PlanPtr& plan, PlanExecutionOptions options,
    vrell_core::utils::runtime::ThreadPool& pool);

class OneShotExec final : public platform::query::ExecutionPlan {
 public:
  explicit OneShotExec(platform::query::BoxedStream stream);
  static platform::query::PlanPtr make(platform::query::BoxedStream stream) {
    return std::make_shared<OneShotExec>(std::move(stream));
  }

  std::string name() const override { return "OneShotExec"; }
  platform::query::SchemaPtr schema() const override { return schema_; }
  platform::query::Partitioning output_partitioning() const override {
    return platform::query::Partitioning::round_robin(1);
  }
  std::vector<platform::query::PlanPtr> children() const override { return {}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  platform::query::Result<platform::query::Statistics> statistics() const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

 private:
  platform::query::SchemaPtr schema_;
  mutable std::mutex mutex_;
  mutable platform::query::BoxedStream stream_;
};

}  // namespace vrell_query::exec
