/*
 * Runs a finished plan as a result stream and wraps an already open stream as a leaf plan. Each
 * run builds its own runtime and session, checks the partition count, then executes partition 0.
 * Failures from the query engine leave as engine errors through the VRELL_QUERY macros. The leaf's
 * stream slot doubles as its state: once emptied, the node counts as exhausted.
 */
#include "vrell_query/exec.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "vrell_arrow/schema.hpp"
#include "vrell_query/error.hpp"
#include "vrell_query/executor.hpp"

namespace vrell_query::exec {

namespace pq = platform::query;

namespace {

// Prints before aborting because abort() unwinds nothing, so no caller could report the message.
[[noreturn]] void contract_violation(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

vrell_core::Result<pq::BoxedStream> execute_plan(const pq::PlanPtr& plan,
                                                 PlanExecutionOptions options) {
  return execute_plan(plan, options, vrell_core::utils::runtime::cpu_pool());
}

vrell_core::Result<pq::BoxedStream> execute_plan(const pq::PlanPtr& plan,
                                                 PlanExecutionOptions options,
                                                 vrell_core::utils::runtime::ThreadPool& pool) {
  pq::SessionConfig session;
  pq::RuntimeConfig runtime;
  if (options.spill_to_disk) {
    runtime.disk_manager.mode = pq::DiskManagerConfig::Mode::kOsTmpDirectory;
    runtime.memory_pool =
        std::make_shared<pq::FairSpillPool>(static_cast<std::size_t>(options.memory_pool_bytes));
  }
  VRELL_QUERY_ASSIGN_OR_RETURN(auto env, pq::RuntimeEnv::make(std::move(runtime)));
  const pq::SessionState state(session, std::move(env), executor_for(pool));
  const std::size_t partitions = plan->output_partitioning().partition_count();
  // Only partition 0 is executed below, so with two partitions the rows of the second would
  // silently be missing from the result.
  if (partitions != 1) {
    contract_violation(
        fmt::format("execute_plan requires a plan with exactly one output partition, got {}:\n{}",
                    partitions, pq::display_tree(*plan)));
  }
  VRELL_QUERY_ASSIGN_OR_RETURN(auto stream, plan->execute(0, state.task_ctx()));
  return stream;
}

// schema_ is declared before stream_, so the schema is read before the parameter is moved from.
// Swapping the two members would dereference an emptied stream.
OneShotExec::OneShotExec(pq::BoxedStream stream)
    : schema_(stream->schema()), stream_(std::move(stream)) {}

pq::Result<pq::PlanPtr> OneShotExec::with_new_children(std::vector<pq::PlanPtr>) const {
  return std::unexpected(pq::Error::internal("OneShotExec cannot be rebuilt with new children"));
}

pq::Result<pq::BoxedStream> OneShotExec::execute(std::size_t,
                                                 std::shared_ptr<pq::TaskContext>) const {
  // One lock covers both the test and the take, so of two concurrent calls exactly one gets the
  // stream.
  std::lock_guard lock(mutex_);
  if (!stream_) {
    return std::unexpected(pq::Error::execution("OneShotExec has already been executed"));
  }
  // The move leaves the slot empty, which later calls, display() and debug() read as exhausted.
  return std::move(stream_);
}

pq::Result<pq::Statistics> OneShotExec::statistics() const {
  return std::unexpected(pq::Error::not_implemented("OneShotExec has no statistics"));
}

std::string OneShotExec::display(pq::DisplayFormat) const {
  std::lock_guard lock(mutex_);
  std::string columns;
  // Uses the stored schema, so the columns can still be listed after the stream is gone.
  for (const auto& f : schema_->fields()) {
    if (!columns.empty()) columns += ",";
    columns += f->name();
  }
  return fmt::format("OneShotStream: {}columns=[{}]", stream_ ? "" : "EXHUASTED ", columns);
}

std::string OneShotExec::debug() const {
  std::lock_guard lock(mutex_);
  return fmt::format("OneShotExec {{ exhausted: {}, schema: {} }}", stream_ ? "false" : "true",
                     vrell_arrow::schema::debug_string(*schema_));
}

}  // namespace vrell_query::exec
