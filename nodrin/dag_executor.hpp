#pragma once
// The task-graph executor: a registry of actions and of loaded graphs, and the runs over them.
//
// Lifecycle: create an executor, register its actions, load its graph files, then share it; from
// then on it is only read. Thread-safety: registration and loading need exclusive access; any
// number of runs (execute_dag) may use a loaded executor at once.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nodrin/data_value.hpp"
#include "nodrin/error.hpp"
#include "nodrin/graph.hpp"
#include "nodrin/node_action.hpp"
#include "platform/graph/digraph.hpp"

namespace nodrin {

/// A loaded graph: one vertex per node in file order, an edge from each listed dependency to the
/// node that lists it (once per listing, in listing order), and the map from id to vertex (a
/// repeated id refers to its last node).
struct BuiltGraph {
  std::string name;
  std::vector<Node> nodes;  // vertex number = index
  platform::graph::Digraph graph;
  std::map<std::string, platform::graph::Vertex> ids;
};

/// How a run paces retries and treats attempts that outlive their time limit.
struct RunPolicy {
  /// Pause after every failed attempt of a node whose `onfailure` is true.
  std::chrono::milliseconds retry_pause{1000};
  /// After a time-out the attempt is asked to stop; the run waits this long for it to end before
  /// it goes on and leaves the attempt to finish in the background (with an error log line; it
  /// keeps the run's hold until it ends).
  std::chrono::milliseconds stop_grace{30000};
};

class DagExecutor {
 public:
  DagExecutor() = default;
  explicit DagExecutor(RunPolicy policy) : policy_(policy) {}

  /// Stores `action` under its name, replacing an earlier action of that name.
  void register_action(std::shared_ptr<NodeAction> action);

  /// Loads, checks and stores the graph file at `path`, replacing a graph of the same name.
  /// A failure stores nothing. Errors (message exactly as below):
  /// - the file cannot be opened: the system error's text;
  /// - "Failed to read file" (cause attached) when it cannot be read or is not UTF-8;
  /// - "Failed to parse YAML" (the reader's message as cause);
  /// - "Dependency 'D' for node 'N' not found.";
  /// - "Action 'A' for node 'N' is not registered.";
  /// - "Unsupported data type 'T' in inputs for node 'N'." (or "in outputs");
  /// - "The graph is not a DAG as it contains cycles.".
  [[nodiscard]] Result<void> load_yaml_file(const std::string& path);

  /// Runs the graph `name` with `inputs` (blocking) and returns the run's final value map.
  /// Fails with "Graph 'NAME' not found", or "Node execution failed: ..." when a node whose
  /// `onfailure` is false fails.
  ///
  /// Every attempt keeps a copy of `hold` until its action has ended, also an attempt left to
  /// finish in the background after its time-out; so once the caller drops its own copy, the
  /// last copy goes when all of the run's work has ended (the caller's deleter can tell it).
  [[nodiscard]] Result<ValueMap> execute_dag(std::string_view name, ValueMap inputs,
                                             std::shared_ptr<const void> hold = {}) const;

  const std::map<std::string, std::shared_ptr<NodeAction>>& actions() const { return actions_; }
  const std::map<std::string, BuiltGraph, std::less<>>& dags() const { return dags_; }
  const RunPolicy& policy() const { return policy_; }

 private:
  RunPolicy policy_;
  std::map<std::string, std::shared_ptr<NodeAction>> actions_;
  std::map<std::string, BuiltGraph, std::less<>> dags_;
};

/// The graph `name` of `nodes`, built as BuiltGraph says (cycles are not checked). Errors:
/// "Dependency 'D' for node 'N' not found.".
[[nodiscard]] Result<BuiltGraph> build_graph(std::string name, std::vector<Node> nodes);

/// Every node's action must be registered in `executor`; the first that is not fails.
[[nodiscard]] Result<void> validate_node_actions(const DagExecutor& executor,
                                                 const std::vector<Node>& nodes);

/// Every declared input and output type must be "Integer", "String" or "Float" exactly.
[[nodiscard]] Result<void> validate_io_data_types(const std::vector<Node>& nodes);

/// The run loop over one loaded graph (see execute_dag).
[[nodiscard]] Result<ValueMap> execute_dag_async(const DagExecutor& executor,
                                                 const BuiltGraph& graph, ValueMap inputs,
                                                 std::shared_ptr<const void> hold = {});

/// The attempts of one node with its snapshot of the run's values: its outputs, or the error
/// that ends the node ("Node 'N' execution failed: ...", "Node 'N' execution timed out" or
/// "Node 'N' failed after K retries"). With a `timeout` of 0 an attempt is asked to stop as it
/// starts and succeeds only when its action completes with outputs all the same.
[[nodiscard]] Result<ValueMap> execute_node_async(const DagExecutor& executor, const Node& node,
                                                  std::shared_ptr<NodeAction> action,
                                                  const ValueMap& snapshot,
                                                  std::shared_ptr<const void> hold = {});

}  // namespace nodrin
