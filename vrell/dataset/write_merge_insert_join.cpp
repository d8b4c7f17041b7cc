// Merge-insert's choice of join, and the index-assisted join: only the target rows whose keys
// occur in the source are fetched through the key column's index, plus every row of the
// fragments the index does not cover. When no rule looks at target values or at target rows
// without a source row, the full-table join reads only the target's keys and row ids.

#include <arrow/builder.h>
#include <arrow/compute/api.h>

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/query/hash_join.hpp"
#include "platform/query/projection.hpp"
#include "platform/query/repartition.hpp"
#include "platform/query/union.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/io/exec/projection.hpp"
#include "vrell/io/exec/scalar_index.hpp"
#include "vrell/io/exec/take.hpp"
#include "vrell/io/exec/utils.hpp"
#include "vrell_core/utils/runtime.hpp"
#include "vrell_query/error.hpp"
#include "vrell_query/exec.hpp"

namespace vrell::dataset::write::merge_insert {

namespace query = platform::query;
using vrell_core::Error;

namespace {

constexpr std::string_view kTarget = "vrell::dataset::write::merge_insert";
constexpr std::uint64_t kJoinPoolBytes = 104'857'600;

// The fetched rows ("_rowid" first) with "_rowid" moved last, as the full-table join has it.
Result<query::PlanPtr> rowid_last(const query::PlanPtr& fetched) {
  const auto schema = fetched->schema();
  std::vector<query::ProjectionExec::NamedExpr> exprs;
  for (int i = 1; i <= schema->num_fields(); ++i) {
    const auto& field = schema->field(i % schema->num_fields());
    VRELL_QUERY_ASSIGN_OR_RETURN(auto expr,
                                 query::PhysicalExpr::make(query::col(field->name()), schema));
    exprs.emplace_back(std::move(expr), field->name());
  }
  VRELL_QUERY_ASSIGN_OR_RETURN(auto node, query::ProjectionExec::make(std::move(exprs), fetched));
  return node;
}

// Whether the merge's result depends only on the target's keys and row ids: the matched rule
// looks at no target value, and target rows without a source row stay as they are.
bool keys_suffice(const MergeInsertParams& params) {
  return params.when_not_matched_by_source.kind == WhenNotMatchedBySource::Kind::Keep &&
         params.when_matched.kind != WhenMatched::Kind::UpdateIf;
}

// The dataset's columns that are keys, in the dataset's order; none when a key is not a column
// (the full join then reports it).
std::optional<std::vector<std::string>> key_columns(const arrow::Schema& dataset,
                                                    const std::vector<std::string>& on) {
  std::vector<std::string> keys;
  for (const auto& field : dataset.fields()) {
    if (std::ranges::find(on, field->name()) != on.end()) keys.push_back(field->name());
  }
  for (const auto& key : on) {
    if (std::ranges::find(keys, key) == keys.end()) return std::nullopt;
  }
  return keys;
}

// Column of the join's source side that numbers the source rows.
constexpr std::string_view kSourceRow = "_source_row";

// The source rows the keys-only join has passed on, kept to be taken back by number after it.
struct SourceRows {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<query::BatchPtr> batches;
  std::uint64_t rows = 0;
  query::BatchPtr all;
};

// The source's key columns and each row's number; the rows themselves are kept in `kept`.
query::BoxedStream keyed_source(query::BoxedStream source, std::vector<int> keys,
                                std::shared_ptr<SourceRows> kept) {
  arrow::FieldVector fields;
  for (int key : keys) fields.push_back(kept->schema->field(key));
  fields.push_back(arrow::field(std::string(kSourceRow), arrow::uint64(), false));
  auto schema = arrow::schema(std::move(fields));
  auto input = std::shared_ptr<query::RecordBatchStream>(std::move(source));
  return query::make_stream(
      schema,
      [input, keys = std::move(keys), kept,
       schema]() -> std::optional<query::Result<query::BatchPtr>> {
        auto item = input->next();
        if (!item || !item->has_value()) return item;
        const auto& batch = **item;
        arrow::UInt64Builder numbers;
        if (auto st = numbers.Reserve(batch->num_rows()); !st.ok()) {
          return std::unexpected(query::from_status(st));
        }
        for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
          numbers.UnsafeAppend(kept->rows + static_cast<std::uint64_t>(i));
        }
        auto numbered = numbers.Finish();
        if (!numbered.ok()) return std::unexpected(query::from_status(numbered.status()));
        kept->rows += static_cast<std::uint64_t>(batch->num_rows());
        kept->batches.push_back(batch);
        arrow::ArrayVector columns;
        for (int key : keys) columns.push_back(batch->column(key));
        columns.push_back(std::move(*numbered));
        return query::Result<query::BatchPtr>(
            arrow::RecordBatch::Make(schema, batch->num_rows(), std::move(columns)));
      });
}

// The joined rows of the keys-only join in the full join's layout: the rows without a source row
// dropped (no rule acts on them), the source's columns taken back by row number, and the target's
// columns other than the keys null (no rule reads them). Input: the source's keys, the source row
// number, the target's keys, "_rowid". The hash join holds its whole source side before it gives
// a row, so every source row is kept by then.
query::BoxedStream widened_to_full_layout(query::BoxedStream joined, const arrow::Schema& dataset,
                                          std::shared_ptr<SourceRows> kept) {
  struct Layout {
    std::shared_ptr<arrow::Schema> schema;
    int source_row = 0;            ///< the joined column of the source row number
    std::vector<int> target_from;  ///< per dataset column: its joined column, or -1
  };
  auto layout = std::make_shared<Layout>();
  const auto& in = *joined->schema();
  const int keys = (in.num_fields() - 2) / 2;
  layout->source_row = keys;
  arrow::FieldVector fields;
  for (const auto& field : kept->schema->fields()) fields.push_back(field->WithNullable(true));
  for (const auto& field : dataset.fields()) {
    int from = -1;
    for (int i = keys + 1; i + 1 < in.num_fields(); ++i) {
      if (in.field(i)->name() == field->name()) from = i;
    }
    layout->target_from.push_back(from);
    fields.push_back(from >= 0 ? in.field(from) : field->WithNullable(true));
  }
  fields.push_back(in.field(in.num_fields() - 1));
  layout->schema = arrow::schema(std::move(fields));
  auto source = std::shared_ptr<query::RecordBatchStream>(std::move(joined));
  return query::make_stream(
      layout->schema,
      [source, layout, kept]() -> std::optional<query::Result<query::BatchPtr>> {
        while (true) {
          auto item = source->next();
          if (!item || !item->has_value()) return item;
          const auto& batch = **item;
          // The rows the source takes part in, null keys among them: those with a row number.
          auto present = arrow::compute::IsValid(batch->column(layout->source_row));
          if (!present.ok()) return std::unexpected(query::from_status(present.status()));
          auto filtered = arrow::compute::Filter(batch, *present);
          if (!filtered.ok()) return std::unexpected(query::from_status(filtered.status()));
          const auto rows = filtered->record_batch();
          if (rows->num_rows() == 0) continue;
          if (!kept->all) {
            auto all = kept->batches.empty()
                           ? arrow::RecordBatch::MakeEmpty(kept->schema)
                           : arrow::ConcatenateRecordBatches(kept->batches);
            if (!all.ok()) return std::unexpected(query::from_status(all.status()));
            kept->all = std::move(*all);
            kept->batches.clear();
          }
          auto taken = arrow::compute::Take(kept->all, rows->column(layout->source_row));
          if (!taken.ok()) return std::unexpected(query::from_status(taken.status()));
          arrow::ArrayVector columns = taken->record_batch()->columns();
          for (std::size_t j = 0; j < layout->target_from.size(); ++j) {
            const int from = layout->target_from[j];
            if (from >= 0) {
              columns.push_back(rows->column(from));
              continue;
            }
            const auto& type =
                layout->schema->field(kept->schema->num_fields() + static_cast<int>(j))->type();
            auto nulls = arrow::MakeArrayOfNull(type, rows->num_rows());
            if (!nulls.ok()) return std::unexpected(query::from_status(nulls.status()));
            columns.push_back(std::move(*nulls));
          }
          columns.push_back(rows->column(rows->num_columns() - 1));
          return query::Result<query::BatchPtr>(
              arrow::RecordBatch::Make(layout->schema, rows->num_rows(), std::move(columns)));
        }
      });
}

}  // namespace

