#pragma once
// The plan-node interface. A plan is a tree of immutable nodes; executing a node for one of its
// output partitions gives a pull stream of record batches. Nodes hold no state of a run, except
// those whose contract says so (single-use inputs, replays).
//
// Each node answers: its name; its output schema, partitioning and ordering; its children and a
// rebuild over new children; execute(partition, task context); statistics (by default nothing
// known); a one-line display in the default and verbose formats; a debug form that includes the
// children's; and the downcast as<T>(node).
//
// Thread-safety: nodes are immutable and shared; execute() may be called from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/context.hpp"
#include "platform/query/error.hpp"
#include "platform/query/properties.hpp"
#include "platform/query/stream.hpp"

namespace platform::query {

class ExecutionPlan;
using PlanPtr = std::shared_ptr<const ExecutionPlan>;

enum class DisplayFormat { kDefault, kVerbose };

class ExecutionPlan : public std::enable_shared_from_this<ExecutionPlan> {
 public:
  virtual ~ExecutionPlan() = default;

  virtual std::string name() const = 0;
  virtual SchemaPtr schema() const = 0;
  virtual Partitioning output_partitioning() const = 0;
  virtual std::optional<Ordering> output_ordering() const { return std::nullopt; }
  virtual std::vector<PlanPtr> children() const = 0;
  /// A node like this one over `children` (as many as children() gave, unless the node says
  /// otherwise).
  [[nodiscard]] virtual Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const = 0;
  /// The stream of output partition `partition`. Requires: partition <
  /// output_partitioning().partition_count().
  [[nodiscard]] virtual Result<BoxedStream> execute(std::size_t partition,
                                                    std::shared_ptr<TaskContext> context) const = 0;
  [[nodiscard]] virtual Result<Statistics> statistics() const {
    return Statistics::unknown(*schema());
  }
  /// One line, e.g. "FilterExec: a > Int32(1)".
  virtual std::string display(DisplayFormat format) const = 0;
  /// The debug form, the children's included.
  virtual std::string debug() const = 0;

  PlanPtr self() const { return shared_from_this(); }
};

/// The node as a T, or null.
template <typename T>
const T* as(const ExecutionPlan& plan) {
  return dynamic_cast<const T*>(&plan);
}

/// The display of the whole tree: one line per node, children indented by two blanks.
std::string display_tree(const ExecutionPlan& plan, DisplayFormat format = DisplayFormat::kDefault);

/// The debug forms of `plans`, in brackets: "[a, b]".
std::string debug_list(const std::vector<PlanPtr>& plans);

}  // namespace platform::query
