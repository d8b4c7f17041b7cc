#pragma once
// UnionExec: the partitions of all its inputs side by side (input 0's first). The inputs must
// have the same field types; the output takes the first input's names, a field nullable when it
// is in any input. Display: "UnionExec". Statistics: the sum of exact counts, when all are exact.
//
// Thread-safety: immutable.

#include "platform/query/plan.hpp"

namespace platform::query {

class UnionExec final : public ExecutionPlan {
 public:
  /// Errors: Plan for no input or inputs whose fields differ in number or type.
  [[nodiscard]] static Result<PlanPtr> make(std::vector<PlanPtr> inputs);

  std::string name() const override { return "UnionExec"; }
  SchemaPtr schema() const override { return schema_; }
  Partitioning output_partitioning() const override;
  std::vector<PlanPtr> children() const override { return inputs_; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override;
  std::string display(DisplayFormat) const override { return "UnionExec"; }
  std::string debug() const override;

  UnionExec(std::vector<PlanPtr> inputs, SchemaPtr schema)
      : inputs_(std::move(inputs)), schema_(std::move(schema)) {}

 private:
  std::vector<PlanPtr> inputs_;
  SchemaPtr schema_;
};

}  // namespace platform::query
