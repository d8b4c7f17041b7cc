#pragma once
// RepartitionExec with round-robin partitioning: the batches of every input partition (read one
// partition after the other) are dealt to `n` output partitions in turn; an input error goes to
// every output. Output streams pull the input themselves when their queue is empty (one at a
// time; the others wait for that pull), so no background task is needed; a batch dealt to an
// output that is not read stays queued for it.
//
// The output partitions of one run share one reading of the input; executing a partition that
// was executed already starts a new run. Display: "RepartitionExec:
// partitioning=RoundRobinBatch(<n>), input_partitions=<m>". Statistics: the input's.
//
// Thread-safety: immutable apart from the run state behind a mutex; output streams may be read
// from different threads.

#include <mutex>

#include "platform/query/plan.hpp"

namespace platform::query {

class RepartitionExec final : public ExecutionPlan {
 public:
  /// Errors: NotImplemented for a partitioning other than round-robin; Plan for zero partitions.
  [[nodiscard]] static Result<PlanPtr> make(PlanPtr input, Partitioning partitioning);

  std::string name() const override { return "RepartitionExec"; }
  SchemaPtr schema() const override { return input_->schema(); }
  Partitioning output_partitioning() const override { return partitioning_; }
  std::vector<PlanPtr> children() const override { return {input_}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override { return input_->statistics(); }
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

  struct Run;
  RepartitionExec(PlanPtr input, Partitioning partitioning)
      : input_(std::move(input)), partitioning_(partitioning) {}

 private:
  PlanPtr input_;
  Partitioning partitioning_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<Run> run_;
};

}  // namespace platform::query
