/*
 * Serves batches already held in memory as a plan leaf: the partition number picks one list of
 * batches, which execute() hands to memory_stream() with the schema, and statistics() sums row
 * counts over the same lists.
 */
#include "platform/query/memory_exec.hpp"

#include <fmt/format.h>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

// Only an empty list of children passes; nothing can then differ, so the node returns itself
// instead of a copy.
Result<PlanPtr> MemoryExec::with_new_children(std::vector<PlanPtr> children) const {
  ZORV_TRY(internal::check_children(children, 0, name()));
  return self();
}

Result<BoxedStream> MemoryExec::execute(std::size_t partition, std::shared_ptr<TaskContext>) const {
  ZORV_TRY(internal::check_partition(partition, partitions_.size(), name()));
  return memory_stream(schema_, partitions_[partition]);
}

Result<Statistics> MemoryExec::statistics() const {
  Statistics s = Statistics::unknown(*schema_);
  std::size_t rows = 0;
  for (const auto& p : partitions_) {
    // Partitions without batches add nothing: batches of 3 and 5 rows beside an empty partition
    // give exact(8).
    for (const auto& b : p) rows += static_cast<std::size_t>(b->num_rows());
  }
  s.num_rows = Precision<std::size_t>::exact(rows);
  return s;
}

std::string MemoryExec::display(DisplayFormat) const {
  std::string sizes;
  for (std::size_t i = 0; i < partitions_.size(); ++i) {
    if (i > 0) sizes += ", ";
    sizes += std::to_string(partitions_[i].size());
  }
  return fmt::format("MemoryExec: partitions={}, partition_sizes=[{}]", partitions_.size(), sizes);
}

std::string MemoryExec::debug() const {
  return fmt::format("MemoryExec {{ partitions: {}, schema: {} }}", partitions_.size(),
                     schema_->ToString());
}

}  // namespace platform::query
