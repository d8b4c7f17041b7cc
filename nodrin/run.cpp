// Running a loaded graph: node order, the attempts of each node, and the run's shared values.

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <shared_mutex>
#include <stack>
#include <system_error>
#include <thread>

#include "nodrin/attempt_internal.hpp"
#include "nodrin/dag_executor.hpp"
#include "platform/log/log.hpp"
#include "platform/log/print_line.hpp"

namespace nodrin {
namespace {

constexpr std::string_view kTarget = "nodrin";

using platform::graph::Digraph;
using platform::graph::Vertex;

// The ready stack: roots in file order, so the last root runs first; each node taken releases
// the successors whose predecessors are all taken, the earliest edge's successor on top.
class ReadyStack {
 public:
  explicit ReadyStack(const Digraph& graph) : graph_(graph), taken_(graph.vertex_count(), false) {
    for (Vertex v = 0; v < graph.vertex_count(); ++v) {
      if (graph.predecessors(v).empty()) stack_.push(v);
    }
  }

  std::optional<Vertex> next() {
    while (!stack_.empty()) {
      const Vertex v = stack_.top();
      stack_.pop();
      if (taken_[v]) continue;
      taken_[v] = true;
      const auto successors = graph_.successors(v);
      for (std::size_t i = successors.size(); i-- > 0;) {
        if (all_taken(graph_.predecessors(successors[i]))) stack_.push(successors[i]);
      }
      return v;
    }
    return std::nullopt;
  }

 private:
  bool all_taken(std::span<const Vertex> vertices) const {
    for (Vertex v : vertices) {
      if (!taken_[v]) return false;
    }
    return true;
  }

  const Digraph& graph_;
  std::vector<bool> taken_;
  std::stack<Vertex> stack_;
};

// The run's values behind a reader-writer lock that is held only to copy or merge.
class RunValues {
 public:
  explicit RunValues(ValueMap inputs) : values_(std::move(inputs)) {}

  Result<ValueMap> copy() const {
    try {
      std::shared_lock lock(mutex_);
      return values_;
    } catch (const std::system_error& e) {
      return std::unexpected(lock_error(e));
    }
  }

  Result<void> merge_outputs(const std::string& id, ValueMap outputs) {
    try {
      std::unique_lock lock(mutex_);
      for (auto& [key, value] : outputs) values_.insert_or_assign(id + "." + key, std::move(value));
      return {};
    } catch (const std::system_error& e) {
      return std::unexpected(lock_error(e));
    }
  }

  Result<void> record_failure(std::string entry) {
    try {
      std::unique_lock lock(mutex_);
      DataValue& slot = values_["error"];
      auto* list = slot.get_if<std::vector<std::string>>();
      if (list == nullptr) {
        // A caller's own "error" input of another kind gives way to the failure list.
        if (slot.kind() != ValueKind::kNull) {
          ZORV_WARN(kTarget, "Replacing the input \"error\" ({}) with the list of node failures",
                    debug_string(slot));
        }
        slot = DataValue(std::vector<std::string>{});
        list = slot.get_if<std::vector<std::string>>();
      }
      list->push_back(std::move(entry));
      return {};
    } catch (const std::system_error& e) {
      return std::unexpected(lock_error(e));
    }
  }

 private:
  static Error lock_error(const std::system_error& e) {
    return Error(fmt::format("Failed to acquire lock: {}", e.what()));
  }

