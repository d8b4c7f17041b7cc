/*
 * Joins the partitions of a plan into one lazily executed stream, and turns wrong child counts or
 * partition numbers into internal errors.
 */
#include "platform/query/nodes_internal.hpp"

#include <fmt/format.h>

namespace platform::query::internal {

BoxedStream concat_partitions(PlanPtr input, std::shared_ptr<TaskContext> context) {
  struct State {
    PlanPtr input;
    std::shared_ptr<TaskContext> context;
    std::size_t next = 0;
    std::size_t count = 0;
    BoxedStream current;
  };
  // The stream's lambda shares ownership of this state, which keeps the plan and the context alive
  // between pulls.
  auto state = std::make_shared<State>();
  state->count = input->output_partitioning().partition_count();
  state->context = std::move(context);
  state->input = std::move(input);
  // Read through the state, since `input` has been moved from by now.
  SchemaPtr schema = state->input->schema();
  return make_stream(std::move(schema), [state]() -> std::optional<Result<BatchPtr>> {
    // Loops so that a partition ending without a batch leads straight to the next one; the stream
    // ends only when none is left.
    while (true) {
      if (state->current) {
        auto item = state->current->next();
        if (item) return item;
        state->current.reset();
      }
      if (state->next >= state->count) return std::nullopt;
      // `next` advances before the outcome is known, so a pull after a failed execution goes on
      // with the following partition.
      auto stream = state->input->execute(state->next++, state->context);
      if (!stream) return Result<BatchPtr>(std::unexpected(std::move(stream).error()));
      state->current = std::move(*stream);
    }
  });
}

Result<void> check_children(const std::vector<PlanPtr>& children, std::size_t expected,
                            const std::string& node) {
  if (children.size() == expected) return {};
  return std::unexpected(Error::internal(
      fmt::format("{} expects {} children, got {}", node, expected, children.size())));
}

Result<void> check_partition(std::size_t partition, std::size_t count, const std::string& node) {
  if (partition < count) return {};
  return std::unexpected(Error::internal(
      fmt::format("{} has {} partitions, partition {} was asked for", node, count, partition)));
}

}  // namespace platform::query::internal
