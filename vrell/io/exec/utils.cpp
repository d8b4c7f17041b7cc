/*
 * Lets two consumers read an input that is run once. The first execution starts the input, splits
 * its stream into two readers, returns one and parks the other for the second execution. Batches
 * and errors cross the shared stream as copyable engine results, and each reader turns them back
 * into query results. The parked reader and the flag that it was handed out are guarded by one
 * mutex.
 */
#include "vrell/io/exec/utils.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "vrell_core/cloneable.hpp"
#include "vrell_query/error.hpp"

namespace vrell::io::exec::utils {

namespace pq = platform::query;
using Item = vrell_core::error::CloneableResult<pq::BatchPtr>;
using Shared = vrell_core::utils::futures::SharedStream<Item>;

namespace {

// The input's stream as items the shared stream can copy; query errors become engine errors.
class ShareableRecordBatchStream final : public vrell_core::utils::stream::Stream<Item> {
 public:
  explicit ShareableRecordBatchStream(pq::BoxedStream input) : input_(std::move(input)) {}
  std::optional<Item> next() override {
    auto item = input_->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) {
      return Item(vrell_core::Result<pq::BatchPtr>(
          std::unexpected(vrell_query::from_query_error(item->error()))));
    }
    // The item holds a shared pointer, so the copy made for the other reader shares the batch's
    // data and does not duplicate it.
    return Item(vrell_core::Result<pq::BatchPtr>(std::move(**item)));
  }

 private:
  pq::BoxedStream input_;
};

// One reader of the shared stream, a record-batch stream again.
class ShareableRecordBatchStreamAdapter final : public pq::RecordBatchStream {
 public:
  ShareableRecordBatchStreamAdapter(pq::SchemaPtr schema, Shared::Handle reader)
      : schema_(std::move(schema)), reader_(std::move(reader)) {}
  pq::SchemaPtr schema() const override { return schema_; }
  std::optional<pq::Result<pq::BatchPtr>> next() override {
    auto item = reader_->next();
    if (!item) return std::nullopt;
    if (!item->has_value()) {
      return pq::Result<pq::BatchPtr>(
          std::unexpected(pq::Error::external(item->error().to_string())));
    }
    return pq::Result<pq::BatchPtr>(item->value());
  }

 private:
  pq::SchemaPtr schema_;
  Shared::Handle reader_;
};

}  // namespace

// Mutex and state live behind shared pointers, so the const execute() can change them.
ReplayExec::ReplayExec(Capacity capacity, pq::PlanPtr input)
    : capacity_(capacity),
      input_(std::move(input)),
      mutex_(std::make_shared<std::mutex>()),
      inner_state_(std::make_shared<InnerState>()) {}

pq::Result<pq::PlanPtr> ReplayExec::with_new_children(std::vector<pq::PlanPtr>) const {
  return std::unexpected(pq::Error::internal("ReplayExec cannot be rebuilt with new children"));
}

pq::Result<pq::BoxedStream> ReplayExec::execute(std::size_t partition,
                                                std::shared_ptr<pq::TaskContext> context) const {
  // Held until the function returns: a second caller arriving during the first execution waits and
  // then finds the parked reader, and does not run the input again.
  std::lock_guard lock(*mutex_);
  InnerState& state = *inner_state_;
  if (state.cached) {
    state.taken = true;
    // Moving the pointer out leaves cached empty, so a third call skips this branch and meets the
    // taken check.
    return std::move(state.cached);
  }
  // An empty cached has two meanings, not yet run or both readers given out, and taken tells them
  // apart. The states run (empty, false), (set, false), (empty, true).
  if (state.taken) {
    std::fputs("ReplayExec can only be executed twice\n", stderr);
    std::abort();
  }
  // A failure returns here with both fields untouched, so the next call counts as the first again.
  ZORV_ASSIGN_OR_RETURN(auto input, input_->execute(partition, std::move(context)));
  // Must be read before the next statement moves the input away.
  pq::SchemaPtr schema = input->schema();
  auto [first, second] =
      Shared::make(std::make_unique<ShareableRecordBatchStream>(std::move(input)), capacity_);
  state.cached = std::make_unique<ShareableRecordBatchStreamAdapter>(schema, std::move(second));
  return std::make_unique<ShareableRecordBatchStreamAdapter>(schema, std::move(first));
}

std::string ReplayExec::display(pq::DisplayFormat) const {
  return "Replay: capacity=" + vrell_core::utils::futures::debug(capacity_);
}

// Takes the same non-recursive mutex as execute(), so it must not be called from code that runs
// under that lock, such as the input's own execute().
std::string ReplayExec::debug() const {
  std::lock_guard lock(*mutex_);
  return fmt::format(
      "ReplayExec {{ capacity: {}, input: {}, inner_state: InnerState {{ cached: {}, taken: {} }} "
      "}}",
      vrell_core::utils::futures::debug(capacity_), input_->debug(),
      inner_state_->cached ? "true" : "false", inner_state_->taken ? "true" : "false");
}

}  // namespace vrell::io::exec::utils
