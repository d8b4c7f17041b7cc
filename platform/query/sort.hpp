#pragma once
// SortExec: sorts its whole input (every partition) into one ordered output partition by a list
// of keys, each ascending or descending with its own null placement; ties keep input order. With
// a fetch only the first `fetch` rows are kept, and the buffer is cut back to them as it grows.
//
// Memory: buffered batches are reserved in the run's memory pool as a spillable consumer. When a
// reservation is refused and the disk manager allows temporary files, the buffer is sorted and
// written as an Arrow IPC file (a sorted run) and the reservation freed; the output is then a
// merge of the runs. Without temporary files a refusal is the pool's ResourcesExhausted error.
//
// Display: "SortExec: expr=[<key>, ...]" or "SortExec: TopK(fetch=<n>), expr=[...]".
// Statistics: the input's row count, at most `fetch`.
//
// Thread-safety: immutable; its stream sorts on the consumer's thread at the first pull.

#include <optional>

#include "platform/query/plan.hpp"

namespace platform::query {

class SortExec final : public ExecutionPlan {
 public:
  /// Errors: Plan for no key or a key bound to another schema than the input's.
  [[nodiscard]] static Result<PlanPtr> make(Ordering keys, PlanPtr input,
                                            std::optional<std::size_t> fetch = std::nullopt);

  const Ordering& keys() const { return keys_; }
  std::optional<std::size_t> fetch() const { return fetch_; }

  std::string name() const override { return "SortExec"; }
  SchemaPtr schema() const override { return input_->schema(); }
  Partitioning output_partitioning() const override { return Partitioning::unknown(1); }
  std::optional<Ordering> output_ordering() const override { return keys_; }
  std::vector<PlanPtr> children() const override { return {input_}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  Result<Statistics> statistics() const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override;

  SortExec(Ordering keys, PlanPtr input, std::optional<std::size_t> fetch)
      : keys_(std::move(keys)), input_(std::move(input)), fetch_(fetch) {}

 private:
  Ordering keys_;
  PlanPtr input_;
  std::optional<std::size_t> fetch_;
};

}  // namespace platform::query
