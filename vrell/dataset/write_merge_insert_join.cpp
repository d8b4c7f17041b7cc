// Merge-insert's choice of join, and the index-assisted join: only the target rows whose keys
// occur in the source are fetched through the key column's index, plus every row of the
// fragments the index does not cover. When no rule looks at target values or at target rows
// without a source row, the full-table join reads only the target's keys and row ids.

#include <arrow/compute/api.h>

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/query/hash_join.hpp"
#include "platform/query/projection.hpp"
#include "platform/query/repartition.hpp"
#include "platform/query/union.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/write_merge_insert.hpp"
#include "vrell/dataset/write_merger.hpp"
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

// The joined rows of a join against the target's keys, in the full join's layout: the rows
// without a source row dropped (no rule acts on them) and the target's other columns null (no
// rule reads them). Input: the source's k columns, the target's keys, "_rowid".
query::BoxedStream widened_to_full_layout(query::BoxedStream joined,
                                          const arrow::Schema& dataset) {
  struct Layout {
    std::shared_ptr<arrow::Schema> schema;
    std::vector<int> source_keys;  ///< the keys' positions among the source columns
    std::vector<int> target_from;  ///< per dataset column: its joined column, or -1
    int source_columns = 0;
  };
  auto layout = std::make_shared<Layout>();
  const auto& in = *joined->schema();
  const int k = dataset.num_fields();
  layout->source_columns = k;
  arrow::FieldVector fields(in.fields().begin(), in.fields().begin() + k);
  for (int j = 0; j < k; ++j) {
    const auto& field = dataset.field(j);
    int from = -1;
    for (int i = k; i + 1 < in.num_fields(); ++i) {
      if (in.field(i)->name() == field->name()) from = i;
    }
    // The source's columns stand in the dataset's order (the schema check holds them to it).
    if (from >= 0) layout->source_keys.push_back(j);
    layout->target_from.push_back(from);
    fields.push_back(from >= 0 ? in.field(from) : field->WithNullable(true));
  }
  fields.push_back(in.field(in.num_fields() - 1));
  layout->schema = arrow::schema(std::move(fields));
  auto source = std::shared_ptr<query::RecordBatchStream>(std::move(joined));
  return query::make_stream(
      layout->schema, [source, layout]() -> std::optional<query::Result<query::BatchPtr>> {
        while (true) {
          auto item = source->next();
          if (!item || !item->has_value()) return item;
          const auto& batch = **item;
          auto present = Merger::not_all_null(*batch, layout->source_keys);
          if (!present) return std::unexpected(vrell_query::to_query_error(present.error()));
          auto kept = arrow::compute::Filter(batch, *present);
          if (!kept.ok()) return std::unexpected(query::from_status(kept.status()));
          const auto rows = kept->record_batch();
          if (rows->num_rows() == 0) continue;
          arrow::ArrayVector columns(rows->columns().begin(),
                                     rows->columns().begin() + layout->source_columns);
          for (std::size_t j = 0; j < layout->target_from.size(); ++j) {
            const int from = layout->target_from[j];
            if (from >= 0) {
              columns.push_back(rows->column(from));
              continue;
            }
            auto nulls = arrow::MakeArrayOfNull(
                layout->schema->field(layout->source_columns + static_cast<int>(j))->type(),
                rows->num_rows());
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
  // The full-table join reads every target column and its row ids, or only the keys and row ids
  // when nothing else of the target can change the result.
  const auto dataset_schema = dataset_->manifest->schema.to_arrow();
  auto scanner = dataset_->scan();
  scanner.with_row_id();
  const auto keys =
      keys_suffice(params_) ? key_columns(*dataset_schema, params_.on_columns) : std::nullopt;
  if (keys) {
    VRELL_TRY(scanner.project(*keys));
  }
  VRELL_ASSIGN_OR_RETURN(auto target, scanner.create_plan());
  VRELL_ASSIGN_OR_RETURN(auto joined,
                         create_full_table_joined_stream(std::move(source), std::move(target)));
  if (!keys) return joined;
  return widened_to_full_layout(std::move(joined), *dataset_schema);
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
  auto join = query::HashJoinExec::make(replay, target, {{key, key}}, query::JoinType::kFull,
                                        /*null_equals_null=*/true);
  if (!join) return std::unexpected(Error::io_from(join.error()));
  vrell_query::exec::PlanExecutionOptions options;
  options.spill_to_disk = true;
  options.memory_pool_bytes = kJoinPoolBytes;
  return vrell_query::exec::execute_plan(*join, options);
}

}  // namespace vrell::dataset::write::merge_insert
