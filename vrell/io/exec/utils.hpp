#pragma once
// ReplayExec: reads an input that can be produced only once twice. The first execution runs the
// input and returns a stream over it; the second returns a stream of the very same batches in
// the same order without running the input again (the shared stream of vrell_core: whichever
// reader is ahead pulls and leaves a copy for the other, at most `capacity` batches ahead when
// bounded). An input error reaches both readers as the query engine's External error carrying
// the engine error's text. A failed first execution leaves the node unexecuted.
//
// A third execution is a contract violation that stops the process with "ReplayExec can only be
// executed twice"; rebuilding the node over new children fails with an Internal error.
//
// Display: "Replay: capacity=Unbounded" or "Replay: capacity=Bounded(<n>)". Debug:
// "ReplayExec { capacity: ..., input: ..., inner_state: InnerState { cached: <bool>, taken:
// <bool> } }". Schema, partitioning and ordering are the input's.
//
// Thread-safety: executions are serialised by a mutex; the two streams may be read from two
// threads at once.

#include <memory>
#include <mutex>

#include "platform/query/plan.hpp"
#include "vrell_core/utils/futures.hpp"

namespace vrell::io::exec::utils {

using vrell_core::utils::futures::Capacity;

class ReplayExec final : public platform::query::ExecutionPlan {
 public:
  ReplayExec(Capacity capacity, platform::query::PlanPtr input);
  static platform::query::PlanPtr make(Capacity capacity, platform::query::PlanPtr input) {
    return std::make_shared<ReplayExec>(capacity, std::move(input));
  }

  std::string name() const override { return "ReplayExec"; }
  platform::query::SchemaPtr schema() const override { return input_->schema(); }
  platform::query::Partitioning output_partitioning() const override {
    return input_->output_partitioning();
  }
  std::optional<platform::query::Ordering> output_ordering() const override {
    return input_->output_ordering();
  }
  std::vector<platform::query::PlanPtr> children() const override { return {input_}; }
  platform::query::Result<platform::query::PlanPtr> with_new_children(
      std::vector<platform::query::PlanPtr> children) const override;
  platform::query::Result<platform::query::BoxedStream> execute(
      std::size_t partition, std::shared_ptr<platform::query::TaskContext> context) const override;
  std::string display(platform::query::DisplayFormat format) const override;
  std::string debug() const override;

 private:
  struct InnerState {
    platform::query::BoxedStream cached;
    bool taken = false;
  };

  Capacity capacity_;
  platform::query::PlanPtr input_;
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<InnerState> inner_state_;
};

}  // namespace vrell::io::exec::utils
