/*
 * Turns float query vectors into Arrow arrays and hands finished queries to their table.
 * nearest_to() converts the vector, then wraps the plain query in a VectorQuery; either kind runs
 * by passing itself to the matching query slot of its parent table, which returns the stream.
 */
#include "vrelldb/query.hpp"

#include <arrow/builder.h>
#include <arrow/util/float16.h>

namespace vrelldb::query {

namespace {

template <typename Builder, typename Convert>
Result<std::shared_ptr<::arrow::Array>> build(std::span<const float> values, Convert convert) {
  Builder builder;
  if (auto st = builder.Reserve(static_cast<std::int64_t>(values.size())); !st.ok()) {
    return std::unexpected(Error::from_arrow(std::move(st)));
  }
  // UnsafeAppend does no capacity check, so it relies on the Reserve above having made room for
  // every value.
  for (const float v : values) builder.UnsafeAppend(convert(v));
  std::shared_ptr<::arrow::Array> out;
  if (auto st = builder.Finish(&out); !st.ok())
    return std::unexpected(Error::from_arrow(std::move(st)));
  return out;
}

}  // namespace

Result<std::shared_ptr<::arrow::Array>> to_query_vector(
    std::span<const float> values, const std::shared_ptr<::arrow::DataType>& target,
    std::string_view label) {
  switch (target->id()) {
    case ::arrow::Type::HALF_FLOAT:
      return build<::arrow::HalfFloatBuilder>(
          values, [](float v) { return ::arrow::util::Float16::FromFloat(v).bits(); });
    case ::arrow::Type::FLOAT:
      return build<::arrow::FloatBuilder>(values, [](float v) { return v; });
    case ::arrow::Type::DOUBLE:
      return build<::arrow::DoubleBuilder>(values, [](float v) { return static_cast<double>(v); });
    default:
      return std::unexpected(Error::invalid_input(
          "failed to create query vector, the input data type was &[f32] but the embedding "
          "model \"" +
          std::string(label) + "\" expected data type " + target->ToString()));
  }
}

Result<VectorQuery> Query::nearest_to(std::span<const float> vector) && {
  // The target is fixed to Float32 whatever the column's type, and a failed conversion returns
  // before this query is moved from.
  ZORV_ASSIGN_OR_RETURN(auto array, to_query_vector(vector, ::arrow::float32(), "default"));
  // Moving the whole query carries its limit, filter and selection into the vector query's base.
  return VectorQuery(std::move(*this)).query_vector(std::move(array));
}

Result<arrow::BoxedRecordBatchStream> Query::execute_with_options(
    const QueryRunOptions& options) const {
  return parent_->plain_query(*this, options);
}

Result<arrow::BoxedRecordBatchStream> VectorQuery::execute_with_options(
    const QueryRunOptions& options) const {
  return base_.parent()->vector_query(*this, options);
}

}  // namespace vrelldb::query

namespace vrelldb::table {

// Defined here because query.hpp includes table.hpp, and this body needs Query to be a complete
// type.
query::Query Table::query() const { return query::Query(inner_); }

}  // namespace vrelldb::table