Result<std::optional<Index>> MergeInsertJob::join_key_as_scalar_index() const {
  if (params_.on_columns.size() != 1) return std::optional<Index>();
  return dataset_->load_scalar_index_for_column(params_.on_columns.front());
}

Result<query::BoxedStream> MergeInsertJob::create_joined_stream(query::BoxedStream source) const {
  if (params_.when_not_matched_by_source.kind != WhenNotMatchedBySource::Kind::Keep) {
    ZORV_INFO(kTarget,
              "The merge insert operation is configured to delete rows from the target table, "
              "this requires a potentially costly full table scan");
  } else {
    VRELL_ASSIGN_OR_RETURN(auto index, join_key_as_scalar_index());
    if (index) return create_indexed_scan_joined_stream(std::move(source), *index);
  }
  // The full-table join reads every target column and its row ids. When nothing else of the
  // target can change the result, both sides join on their keys alone (the source rows are taken
  // back by number after the join), so target rows without a source row carry no values.
  const auto dataset_schema = dataset_->manifest->schema.to_arrow();
  auto keys =
      keys_suffice(params_) ? key_columns(*dataset_schema, params_.on_columns) : std::nullopt;
  if (keys && dataset_schema->GetFieldIndex(std::string(kSourceRow)) >= 0) keys.reset();
  auto scanner = dataset_->scan();
  scanner.with_row_id();
  if (!keys) {
    VRELL_ASSIGN_OR_RETURN(auto target, scanner.create_plan());
    return create_full_table_joined_stream(std::move(source), std::move(target));
  }
  VRELL_TRY(check_compatible_schema(*source->schema()));
  VRELL_TRY(scanner.project(*keys));
  VRELL_ASSIGN_OR_RETURN(auto target, scanner.create_plan());
  auto kept = std::make_shared<SourceRows>();
  kept->schema = source->schema();
  std::vector<int> source_keys;
  for (const auto& key : *keys) source_keys.push_back(dataset_schema->GetFieldIndex(key));
  VRELL_ASSIGN_OR_RETURN(
      auto joined, create_full_table_joined_stream(
                       keyed_source(std::move(source), std::move(source_keys), kept), target));
  return widened_to_full_layout(std::move(joined), *dataset_schema, std::move(kept));
}

