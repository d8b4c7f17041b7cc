#pragma once
// Helpers shared by the generic nodes.

#include <memory>
#include <string>
#include <vector>

#include "platform/query/plan.hpp"

namespace platform::query::internal {

/// The stream of every output partition of `input`, one after the other (partition 0 first); a
/// partition is executed when the previous one has ended. An execution error is an item.
BoxedStream concat_partitions(PlanPtr input, std::shared_ptr<TaskContext> context);

/// Refuses a rebuild with another number of children than `expected`.
[[nodiscard]] Result<void> check_children(const std::vector<PlanPtr>& children,
                                          std::size_t expected, const std::string& node);

/// Refuses a partition number the node does not have.
[[nodiscard]] Result<void> check_partition(std::size_t partition, std::size_t count,
                                           const std::string& node);

}  // namespace platform::query::internal
