// Datasets and one-shot streams as tables of the query engine.

#include "vrell/query/dataset_table.hpp"

#include <algorithm>
#include <limits>

#include "platform/query/projection.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell_query/error.hpp"

namespace vrell::query {

namespace pq = platform::query;

namespace {

// The scanner gives the projection's data columns in order, then "_rowid"; the table's scan
// promised the projection's order, "_rowid" wherever it was asked for.
vrell_core::Result<pq::PlanPtr> in_projection_order(
    pq::PlanPtr plan, const pq::SchemaPtr& table_schema, std::optional<std::size_t> row_id_position,
    const std::optional<std::vector<std::size_t>>& projection) {
  if (!projection || !row_id_position) return plan;
  const auto at = std::find(projection->begin(), projection->end(), *row_id_position);
  // With _rowid last or not requested, the scanner's order already fits and no extra node is
  // added. For columns a, b, _rowid (position 2), the projection {0, 2} returns here, while {2, 0}
  // arrives as a, _rowid and has to be turned round.
  if (at == projection->end() || at + 1 == projection->end()) return plan;
  std::vector<pq::ProjectionExec::NamedExpr> columns;
  for (const std::size_t i : *projection) {
    const std::string& name = table_schema->field(static_cast<int>(i))->name();
    // The column is bound by name against the plan's schema, because the indices in the projection
    // count the table's columns and do not match positions in the scanner's output.
    VRELL_QUERY_ASSIGN_OR_RETURN(auto column, pq::PhysicalExpr::make(pq::col(name), plan->schema()));
    columns.emplace_back(std::move(column), name);
  }
  VRELL_QUERY_ASSIGN_OR_RETURN(auto ordered, pq::ProjectionExec::make(std::move(columns), plan));
  return ordered;
}

// Translates the query engine's request into scanner settings, and only then asks for the plan.
// Projection indices refer to the table schema, which may hold one more column than the dataset:
// the row id.
vrell_core::Result<pq::PlanPtr> plan_scan(const std::shared_ptr<const vrell::dataset::Dataset>& ds,
                                          const pq::SchemaPtr& table_schema,
                                          std::optional<std::size_t> row_id_position,
                                          const std::optional<std::vector<std::size_t>>& projection,
                                          const std::vector<pq::Expr>& filters,
                                          std::optional<std::size_t> limit) {
  vrell::dataset::scanner::Scanner scanner = ds->scan();
  // A projection of no column (a count) reads the row ids alone, which carry the row count, and
  // drops them at the end.
  const bool no_columns = projection && projection->empty();
  if (projection) {
    std::vector<std::string> columns;
    for (const std::size_t i : *projection) {
      // The row id is not a stored column, so it is switched on separately and kept out of the
      // name list. For columns a, b, _rowid, the projection {2, 0} gives the list {a} plus the row
      // id; its place is restored by in_projection_order.
      if (row_id_position && i == *row_id_position) {
        scanner.with_row_id();
      } else {
        columns.push_back(table_schema->field(static_cast<int>(i))->name());
      }
    }
    if (no_columns) scanner.with_row_id();
    // Even an empty list: the output then holds what the projection asked for.
    VRELL_TRY(scanner.project(columns));
  }
  // The scanner is given a single expression, so the filters are joined from the left: f1, f2, f3
  // become (f1 and f2) and f3. The guard is needed because front() on an empty vector is
  // undefined.
  if (!filters.empty()) {
    pq::Expr combined = filters.front();
    for (std::size_t i = 1; i < filters.size(); ++i) combined = pq::and_(combined, filters[i]);
    scanner.filter_expr(std::move(combined));
  }
  if (limit) {
    // A limit past the signed range turns negative and is refused by the scanner.
    VRELL_TRY(scanner.limit(static_cast<std::int64_t>(*limit), std::nullopt));
  }
  VRELL_ASSIGN_OR_RETURN(auto plan, scanner.create_plan());
  // Returns before the reordering step, which has nothing to arrange here. Over 5 matching rows
  // the result has no columns but still counts 5 rows.
  if (no_columns) {
    VRELL_QUERY_ASSIGN_OR_RETURN(auto counted, pq::ProjectionExec::make({}, std::move(plan)));
    return counted;
  }
  return in_projection_order(std::move(plan), table_schema, row_id_position, projection);
}

}  // namespace

pq::Result<pq::PlanPtr> VrellTableProvider::scan(
    const pq::SessionState&, const std::optional<std::vector<std::size_t>>& projection,
    const std::vector<pq::Expr>& filters, std::optional<std::size_t> limit) const {
  return vrell_query::to_query_result(
      plan_scan(dataset_, table_schema_, row_id_position_, projection, filters, limit));
}

pq::Result<pq::BoxedStream> OneShotPartitionStream::execute(
    std::shared_ptr<pq::TaskContext>) const {
  // The lock makes the test and the move one step, so of two simultaneous calls one gets the
  // stream and the other the error.
  const std::lock_guard lock(stream_->mutex);
  if (!stream_->stream) {
    return std::unexpected(
        pq::Error::execution("Attempt to consume a one shot dataframe multiple times"));
  }
  // The move leaves the shared slot empty, which is the mark the check above looks for on later
  // calls.
  return std::move(stream_->stream);
}

pq::Result<pq::DataFrame> read_vrell(const pq::SessionContext& session,
                                     std::shared_ptr<const vrell::dataset::Dataset> dataset,
                                     bool with_row_id) {
  auto schema = dataset->manifest->schema.to_arrow();
  std::optional<std::size_t> row_id_position;
  if (with_row_id) {
    // Columns are later looked up by name, so a stored column of the same name could not be told
    // apart from the added one.
    if (schema->GetFieldIndex("_rowid") >= 0) {
      return std::unexpected(pq::Error::plan("The dataset already has a column named _rowid"));
    }
    // AddField leaves the dataset's schema as it is and returns a new one with the field at the
    // end.
    auto extended = schema->AddField(schema->num_fields(),
                                     arrow::field("_rowid", arrow::uint64(), /*nullable=*/false));
    if (!extended.ok()) return std::unexpected(pq::Error::arrow(extended.status().ToString()));
    schema = *extended;
    // Taken from the extended schema: three stored columns make four fields, so the row id is at
    // position 3. The provider relies on this position matching the schema passed with it.
    row_id_position = static_cast<std::size_t>(schema->num_fields() - 1);
  }
  return session.read_table(
      std::make_shared<const VrellTableProvider>(std::move(dataset), schema, row_id_position));
}

pq::Result<pq::DataFrame> read_one_shot(const pq::SessionContext& session, pq::BoxedStream stream) {
  // Read first, because the stream is moved into its partition below and the table needs the
  // schema too.
  auto schema = stream->schema();
  // The single partition owns the stream, so the resulting table can be read once; a further read
  // gets the error of OneShotPartitionStream::execute.
  std::vector<std::shared_ptr<const pq::PartitionStream>> partitions{
      std::make_shared<const OneShotPartitionStream>(std::move(stream))};
  ZORV_ASSIGN_OR_RETURN(auto table, pq::StreamingTable::make(schema, std::move(partitions)));
  return session.read_table(std::move(table));
}

}  // namespace vrell::query
