#pragma once
// ProjectionExec: computes one output column per (expression, name) from each input batch; a
// literal becomes a column of the batch's length. A column reference keeps the input field's
// nullability, every other output is nullable. Keeps the input's partitioning.
// Display: "ProjectionExec: expr=[<expr> AS <name>, ...]". Statistics: the input's row count.
//
// Thread-safety: immutable; its streams run on the consumer's thread.

#include <string>
#include <utility>
#include <vector>

#include "platform/query/plan.hpp"

namespace platform::query {

class ProjectionExec final : public ExecutionPlan {
 public:
  using NamedExpr = std::pair<PhysicalExpr, std::string>;

  [[nodiscard]] static Result<PlanPtr> make(std::vector<NamedExpr> exprs, PlanPtr input);

  const std::vector<NamedExpr>& exprs() const { return exprs_; }
  const PlanPtr& input() const { return input_; }

  std::string name() const override { return "ProjectionExec"; }
  SchemaPtr schema() const override { return schema_; }
  Partitioning output_partitioning() const override { return input_->output_partitioning(); }
  std::vector<PlanPtr> children() const override { return {input_}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

  ProjectionExec(std::vector<NamedExpr> exprs, PlanPtr input, SchemaPtr schema)
      : exprs_(std::move(exprs)), input_(std::move(input)), schema_(std::move(schema)) {}

 private:
  std::vector<NamedExpr> exprs_;
  PlanPtr input_;
  SchemaPtr schema_;
};

}  // namespace platform::query
