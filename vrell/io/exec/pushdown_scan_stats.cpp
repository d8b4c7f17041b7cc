// Statistics pruning: the pushdown scan's filter rewritten per batch under guarantees built from
// the data files' page statistics (null count, lower and upper bound per field and batch).
//
// A guarantee says, for one field in one batch, that every value is null, or that values lie in
// [min, max] (with or without nulls). A field gets no guarantee for a batch when a statistic is
// missing or unusable, and no range when a bound is absent (the writer leaves a bound null when
// it cannot keep one), or when its type is nested: a missing statistic only costs pruning. The
// statistics do not count NaN values, so a float range always leaves room for NaN as well.

#include <arrow/api.h>

#include <map>

#include "platform/log/log.hpp"
#include "platform/query/guarantee.hpp"
#include "vrell/io/exec/pushdown_scan.hpp"

namespace vrell::io::exec::pushdown_scan {

namespace pq = platform::query;
using vrell_core::datatypes::Field;

namespace {

constexpr const char* kTarget = "vrell::io::exec::pushdown_scan";

// The statistics columns of the predicate's fields, by field id.
struct StatisticsColumns {
  std::map<std::int32_t, std::shared_ptr<arrow::Int64Array>> null_counts;
  std::map<std::int32_t, std::shared_ptr<arrow::Array>> minimums;
  std::map<std::int32_t, std::shared_ptr<arrow::Array>> maximums;
};

StatisticsColumns extract_guarantees(const arrow::RecordBatch& stats, const Schema& fields) {
  StatisticsColumns out;
  for (const std::int32_t id : fields.field_ids()) {
    const auto column = stats.GetColumnByName(std::to_string(id));
    if (!column) continue;
    if (column->type_id() != arrow::Type::STRUCT) {
      ZORV_ERROR(kTarget, "Invalid statistics: Field stats for field {} is not a struct, but a {}",
                 id, column->type()->ToString());
      continue;
    }
    const auto& parts = static_cast<const arrow::StructArray&>(*column);
    if (auto n = parts.GetFieldByName("null_count"); n && n->type_id() == arrow::Type::INT64) {
      out.null_counts[id] = std::static_pointer_cast<arrow::Int64Array>(n);
    }
    if (auto min = parts.GetFieldByName("min_value")) out.minimums[id] = min;
    if (auto max = parts.GetFieldByName("max_value")) out.maximums[id] = max;
  }
  return out;
}

// The bound at `row` of a statistics column, or none (logged when it does not convert).
pq::ScalarPtr bound_at(const std::map<std::int32_t, std::shared_ptr<arrow::Array>>& columns,
                       std::int32_t id, std::int64_t row, const char* which) {
  const auto found = columns.find(id);
  if (found == columns.end() || row >= found->second->length()) return nullptr;
  auto scalar = found->second->GetScalar(row);
  if (!scalar.ok()) {
    ZORV_ERROR(kTarget, "Invalid statistics: Failed to convert {} for field {} to ScalarValue: {}",
               which, id, scalar.status().ToString());
    return nullptr;
  }
  return *scalar;
}

// The field as a column expression: its top-level column, then one access per deeper level.
std::optional<pq::Expr> field_expr(const Schema& schema, std::int32_t id) {
  const auto ancestry = schema.field_ancestry_by_id(id);
  if (!ancestry || ancestry->empty()) return std::nullopt;
  pq::Expr out = pq::col(ancestry->front()->name);
  for (std::size_t i = 1; i < ancestry->size(); ++i) out = pq::get_field(out, (*ancestry)[i]->name);
  return out;
}

std::optional<pq::Guarantee> guarantee_for(const Field& field, const Schema& schema,
                                           const StatisticsColumns& columns, std::int64_t row,
                                           std::uint64_t rows_in_batch) {
  std::int64_t nulls = 0;
  if (field.nullable) {
    const auto found = columns.null_counts.find(field.id);
    if (found == columns.null_counts.end() || row >= found->second->length() ||
        found->second->IsNull(row)) {
      return std::nullopt;
    }
    nulls = found->second->Value(row);
  }
  pq::ScalarPtr min = bound_at(columns.minimums, field.id, row, "min_value");
  if (!min) return std::nullopt;
  pq::ScalarPtr max = bound_at(columns.maximums, field.id, row, "max_value");
  if (!max) return std::nullopt;
  auto column = field_expr(schema, field.id);
  if (!column) return std::nullopt;
  pq::Guarantee g{*column, pq::Guarantee::Kind::kMayBeNull, min, max};
  if (nulls == 0) g.kind = pq::Guarantee::Kind::kNeverNull;
  if (nulls >= 0 && static_cast<std::uint64_t>(nulls) == rows_in_batch) {
    g.kind = pq::Guarantee::Kind::kAlwaysNull;
    return g;
  }
  if (!min->is_valid || !max->is_valid || arrow::is_nested(min->type->id())) return std::nullopt;
  // The bounds of a float page leave its NaN values out, and nothing says there are none.
  g.may_be_nan = arrow::is_floating(min->type->id());
  return g;
}

}  // namespace

pq::Result<std::vector<pq::PhysicalExpr>> FragmentScanner::simplified_predicates() const {
  const std::uint32_t batches = reader_.num_batches();
  ZORV_ASSIGN_OR_RETURN(auto filter,
                        pq::PhysicalExpr::make(predicate_, predicate_projection_->to_arrow()));
  std::vector<pq::PhysicalExpr> out(batches, filter);
  if (!stats_) return out;
  const StatisticsColumns columns = extract_guarantees(**stats_, *predicate_projection_);
  const auto rows = std::min<std::int64_t>((*stats_)->num_rows(), batches);
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::uint64_t rows_in_batch = reader_.num_rows_in_batch(static_cast<std::uint32_t>(i));
    std::vector<pq::Guarantee> guarantees;
    auto fields = predicate_projection_->fields_pre_order();
    while (const Field* field = fields.next()) {
      if (auto g = guarantee_for(*field, *predicate_projection_, columns, i, rows_in_batch)) {
        guarantees.push_back(std::move(*g));
      }
    }
    if (guarantees.empty()) continue;
    auto simplified = pq::simplify_with_guarantees(filter, guarantees);
    if (!simplified) {
      ZORV_DEBUG(kTarget, "Failed to simplify predicate: {}", simplified.error().to_string());
      continue;
    }
    out[static_cast<std::size_t>(i)] = std::move(*simplified);
  }
  return out;
}

}  // namespace vrell::io::exec::pushdown_scan
