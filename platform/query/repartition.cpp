/*
 * Deals input batches to output partitions without a thread of its own. The streams of one run
 * share a Run object, and whichever reader finds its queue empty pulls the input on behalf of all.
 * The node only remembers the latest run; each stream holds its own reference to the run it
 * belongs to.
 */
#include "platform/query/repartition.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

struct RepartitionExec::Run {
  std::mutex mutex;
  std::condition_variable changed;
  BoxedStream input;  // all input partitions in order; null while a reader pulls it
  std::vector<std::deque<Result<BatchPtr>>> queues;
  std::vector<bool> executed;
  std::size_t next_output = 0;
  bool pulling = false;
  bool ended = false;

  // Queues are checked before the end flag, so batches dealt before the input ended are still
  // delivered.
  std::optional<Result<BatchPtr>> next(std::size_t p) {
    std::unique_lock lock(mutex);
    while (true) {
      if (!queues[p].empty()) {
        auto item = std::move(queues[p].front());
        queues[p].pop_front();
        return item;
      }
      if (ended) return std::nullopt;
      if (pulling) {
        // Another reader holds the input; after waking, the loop checks again, as the batch may
        // have gone elsewhere.
        changed.wait(lock);
        continue;
      }
      pulling = true;
      BoxedStream source = std::move(input);
      // The pull runs unlocked so that readers with queued batches are not held up; the pulling
      // flag keeps the input to one reader.
      lock.unlock();
      auto item = source->next();
      lock.lock();
      input = std::move(source);
      pulling = false;
      deal(std::move(item));
      changed.notify_all();
    }
  }

  void deal(std::optional<Result<BatchPtr>> item) {
    if (!item) {
      ended = true;
      return;
    }
    if (!item->has_value()) {
      // An error does not advance next_output, so the turn order of later batches is unaffected.
      for (auto& q : queues) q.push_back(std::unexpected(item->error()));
      return;
    }
    queues[next_output].push_back(std::move(*item));
    // With three outputs, five batches go to 0, 1, 2, 0, 1. The modulo relies on make having
    // refused a count of zero.
    next_output = (next_output + 1) % queues.size();
  }
};

Result<PlanPtr> RepartitionExec::make(PlanPtr input, Partitioning partitioning) {
  if (partitioning.kind != Partitioning::Kind::kRoundRobinBatch) {
    return std::unexpected(Error::not_implemented(
        "RepartitionExec supports round-robin partitioning only, not " + partitioning.to_string()));
  }
  if (partitioning.count == 0) {
    return std::unexpected(Error::plan("RepartitionExec needs at least one output partition"));
  }
  return std::make_shared<RepartitionExec>(std::move(input), partitioning);
}

Result<PlanPtr> RepartitionExec::with_new_children(std::vector<PlanPtr> children) const {
  ZORV_TRY(internal::check_children(children, 1, name()));
  return make(std::move(children[0]), partitioning_);
}

Result<BoxedStream> RepartitionExec::execute(std::size_t partition,
                                             std::shared_ptr<TaskContext> context) const {
  // Must come first, since partition indexes the executed flags below.
  ZORV_TRY(internal::check_partition(partition, partitioning_.count, name()));
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    // Executing 0 and then 1 joins one run; executing 0 again replaces run_, while the earlier
    // streams continue on the old one.
    if (!run_ || run_->executed[partition]) {
      run_ = std::make_shared<Run>();
      run_->input = internal::concat_partitions(input_, std::move(context));
      run_->queues.resize(partitioning_.count);
      run_->executed.assign(partitioning_.count, false);
    }
    run_->executed[partition] = true;
    run = run_;
  }
  return make_stream(schema(), [run, partition] { return run->next(partition); });
}

std::string RepartitionExec::display(DisplayFormat) const {
  return fmt::format("RepartitionExec: partitioning={}, input_partitions={}",
                     partitioning_.to_string(), input_->output_partitioning().partition_count());
}

std::string RepartitionExec::debug() const {
  return fmt::format("RepartitionExec {{ partitioning: {}, input: {} }}", partitioning_.to_string(),
                     input_->debug());
}

}  // namespace platform::query
