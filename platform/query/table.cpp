// Streaming tables and data frames.

#include "platform/query/table.hpp"

#include <fmt/format.h>

#include "platform/query/filter.hpp"
#include "platform/query/limit.hpp"
#include "platform/query/physical_expr.hpp"
#include "platform/query/projection.hpp"

namespace platform::query {

namespace {

// The columns at `positions` of the input, under their names.
Result<PlanPtr> project_positions(const PlanPtr& input, const std::vector<std::size_t>& positions) {
  std::vector<ProjectionExec::NamedExpr> exprs;
  const SchemaPtr schema = input->schema();
  for (const std::size_t i : positions) {
    // The index is compared before it is narrowed to int. With three fields, 0 to 2 pass and 3 is
    // a Plan error.
    if (i >= static_cast<std::size_t>(schema->num_fields())) {
      return std::unexpected(Error::plan(fmt::format("Projection index {} out of range", i)));
    }
    const std::string& name = schema->field(static_cast<int>(i))->name();
    ZORV_ASSIGN_OR_RETURN(auto expr, PhysicalExpr::make(col(name), schema));
    exprs.emplace_back(std::move(expr), name);
  }
  return ProjectionExec::make(std::move(exprs), input);
}

}  // namespace

Result<std::shared_ptr<const StreamingTable>> StreamingTable::make(
    SchemaPtr schema, std::vector<std::shared_ptr<const PartitionStream>> partitions) {
  // Key-value metadata is left out of the comparison, so partitions may differ from the table in
  // that alone. An empty partition list passes and gives a table whose scan has no output
  // partitions.
  for (const auto& p : partitions) {
    if (!p->schema()->Equals(*schema, /*check_metadata=*/false)) {
      return std::unexpected(
          Error::plan("Mismatch between schema and batches: " + p->schema()->ToString()));
    }
  }
  return std::make_shared<const StreamingTable>(std::move(schema), std::move(partitions));
}

Result<PlanPtr> StreamingTable::scan(const SessionState&,
                                     const std::optional<std::vector<std::size_t>>& projection,
                                     const std::vector<Expr>&, std::optional<std::size_t>) const {
  // The filters and the limit are ignored, which is sound because the table keeps the default
  // answer of kUnsupported for each filter and the data frame puts its own limit node on top. The
  // projection becomes a node above the leaf, so partition streams still produce full rows.
  PlanPtr plan = std::make_shared<StreamingTableExec>(schema_, partitions_);
  if (projection) return project_positions(plan, *projection);
  return plan;
}

Result<PlanPtr> StreamingTableExec::with_new_children(std::vector<PlanPtr> children) const {
  // A leaf has nothing to replace, so an empty list returns this same node and any child is an
  // Internal error.
  if (children.empty()) return self();
  return std::unexpected(Error::internal("Children cannot be replaced in StreamingTableExec"));
}

Result<BoxedStream> StreamingTableExec::execute(std::size_t partition,
                                                std::shared_ptr<TaskContext> context) const {
  if (partition >= partitions_.size()) {
    return std::unexpected(Error::internal(fmt::format("No partition {}", partition)));
  }
  return partitions_[partition]->execute(std::move(context));
}

std::string StreamingTableExec::display(DisplayFormat) const {
  return fmt::format("StreamingTableExec: partition_sizes={}", partitions_.size());
}

SchemaPtr DataFrame::schema() const {
  const SchemaPtr full = table_->schema();
  if (!projection_) return full;
  arrow::FieldVector fields;
  // The positions need no range check: only select_columns sets them, from this same table's
  // schema. Fields come out in the selected order, so positions {2, 0} give field 2 and then field
  // 0.
  for (const std::size_t i : *projection_) fields.push_back(full->field(static_cast<int>(i)));
  return arrow::schema(fields, full->metadata());
}

Result<DataFrame> DataFrame::select_columns(const std::vector<std::string>& names) const {
  // Names are looked up in the table's full schema, not in the current projection, so the stored
  // positions are always the table's own.
  const SchemaPtr full = table_->schema();
  std::vector<std::size_t> positions;
  for (const auto& name : names) {
    // GetFieldIndex returns -1 for an unknown name and also for a name that several fields share,
    // so both end in the Schema error.
    const int i = full->GetFieldIndex(name);
    if (i < 0) return std::unexpected(Error::schema("No field named " + name));
    positions.push_back(static_cast<std::size_t>(i));
  }
  DataFrame out = *this;
  out.projection_ = std::move(positions);
  return out;
}

DataFrame DataFrame::filter(Expr predicate) const {
  // The change goes into a copy, so several frames can branch from one base without affecting each
  // other.
  DataFrame out = *this;
  out.filters_.push_back(std::move(predicate));
  return out;
}

DataFrame DataFrame::limit(std::size_t n) const {
  DataFrame out = *this;
  out.limit_ = n;
  return out;
}

Result<PlanPtr> DataFrame::create_physical_plan() const {
  const auto support = table_->supports_filters_pushdown(filters_);
  std::vector<Expr> pushed;
  std::vector<Expr> above;
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    // A filter the table gave no answer for counts as unsupported, so a short list cannot cause
    // one to be skipped. Inexact filters go into both lists: for a, b, c answered exact, inexact,
    // unsupported, pushed is {a, b} and above is {b, c}.
    const auto how = i < support.size() ? support[i] : FilterPushDown::kUnsupported;
    if (how != FilterPushDown::kUnsupported) pushed.push_back(filters_[i]);
    if (how != FilterPushDown::kExact) above.push_back(filters_[i]);
  }
  // Filters applied above the scan read columns the projection may drop: scan all, project after.
  const bool project_after = !above.empty() && projection_;
  const std::optional<std::vector<std::size_t>> scan_projection =
      project_after ? std::nullopt : projection_;
  // A limit in the scan would count rows before the filters above it. With a limit of 10 and a
  // filter that keeps every second row, a scan stopping at 10 rows would yield only 5.
  const std::optional<std::size_t> scan_limit = above.empty() ? limit_ : std::nullopt;
  ZORV_ASSIGN_OR_RETURN(PlanPtr plan, table_->scan(*state_, scan_projection, pushed, scan_limit));
  if (!above.empty()) {
    // The remaining filters join into one predicate for a single node: a, b, c become (a and b)
    // and c.
    Expr predicate = above.front();
    for (std::size_t i = 1; i < above.size(); ++i) predicate = and_(predicate, above[i]);
    ZORV_ASSIGN_OR_RETURN(auto physical, PhysicalExpr::make(predicate, plan->schema()));
    ZORV_ASSIGN_OR_RETURN(plan, FilterExec::make(std::move(physical), plan));
  }
  if (project_after) {
    ZORV_ASSIGN_OR_RETURN(plan, project_positions(plan, *projection_));
  }
  // The node is added even when the scan received the limit, since a table may return more rows,
  // as StreamingTable does. Placed last, it counts only rows that passed the filters.
  if (limit_) plan = GlobalLimitExec::make(plan, 0, *limit_);
  return plan;
}

}  // namespace platform::query
