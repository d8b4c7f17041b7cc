/*
 * Cuts a window of rows out of the concatenated input by slicing batches as they are pulled,
 * without copying their values. The stream's state counts the rows still to skip and the rows
 * still allowed, and both counts only shrink. statistics applies the same skip-then-fetch
 * arithmetic to the input's row count.
 */
#include "platform/query/limit.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/query/nodes_internal.hpp"

namespace platform::query {

Result<PlanPtr> GlobalLimitExec::with_new_children(std::vector<PlanPtr> children) const {
  ZORV_TRY(internal::check_children(children, 1, name()));
  return make(std::move(children[0]), skip_, fetch_);
}

Result<BoxedStream> GlobalLimitExec::execute(std::size_t partition,
                                             std::shared_ptr<TaskContext> context) const {
  ZORV_TRY(internal::check_partition(partition, 1, name()));
  struct State {
    BoxedStream input;
    std::size_t to_skip;
    std::optional<std::size_t> remaining;
  };
  auto state = std::make_shared<State>(
      State{internal::concat_partitions(input_, std::move(context)), skip_, fetch_});
  return make_stream(schema(), [state]() -> std::optional<Result<BatchPtr>> {
    // With a fetch of 0 the loop is never entered and the input is never pulled.
    while (!state->remaining || *state->remaining > 0) {
      auto item = state->input->next();
      if (!item || !item->has_value()) return item;
      BatchPtr batch = std::move(**item);
      auto rows = static_cast<std::size_t>(batch->num_rows());
      // Drops batches that lie wholly in the skipped part, and empty ones too, since 0 >= 0.
      if (state->to_skip >= rows) {
        state->to_skip -= rows;
        continue;
      }
      // With skip 5, fetch 4 and batches of 3 rows, the first batch lowers to_skip to 2, the
      // second gives its last row, and the third gives all 3 and uses up the fetch.
      std::size_t take = rows - state->to_skip;
      if (state->remaining) take = std::min(take, *state->remaining);
      batch = batch->Slice(static_cast<int64_t>(state->to_skip), static_cast<int64_t>(take));
      state->to_skip = 0;
      if (state->remaining) *state->remaining -= take;
      if (take > 0) return Result<BatchPtr>(std::move(batch));
    }
    state->input.reset();  // nothing more is read
    return std::nullopt;
  });
}

Result<Statistics> GlobalLimitExec::statistics() const {
  ZORV_ASSIGN_OR_RETURN(auto input, input_->statistics());
  Statistics s = Statistics::unknown(*schema());
  if (input.num_rows.is_absent()) {
    // The fetch is just an upper bound here, hence inexact.
    if (fetch_) s.num_rows = Precision<std::size_t>::inexact(*fetch_);
    return s;
  }
  // Capping the subtraction keeps the unsigned count from wrapping: 10 rows with skip 12 give 0;
  // with skip 8 and fetch 5 they give 2.
  std::size_t rows = input.num_rows.value - std::min(input.num_rows.value, skip_);
  if (fetch_) rows = std::min(rows, *fetch_);
  s.num_rows = input.num_rows.is_exact() ? Precision<std::size_t>::exact(rows)
                                         : Precision<std::size_t>::inexact(rows);
  return s;
}

std::string GlobalLimitExec::display(DisplayFormat) const {
  return fmt::format("GlobalLimitExec: skip={}, fetch={}", skip_,
                     fetch_ ? std::to_string(*fetch_) : std::string("None"));
}

std::string GlobalLimitExec::debug() const {
  return fmt::format("GlobalLimitExec {{ skip: {}, fetch: {}, input: {} }}", skip_,
                     fetch_ ? "Some(" + std::to_string(*fetch_) + ")" : std::string("None"),
                     input_->debug());
}

}  // namespace platform::query
