#pragma once
// A leaf node over batches held in memory, one list per output partition.
// Display: "MemoryExec: partitions=<n>, partition_sizes=[<batches per partition>]".
// Statistics: the exact row count.
//
// Thread-safety: immutable.

#include <vector>

#include "platform/query/plan.hpp"

namespace platform::query {

class MemoryExec final : public ExecutionPlan {
 public:
  MemoryExec(SchemaPtr schema, std::vector<std::vector<BatchPtr>> partitions)
      : schema_(std::move(schema)), partitions_(std::move(partitions)) {}

  static PlanPtr make(SchemaPtr schema, std::vector<std::vector<BatchPtr>> partitions) {
    return std::make_shared<MemoryExec>(std::move(schema), std::move(partitions));
  }

  std::string name() const override { return "MemoryExec"; }
  SchemaPtr schema() const override { return schema_; }
  Partitioning output_partitioning() const override {
    return Partitioning::unknown(partitions_.size());
  }
  std::vector<PlanPtr> children() const override { return {}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

 private:
  SchemaPtr schema_;
  std::vector<std::vector<BatchPtr>> partitions_;
};

}  // namespace platform::query
