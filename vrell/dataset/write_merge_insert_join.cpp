// Merge-insert's choice of join, and the index-assisted join: only the target rows whose keys
// occur in the source are fetched through the key column's index, plus every row of the
// fragments the index does not cover.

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
  // The full-table join reads every target column and its row ids.
  auto scanner = dataset_->scan();
  scanner.with_row_id();
  VRELL_ASSIGN_OR_RETURN(auto target, scanner.create_plan());
  return create_full_table_joined_stream(std::move(source), std::move(target));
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
