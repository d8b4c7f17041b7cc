#pragma once
// GlobalLimitExec: skips `skip` rows of its whole input (every partition, in order) and passes at
// most `fetch` rows after them (all when fetch is absent); it stops pulling its input once the
// fetch is reached. One output partition. Display: "GlobalLimitExec: skip=<n>, fetch=<n|None>".
// Statistics: an exact input count gives an exact output count.
//
// Thread-safety: immutable; its streams run on the consumer's thread.

#include <optional>

#include "platform/query/plan.hpp"

namespace platform::query {

class GlobalLimitExec final : public ExecutionPlan {
 public:
  GlobalLimitExec(PlanPtr input, std::size_t skip, std::optional<std::size_t> fetch)
      : input_(std::move(input)), skip_(skip), fetch_(fetch) {}

  static PlanPtr make(PlanPtr input, std::size_t skip, std::optional<std::size_t> fetch) {
    return std::make_shared<GlobalLimitExec>(std::move(input), skip, fetch);
  }

  const PlanPtr& input() const { return input_; }
  std::size_t skip() const { return skip_; }
  std::optional<std::size_t> fetch() const { return fetch_; }

  std::string name() const override { return "GlobalLimitExec"; }
  SchemaPtr schema() const override { return input_->schema(); }
  Partitioning output_partitioning() const override { return Partitioning::unknown(1); }
  std::optional<Ordering> output_ordering() const override { return input_->output_ordering(); }
  std::vector<PlanPtr> children() const override { return {input_}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

 private:
  PlanPtr input_;
  std::size_t skip_;
  std::optional<std::size_t> fetch_;
};

}  // namespace platform::query
