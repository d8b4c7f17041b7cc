// Update: the builder's planning of the condition and the values, and the job after the scan.

#include "vrell/dataset/write_update.hpp"

#include <arrow/array.h>
#include <arrow/scalar.h>
#include <fmt/format.h>

#include <vector>

#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/write_deletions.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/dataset/write_rowids.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell_arrow/schema.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_query/expr.hpp"

namespace vrell::dataset::write::update {

namespace query = platform::query;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;
using io::exec::planner::Planner;
using vrell_core::Error;
using vrell_core::error::BoxedError;

namespace {

// Used while the builder parses, types and simplifies user text, so that a planner failure there
// is reported as InvalidInput with the original error inside. A success passes through unchanged.
template <typename T>
Result<T> invalid_input_from(Result<T> r) {
  if (r) return r;
  return std::unexpected(Error::invalid_input(BoxedError::from(std::move(r).error())));
}

/// The value cast to `target` where its type differs: a list literal for a fixed-size-list
/// column is converted, anything else wrapped in a cast.
Result<Expr> coerce_to(Expr value, const Planner& planner, const arrow::DataType& target) {
  // The physical expression is built only to learn the value's type and is then dropped. What is
  // returned is still a logical expression, which build compiles later.
  VRELL_ASSIGN_OR_RETURN(auto typed, invalid_input_from(planner.create_physical_expr(value)));
  const auto type = typed.type();
  if (type->Equals(target)) return value;
  const auto* literal = value.literal();
  // Only a literal can be converted now, because its elements are known at planning time. A list
  // computed from columns falls through to the cast at the end.
  const bool list_literal =
      literal && (type->id() == arrow::Type::LIST || type->id() == arrow::Type::LARGE_LIST);
  if (list_literal && target.id() == arrow::Type::FIXED_SIZE_LIST) {
    auto converted = vrell_query::expr::safe_coerce_scalar(*literal, target);
    if (!converted) {
      return std::unexpected(Error::arrow(fmt::format("Failed to cast {} to {} during planning",
                                                      type->ToString(), target.ToString())));
    }
    return query::lit(*converted);
  }
  // The cast is evaluated per batch. For example, a value typed Int64 that is set on an Int32
  // column becomes Cast(value, Int32).
  return Expr(query::expr_node::Cast{std::move(value), target.GetSharedPtr()});
}

/// Options for tasks that fail with the query engine's error.
struct QueryOnThrow {
  // Builds the engine's execution error from a message, so a throwing task yields the same error
  // type as a failed expression.
  template <typename E>
  E make(std::string_view what) const {
    return query::Error::execution(std::string(what));
  }
};

/// `input` with apply_updates run on up to one batch per CPU at a time, batch order kept.
query::BoxedStream updated_stream(query::BoxedStream input,
                                  std::shared_ptr<const UpdateMap> updates) {
  // Read before input is moved into the state. The same schema is declared for the output because
  // apply_updates replaces columns in place and keeps their fields.
  auto schema = input->schema();
  // Everything the stream keeps between calls. Items of ready before next have been handed out,
  // and a new round of pulling starts only when next reaches the end of ready.
  struct State {
    query::BoxedStream input;
    std::shared_ptr<const UpdateMap> updates;
    std::vector<query::Result<query::BatchPtr>> ready;
    std::size_t next = 0;
    bool ended = false;
  };
  auto state = std::make_shared<State>(State{std::move(input), std::move(updates), {}, 0, false});
  return query::make_stream(schema, [state]() -> std::optional<query::Result<query::BatchPtr>> {
    if (state->next == state->ready.size()) {
      if (state->ended) return std::nullopt;
      std::vector<query::Result<query::BatchPtr>> pulled;
      // Pulling is sequential on the consumer's thread, and only the evaluation is spread over the
      // pool. The capture stream underneath depends on this, since it checks that row ids arrive
      // in ascending order.
      while (pulled.size() < runtime::processor_count()) {
        auto item = state->input->next();
        if (!item) {
          state->ended = true;
          break;
        }
        pulled.push_back(std::move(*item));
      }
      if (pulled.empty()) return std::nullopt;
      state->ready.clear();
      state->next = 0;
      // Gives each task its own slot before the fan-out starts, so that a result can be stored by
      // index whatever order the tasks finish in.
      for (std::size_t i = 0; i < pulled.size(); ++i) state->ready.emplace_back(nullptr);
      fan_out::as_completed(
          runtime::cpu_pool(), pulled.size(), runtime::processor_count(),
          [&](std::size_t i) -> query::Result<query::BatchPtr> {
            // An error item of the input keeps its place among the batches and reaches the
            // consumer in turn.
            if (!pulled[i]) return std::move(pulled[i]);
            return UpdateJob::apply_updates(*pulled[i], *state->updates);
          },
          [&](std::size_t i, query::Result<query::BatchPtr> r) {
            // If three batches finish in the order 2, 0, 1, they still land in slots 0, 1, 2 and
            // are handed out in input order. Returning true after an error lets the other tasks'
            // results be stored too.
            state->ready[i] = std::move(r);
            return true;
          },
          QueryOnThrow{});
    }
    return std::move(state->ready[state->next++]);
  });
}

}  // namespace

Result<UpdateBuilder> UpdateBuilder::update_where(std::string_view filter) {
  const Planner planner(dataset_->manifest->schema.to_arrow());
  VRELL_ASSIGN_OR_RETURN(auto parsed, invalid_input_from(planner.parse_filter(filter)));
  VRELL_ASSIGN_OR_RETURN(auto simplified,
                         invalid_input_from(planner.optimize_expr(std::move(parsed))));
  // Assigned only after both parsing and simplifying succeed. A second call replaces the first
  // condition and does not combine with it.
  condition_ = std::move(simplified);
  return std::move(*this);
}

Result<UpdateBuilder> UpdateBuilder::set(std::string_view column, std::string_view value) {
  const auto& schema = dataset_->manifest->schema;
  const auto* field = schema.field(column);
  // Existence is tested before nesting, so an unknown dotted name is reported as a missing column,
  // and only one the schema resolves gets the NotSupported error.
  if (!field) {
    return std::unexpected(Error::invalid_input(
        fmt::format("Column '{}' does not exist in dataset schema: {}", column, schema.debug())));
  }
  if (column.find('.') != std::string_view::npos) {
    return std::unexpected(Error::not_supported(
        fmt::format("Nested column references are not yet supported. Referenced: {}", column)));
  }
  const Planner planner(schema.to_arrow());
  VRELL_ASSIGN_OR_RETURN(auto parsed, invalid_input_from(planner.parse_expr(value)));
  VRELL_ASSIGN_OR_RETURN(auto coerced,
                         coerce_to(std::move(parsed), planner, *field->to_arrow()->type()));
  // Simplification follows the coercion so that the optimiser sees the expression with its cast.
  VRELL_ASSIGN_OR_RETURN(auto simplified,
                         invalid_input_from(planner.optimize_expr(std::move(coerced))));
  updates_.insert_or_assign(std::string(column), std::move(simplified));
  return std::move(*this);
}

// Only the SET values are compiled here. The condition stays a logical expression, because the
// scanner takes it in that form in execute.
Result<UpdateJob> UpdateBuilder::build() && {
  const Planner planner(dataset_->manifest->schema.to_arrow());
  auto compiled = std::make_shared<UpdateMap>();
  for (const auto& [column, expr] : updates_) {
    VRELL_ASSIGN_OR_RETURN(auto physical, planner.create_physical_expr(expr));
    compiled->emplace(column, std::move(physical));
  }
  if (compiled->empty()) return std::unexpected(Error::invalid_input("No updates provided"));
  return UpdateJob(std::move(dataset_), std::move(condition_), std::move(compiled));
}

query::Result<query::BatchPtr> UpdateJob::apply_updates(const query::BatchPtr& batch,
                                                        const UpdateMap& updates) {
  if (batch->num_rows() == 0) return batch;  // nothing to compute, and no rows to write
  // The new arrays are collected first and installed in a second loop, so no expression can see
  // another's result. With a = 1 and b = 2, setting a to b and b to a gives a = 2 and b = 1.
  std::vector<std::pair<int, std::shared_ptr<arrow::Array>>> values;
  for (const auto& [column, expr] : updates) {
    ZORV_ASSIGN_OR_RETURN(auto array, expr.evaluate_array(*batch));
    const int index = batch->schema()->GetFieldIndex(column);
    if (index < 0) return std::unexpected(query::Error::schema("No field named " + column));
    values.emplace_back(index, std::move(array));
  }
  query::BatchPtr out = batch;
  for (auto& [index, array] : values) {
    // SetColumn returns a new batch and leaves the input untouched. Replacing never shifts
    // positions, so the indices found above stay valid, and reusing the existing field keeps the
    // column's name, nullability and metadata.
    QUERY_ARROW_ASSIGN_OR_RETURN(out, out->SetColumn(index, out->schema()->field(index), array));
  }
  return out;
}

Result<std::shared_ptr<Dataset>> UpdateJob::execute() && {
  auto scanner = dataset_->scan();
  // execute_scanned refuses a stream without row ids, as they are the only record of which old
  // copies to delete.
  scanner.with_row_id();
  // Without a condition no filter is set, and every row of the dataset is rewritten.
  if (condition_) scanner.filter_expr(*condition_);
  VRELL_ASSIGN_OR_RETURN(auto stream, scanner.try_into_stream());
  return std::move(*this).execute_scanned(std::move(*stream).into_query_stream());
}

Result<std::shared_ptr<Dataset>> UpdateJob::execute_scanned(query::BoxedStream scanned) && {
  // Shared with the capture stream, which fills it while the fragment writer below pulls batches.
  auto removed = std::make_shared<utils::RemovedRows>();
  VRELL_ASSIGN_OR_RETURN(auto captured,
                         utils::make_rowid_capture_stream(removed, std::move(scanned)));
  const auto expected = dataset_->manifest->schema.to_arrow();
  // Compared after the capture stream has dropped the row-id column, and before any file is
  // written, so a mismatch leaves nothing to remove. Metadata counts as part of the schema here.
  if (!captured->schema()->Equals(*expected, /*check_metadata=*/true)) {
    return std::unexpected(Error::internal(
        fmt::format("Expected schema {} but got {}", vrell_arrow::schema::debug_string(*expected),
                    vrell_arrow::schema::debug_string(*captured->schema()))));
  }
  // This call drains the stream, which both writes the new rows and fills the removed set. The
  // default parameters bring the standard limits, such as 1,048,576 rows per file.
  VRELL_ASSIGN_OR_RETURN(
      auto new_fragments,
      write_fragments_internal(dataset_->object_store, dataset_->base, dataset_->manifest->schema,
                               updated_stream(std::move(captured), updates_), WriteParams{}));
  // Must follow the write, because until the stream is drained the set lacks the ids of batches
  // not yet pulled, and their old copies would remain beside the new ones. Three matching rows in
  // a fragment of 100 become three new rows and three deleted offsets.
  auto deletions = apply_deletions(*dataset_, removed->ids);
  if (!deletions) {
    // The deletion pass removed its own files; the new rows' files are named by nothing either.
    remove_data_files(*dataset_->object_store, dataset_->base, new_fragments);
    return std::unexpected(std::move(deletions).error());
  }
  // Both halves go into one commit, so a reader sees either the old copies or the new ones.
  return commit_update(*dataset_, std::move(*deletions), std::move(new_fragments));
}

}  // namespace vrell::dataset::write::update