Result<query::BoxedStream> MergeInsertJob::create_indexed_scan_joined_stream(
    query::BoxedStream source, const Index& index) const {
  VRELL_TRY(check_compatible_schema(*source->schema()));
  const std::string& key = params_.on_columns.front();
  const auto replay = io::exec::utils::ReplayExec::make(
      vrell_core::utils::futures::Capacity{vrell_core::utils::futures::Unbounded{}},
      vrell_query::exec::OneShotExec::make(std::move(source)));
  const auto key_field = replay->schema()->GetFieldByName(key);
  if (key_field == nullptr) {
    return std::unexpected(Error::arrow("Schema error: No field named " + key));
  }
  VRELL_ASSIGN_OR_RETURN(auto key_schema,
                         Schema::from_arrow(*arrow::schema(arrow::FieldVector{key_field})));
  const auto keys = io::exec::projection::ProjectionExec::make(
      replay, std::make_shared<const Schema>(std::move(key_schema)));
  const auto mapped = io::exec::scalar_index::MapIndexExec::make(dataset_, key, keys);
  VRELL_QUERY_ASSIGN_OR_RETURN(
      auto fetched,
      io::exec::take::TakeExec::try_new(dataset_, mapped,
                                        std::make_shared<const Schema>(dataset_->manifest->schema),
                                        vrell_core::utils::runtime::processor_count()));
  VRELL_ASSIGN_OR_RETURN(query::PlanPtr target, rowid_last(fetched));
  VRELL_ASSIGN_OR_RETURN(auto unindexed, dataset_->unindexed_fragments(index.name));
  if (!unindexed.empty()) {
    scanner::Scanner scan(dataset_);
    scan.with_row_id();
    scan.with_fragments(std::move(unindexed));
    VRELL_ASSIGN_OR_RETURN(auto rest, scan.create_plan());
    VRELL_QUERY_ASSIGN_OR_RETURN(auto both, query::UnionExec::make({target, rest}));
    VRELL_QUERY_ASSIGN_OR_RETURN(
        target, query::RepartitionExec::make(both, query::Partitioning::round_robin(1)));
  }
  // A null key equals nothing, as in the full-table join.
  auto join = query::HashJoinExec::make(replay, target, {{key, key}}, query::JoinType::kFull,
                                        /*null_equals_null=*/false);
  if (!join) return std::unexpected(Error::io_from(join.error()));
  vrell_query::exec::PlanExecutionOptions options;
  options.spill_to_disk = true;
  options.memory_pool_bytes = kJoinPoolBytes;
  return vrell_query::exec::execute_plan(*join, options);
}

}  // namespace vrell::dataset::write::merge_insert
