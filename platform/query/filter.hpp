#pragma once
// FilterExec: keeps the rows of its input for which the predicate is true (false and null rows
// are dropped); batches that keep no row are not delivered. Keeps the input's partitioning and
// ordering. Display: "FilterExec: <predicate>". Statistics: the input's row count, at most
// estimated.
//
// Thread-safety: immutable; its streams run on the consumer's thread.

#include "platform/query/plan.hpp"

namespace platform::query {

class FilterExec final : public ExecutionPlan {
 public:
  /// Errors: Plan "Filter predicate must return boolean values, not <type>".
  [[nodiscard]] static Result<PlanPtr> make(PhysicalExpr predicate, PlanPtr input);

  const PhysicalExpr& predicate() const { return predicate_; }
  const PlanPtr& input() const { return input_; }

  std::string name() const override { return "FilterExec"; }
  SchemaPtr schema() const override { return input_->schema(); }
  Partitioning output_partitioning() const override { return input_->output_partitioning(); }
  std::optional<Ordering> output_ordering() const override { return input_->output_ordering(); }
  std::vector<PlanPtr> children() const override { return {input_}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

  FilterExec(PhysicalExpr predicate, PlanPtr input)
      : predicate_(std::move(predicate)), input_(std::move(input)) {}

 private:
  PhysicalExpr predicate_;
  PlanPtr input_;
};

/// The rows of `batch` where `predicate` is true. Errors: evaluation errors.
[[nodiscard]] Result<BatchPtr> filter_batch(const PhysicalExpr& predicate, const BatchPtr& batch);

}  // namespace platform::query
