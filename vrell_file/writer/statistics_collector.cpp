/*
 * Gathers page bounds as rows and turns them into Arrow columns. Building a collector walks the
 * fields, descending into structs, and puts one builder per qualifying leaf into a map ordered by
 * field id. Each append adds one row to a builder as loose scalars, which become Arrow arrays only
 * at finish. The collector's finish drains every builder in id order and assembles the batch, so
 * the builders must have received equally many rows by then.
 */
#include <arrow/builder.h>
#include <fmt/format.h>

#include "vrell_arrow/status.hpp"
#include "vrell_file/writer/statistics.hpp"

namespace vrell_file::writer::statistics {

using vrell_core::Error;
using vrell_core::datatypes::Field;

namespace {

bool bounds_can_be_absent(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
      return true;
    default:
      return false;
  }
}

// A struct gets no builder of its own, only its members do. An id seen twice keeps its first
// builder, because emplace does not replace.
void choose(const Field& field, std::map<std::int32_t, StatisticsBuilder>& out) {
  const auto type = field.data_type();
  if (type->id() == arrow::Type::STRUCT) {
    for (const Field& child : field.children) choose(child, out);
    return;
  }
  if (has_statistics(*type)) out.emplace(field.id, StatisticsBuilder(type, field.nullable));
}

// A missing pointer and an invalid scalar both become a null slot, so the array keeps one slot per
// appended row.
Result<std::shared_ptr<arrow::Array>> scalars_to_array(
    const std::shared_ptr<arrow::DataType>& type,
    const std::vector<std::shared_ptr<arrow::Scalar>>& scalars) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  VRELL_ARROW_TRY(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder));
  for (const auto& s : scalars) {
    if (s == nullptr || !s->is_valid) {
      VRELL_ARROW_TRY(builder->AppendNull());
    } else {
      VRELL_ARROW_TRY(builder->AppendScalar(*s));
    }
  }
  std::shared_ptr<arrow::Array> out;
  VRELL_ARROW_TRY(builder->Finish(&out));
  return out;
}

}  // namespace

bool StatisticsBuilder::bounds_nullable() const {
  // Absent string and binary bounds must stay writable, whatever the field's nullability.
  return nullable_ || bounds_can_be_absent(*type_);
}

void StatisticsBuilder::append(StatisticsRow row) {
  null_counts_.push_back(row.null_count);
  if (type_->id() == arrow::Type::BOOL) {
    // A bound that is not a present boolean widens to the full range.
    auto as_bool = [](const std::shared_ptr<arrow::Scalar>& s, bool fallback) {
      // The fallbacks are false for the minimum and true for the maximum, so an absent pair
      // becomes [false, true], which excludes no value, and a boolean bound is never null.
      if (s == nullptr || !s->is_valid || s->type->id() != arrow::Type::BOOL) {
        return std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::BooleanScalar>(fallback));
      }
      return s;
    };
    mins_.push_back(as_bool(row.min_value, false));
    maxes_.push_back(as_bool(row.max_value, true));
    return;
  }
  mins_.push_back(std::move(row.min_value));
  maxes_.push_back(std::move(row.max_value));
}

std::shared_ptr<arrow::DataType> StatisticsBuilder::struct_type() const {
  return arrow::struct_({arrow::field("null_count", arrow::int64(), false),
                         arrow::field("min_value", type_, bounds_nullable()),
                         arrow::field("max_value", type_, bounds_nullable())});
}

Result<std::shared_ptr<arrow::Array>> StatisticsBuilder::finish() {
  arrow::Int64Builder counts;
  VRELL_ARROW_TRY(counts.AppendValues(null_counts_));
  std::shared_ptr<arrow::Array> count_array;
  VRELL_ARROW_TRY(counts.Finish(&count_array));
  VRELL_ASSIGN_OR_RETURN(auto mins, scalars_to_array(type_, mins_));
  VRELL_ASSIGN_OR_RETURN(auto maxes, scalars_to_array(type_, maxes_));
  // Cleared only once the three arrays exist: a failure above returns with the gathered rows still
  // held.
  null_counts_.clear();
  mins_.clear();
  maxes_.clear();
  const auto type = struct_type();
  const auto& fields = type->fields();
  VRELL_ARROW_ASSIGN_OR_RETURN(auto out,
                               arrow::StructArray::Make({count_array, mins, maxes}, fields));
  return std::shared_ptr<arrow::Array>(std::move(out));
}

std::optional<StatisticsCollector> StatisticsCollector::try_new(const std::vector<Field>& fields) {
  StatisticsCollector c;
  for (const Field& f : fields) choose(f, c.builders_);
  if (c.builders_.empty()) return std::nullopt;
  return c;
}

// The map does not grow after try_new and its nodes stay in place, so the pointer remains usable
// across appends.
StatisticsBuilder* StatisticsCollector::get_builder(std::int32_t field_id) {
  auto it = builders_.find(field_id);
  return it == builders_.end() ? nullptr : &it->second;
}

std::size_t StatisticsCollector::rows() const {
  return builders_.empty() ? 0 : builders_.begin()->second.rows();
}

Result<std::shared_ptr<arrow::RecordBatch>> StatisticsCollector::finish() {
  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  std::optional<std::size_t> rows;
  bool same = true;
  for (auto& [id, builder] : builders_) {
    // The count must be read before finish(), which empties the builder. Comparing neighbours is
    // enough: with 3, 3 and 2 rows the third step finds 3 against 2.
    if (rows && *rows != builder.rows()) same = false;
    rows = builder.rows();
    // The map orders ids as numbers, so column "2" precedes "10".
    fields.push_back(arrow::field(std::to_string(id), builder.struct_type(), false));
    VRELL_ASSIGN_OR_RETURN(auto column, builder.finish());
    columns.push_back(std::move(column));
  }
  // RecordBatch::Make does not check column lengths itself. By now every builder has been drained.
  if (!same) {
    return std::unexpected(
        Error::arrow("Invalid argument error: all columns in a record batch must have the same "
                     "length"));
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), static_cast<std::int64_t>(rows.value_or(0)),
                                  columns);
}

}  // namespace vrell_file::writer::statistics