  mutable std::shared_mutex mutex_;
  ValueMap values_;
};

// One attempt's outcome: its action's result, or nothing when the time limit passed first. A
// timed-out attempt is asked to stop and, when it does not end within the grace, left to
// finish in the background (it keeps the run's hold until then).
std::optional<Result<ValueMap>> await_attempt(internal::Attempt& attempt, const Node& node,
                                              const RunPolicy& policy) {
  bool asked_to_stop = false;
  bool ended = false;
  if (node.timeout == 0) {
    // The limit has passed before the attempt begins, so it is asked to stop at once; it still
    // succeeds when its action completes with outputs, as one that needs no waiting does.
    // Deciding by that completion, not by whether the new thread ran before a deadline of
    // "now", gives the same outcome on every run.
    asked_to_stop = true;
    ended = attempt.stop_and_wait(policy.stop_grace);
    if (ended) {
      if (auto result = attempt.take_result()) return result;
    }
  } else if (attempt.wait_until(internal::deadline_after(node.timeout))) {
    return attempt.take_result();
  }
  ZORV_ERROR(kTarget, "Node '{}' execution timed out after {} seconds", node.id, node.timeout);
  if (!asked_to_stop) ended = attempt.stop_and_wait(policy.stop_grace);
  if (!ended) {
    ZORV_ERROR(kTarget,
               "Node '{}' did not stop within {} ms of its time-out; it is left to finish in "
               "the background",
               node.id, policy.stop_grace.count());
  }
  return std::nullopt;
}

}  // namespace

Result<ValueMap> DagExecutor::execute_dag(std::string_view name, ValueMap inputs,
                                          std::shared_ptr<const void> hold) const {
  const auto graph = dags_.find(name);
  if (graph == dags_.end()) {
    return std::unexpected(Error(fmt::format("Graph '{}' not found", name)));
  }
  return execute_dag_async(*this, graph->second, std::move(inputs), std::move(hold));
}

Result<ValueMap> execute_dag_async(const DagExecutor& executor, const BuiltGraph& graph,
                                   ValueMap inputs, std::shared_ptr<const void> hold) {
  RunValues values(std::move(inputs));
  ReadyStack ready(graph.graph);
  while (const auto vertex = ready.next()) {
    const Node& node = graph.nodes[*vertex];
    auto snapshot = values.copy();
    if (!snapshot) return std::unexpected(snapshot.error());
    platform::log::print_line("Executing node: " + node.id);
    const auto action = executor.actions().find(node.action);
    if (action == executor.actions().end()) {
      return std::unexpected(
          Error(fmt::format("Node execution failed: Action '{}' for node '{}' is not registered.",
                            node.action, node.id)));
    }
    ZORV_INFO(kTarget, "Executing action for node: {}", node.id);
    auto outcome = execute_node_async(executor, node, action->second, *snapshot, hold);
    Result<void> merged;
    if (outcome) {
      merged = values.merge_outputs(node.id, std::move(*outcome));
    } else if (node.onfailure) {
      merged = values.record_failure(node.id + ": " + outcome.error().to_string());
    } else {
      return std::unexpected(Error("Node execution failed: " + outcome.error().message()));
    }
    if (!merged) return std::unexpected(merged.error());
  }
  return values.copy();
}

Result<ValueMap> execute_node_async(const DagExecutor& executor, const Node& node,
                                    std::shared_ptr<NodeAction> action, const ValueMap& snapshot,
                                    std::shared_ptr<const void> hold) {
  const RunPolicy& policy = executor.policy();
  std::uint8_t remaining = node.try_count;
  for (;;) {
    if (remaining == 0) {
      return std::unexpected(
          Error(fmt::format("Node '{}' failed after {} retries", node.id, node.try_count)));
    }
    internal::Attempt attempt(action, node, snapshot, hold);
    if (auto result = await_attempt(attempt, node, policy)) {
      if (*result) return std::move(*result);
      const std::string text =
          fmt::format("Node '{}' execution failed: {}", node.id, result->error().message());
      ZORV_ERROR(kTarget, "{}", text);
      if (!node.onfailure) return std::unexpected(Error(text));
    } else if (!node.onfailure) {
      return std::unexpected(Error(fmt::format("Node '{}' execution timed out", node.id)));
    }
    ZORV_WARN(kTarget, "Retrying node '{}' ({} retries left)...", node.id, remaining);
    std::this_thread::sleep_for(policy.retry_pause);
    --remaining;
  }
}

}  // namespace nodrin
