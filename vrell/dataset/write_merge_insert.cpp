// Merge-insert: the builder, its rules and the job after the join.

#include "vrell/dataset/write_merge_insert.hpp"

#include "platform/query/hash_join.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/write_deletions.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/dataset/write_merger.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell_query/exec.hpp"

namespace vrell::dataset::write::merge_insert {

namespace query = platform::query;
using io::exec::planner::Planner;
using vrell_core::Error;
using vrell_core::error::BoxedError;

namespace {

/// The text parsed as a filter over `schema` and simplified; the planner's errors as InvalidInput.
Result<Expr> parse_condition(std::shared_ptr<arrow::Schema> schema, std::string_view text) {
  const Planner planner(std::move(schema));
  auto parsed = planner.parse_filter(text);
  if (!parsed)
    return std::unexpected(Error::invalid_input(BoxedError::from(std::move(parsed).error())));
  auto simplified = planner.optimize_expr(std::move(*parsed));
  if (!simplified) {
    return std::unexpected(Error::invalid_input(BoxedError::from(std::move(simplified).error())));
  }
  return std::move(*simplified);
}

/// The merged stream: each joined batch merged before the next is pulled.
query::BoxedStream merged_stream(query::BoxedStream joined, Merger merger,
                                 std::shared_ptr<arrow::Schema> schema) {
  struct State {
    query::BoxedStream joined;
    Merger merger;
    std::vector<query::BatchPtr> ready;
    std::size_t next = 0;
  };
  auto state = std::make_shared<State>(State{std::move(joined), std::move(merger), {}, 0});
  return query::make_stream(std::move(schema),
                            [state]() -> std::optional<query::Result<query::BatchPtr>> {
                              while (state->next == state->ready.size()) {
                                auto item = state->joined->next();
                                if (!item) return std::nullopt;
                                if (!item->has_value())
                                  return std::unexpected(std::move(*item).error());
                                auto merged = state->merger.execute_batch(**item);
                                if (!merged) return std::unexpected(std::move(merged).error());
                                state->ready = std::move(*merged);
                                state->next = 0;
                              }
                              return state->ready[state->next++];
                            });
}

}  // namespace

Result<WhenMatched> WhenMatched::update_if(const Dataset& dataset, std::string_view expr) {
  VRELL_ASSIGN_OR_RETURN(
      auto condition, parse_condition(combined_schema(*dataset.manifest->schema.to_arrow()), expr));
  return WhenMatched{Kind::UpdateIf, std::move(condition)};
}

Result<WhenNotMatchedBySource> WhenNotMatchedBySource::delete_if(const Dataset& dataset,
                                                                 std::string_view expr) {
  VRELL_ASSIGN_OR_RETURN(auto condition,
                         parse_condition(dataset.manifest->schema.to_arrow(), expr));
  return WhenNotMatchedBySource{Kind::DeleteIf, std::move(condition)};
}

std::shared_ptr<arrow::Schema> combined_schema(const arrow::Schema& schema) {
  auto side = arrow::struct_(schema.fields());
  return arrow::schema(
      {arrow::field("source", side, /*nullable=*/false), arrow::field("target", side, false)});
}

Result<MergeInsertBuilder> MergeInsertBuilder::try_new(DatasetPtr dataset,
                                                       std::vector<std::string> on) {
  if (on.empty()) {
    return std::unexpected(
        Error::invalid_input("A merge insert operation must specify at least one on key"));
  }
  MergeInsertParams params;
  params.on_columns = std::move(on);
  return MergeInsertBuilder(std::move(dataset), std::move(params));
}

MergeInsertBuilder& MergeInsertBuilder::when_matched(WhenMatched rule) {
  params_.when_matched = std::move(rule);
  return *this;
}

MergeInsertBuilder& MergeInsertBuilder::when_not_matched(bool insert) {
  params_.insert_unmatched = insert;
  return *this;
}

MergeInsertBuilder& MergeInsertBuilder::when_not_matched_by_source(WhenNotMatchedBySource rule) {
  params_.when_not_matched_by_source = std::move(rule);
  return *this;
}

Result<MergeInsertJob> MergeInsertBuilder::try_build() const {
  if (!params_.insert_unmatched && params_.when_matched.kind == WhenMatched::Kind::LeaveUnchanged &&
      params_.when_not_matched_by_source.kind == WhenNotMatchedBySource::Kind::Keep) {
    return std::unexpected(Error::invalid_input(
        "The merge insert job is not configured to change the data in any way"));
  }
  return MergeInsertJob(dataset_, params_);
}

Result<void> MergeInsertJob::check_compatible_schema(const arrow::Schema& source) const {
  VRELL_ASSIGN_OR_RETURN(auto schema, Schema::from_arrow(source));
  const vrell_core::datatypes::field::CompareOptions options{
      /*metadata=*/false, /*dictionary=*/true, /*field_ids=*/false};
  return schema.check_compatible(dataset_->manifest->schema, options);
}

Result<std::shared_ptr<Dataset>> MergeInsertJob::execute(query::BoxedStream source) && {
  VRELL_TRY(check_compatible_schema(*source->schema()));
  auto source_schema = source->schema();
  VRELL_ASSIGN_OR_RETURN(auto joined, create_joined_stream(std::move(source)));
  return std::move(*this).execute_joined(std::move(joined), std::move(source_schema));
}

Result<query::BoxedStream> MergeInsertJob::create_full_table_joined_stream(
    query::BoxedStream source, query::PlanPtr target) const {
  query::HashJoinExec::On on;
  for (const auto& key : params_.on_columns) on.emplace_back(key, key);
  auto join = query::HashJoinExec::make(vrell_query::exec::OneShotExec::make(std::move(source)),
                                        std::move(target), std::move(on), query::JoinType::kFull,
                                        /*null_equals_null=*/false);
  if (!join) return std::unexpected(Error::io_from(join.error()));
  return vrell_query::exec::execute_plan(*join, vrell_query::exec::PlanExecutionOptions{});
}

Result<std::shared_ptr<Dataset>> MergeInsertJob::execute_joined(
    query::BoxedStream joined, std::shared_ptr<arrow::Schema> source_schema) && {
  VRELL_TRY(check_compatible_schema(*source_schema));
  VRELL_ASSIGN_OR_RETURN(Merger merger, Merger::try_new(params_, source_schema));
  const auto removed = merger.deleted_rows();
  VRELL_ASSIGN_OR_RETURN(
      auto new_fragments,
      write_fragments_internal(dataset_->object_store, dataset_->base, dataset_->manifest->schema,
                               merged_stream(std::move(joined), std::move(merger), source_schema),
                               WriteParams{}));
  auto deletions = apply_deletions(*dataset_, removed->ids);
  if (!deletions) {
    // The deletion pass removed its own files; the new rows' files are named by nothing either.
    remove_data_files(*dataset_->object_store, dataset_->base, new_fragments);
    return std::unexpected(std::move(deletions).error());
  }
  return commit_update(*dataset_, std::move(*deletions), std::move(new_fragments));
}

}  // namespace vrell::dataset::write::merge_insert
