// Counting and querying a native table through the dataset scanner. The read lock is held while
// the plan is built; the returned stream reads without it.

#include <fmt/format.h>

#include "vrell/dataset/scanner.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/table/native_table.hpp"

namespace vrelldb::table {

namespace {

using vrell::dataset::scanner::Scanner;

/// Steps 3.1-3.4 of a vector query: the column, its checks and the scanner's nearest query.
Result<void> set_nearest(Scanner& scanner, const ::arrow::Schema& schema,
                         const query::VectorQuery& query) {
  // Dereferenced without a test: the caller must have made sure that the query holds a vector. Its
  // element count is the dimension the column is compared with.
  const auto& vector = query.query_vector_value();
  const auto length = static_cast<std::int32_t>(vector->length());
  std::string column;
  if (query.column_value()) {
    column = *query.column_value();
  } else {
    // With no column named, the schema and the query's length decide; a failed choice ends the
    // query here.
    ZORV_ASSIGN_OR_RETURN(column, utils::default_vector_column(schema, length));
  }
  const auto field = schema.GetFieldByName(column);
  if (!field) {
    return std::unexpected(
        Error::schema(fmt::format("Column {} not found in dataset schema", column)));
  }
  // Only fixed-size lists are checked for element type and dimension. A column of another type
  // passes this block and is left to scanner.nearest. A query of 128 values against a list of 256
  // stops here with both numbers in the message.
  if (field->type()->id() == ::arrow::Type::FIXED_SIZE_LIST) {
    if (!utils::is_vector_type(*field->type())) {
      return std::unexpected(Error::invalid_input(fmt::format(
          "The data type of the vector column '{}' is not a floating point type", column)));
    }
    const auto size = static_cast<const ::arrow::FixedSizeListType&>(*field->type()).list_size();
    if (size != length) {
      return std::unexpected(Error::invalid_input(fmt::format(
          "The dimension of the query vector does not match with the dimension of the vector "
          "column '{}':\n{:32}query dim={}, expected vector dim={}",
          column, "", length, size)));
    }
  }
  // The cast gives null for any other array type, so a query vector of doubles is refused even
  // when its length fits.
  auto floats = std::dynamic_pointer_cast<::arrow::FloatArray>(vector);
  if (!floats) {
    return std::unexpected(Error::invalid_input("the query vector must hold 32-bit floats"));
  }
  // The query's limit serves as the number of neighbours, 10 if none was set.
  const std::size_t k = query.base().limit_value() ? *query.base().limit_value() : 10;
  auto set = scanner.nearest(column, floats, k);
  if (!set) return std::unexpected(Error(std::move(set).error()));
  return {};
}

/// Steps 4-10: limit, index settings, prefilter, batch size, projection, filter, refinement.
vrell_core::Result<void> configure(Scanner& scanner, const query::VectorQuery& query,
                                   const query::QueryRunOptions& options) {
  const auto& base = query.base();
  // Only a plain query sets a row limit here. For a vector query the limit has already gone into
  // the nearest search as k.
  if (!query.query_vector_value()) {
    std::optional<std::int64_t> limit;
    if (base.limit_value()) limit = static_cast<std::int64_t>(*base.limit_value());
    VRELL_TRY(scanner.limit(limit, std::nullopt));
  }
  // Empty for a plain query, so the index settings are skipped. For a vector query set_nearest
  // must have run before, or they would be silently lost.
  if (auto& nearest = scanner.mutable_nearest()) {
    nearest->nprobes = query.nprobes_value();
    nearest->use_index = query.use_index_value();
  }
  scanner.prefilter(query.prefilter_value());
  scanner.batch_size(options.max_batch_rows);
  // A list of names projects columns, a list of pairs projects expressions; with any other
  // selection no projection is set and the scanner keeps its own.
  const auto& select = base.select_value().value;
  if (const auto* names = std::get_if<std::vector<std::string>>(&select)) {
    VRELL_TRY(scanner.project(*names));
  } else if (const auto* exprs =
                 std::get_if<std::vector<std::pair<std::string, std::string>>>(&select)) {
    VRELL_TRY(scanner.project_with_transform(*exprs));
  }
  if (base.filter_value()) {
    VRELL_TRY(scanner.filter(*base.filter_value()));
  }
  // Unlike the settings above, these two are written only when the caller gave them, so the
  // scanner's values hold otherwise.
  if (auto& nearest = scanner.mutable_nearest()) {
    if (query.refine_factor_value()) nearest->refine_factor = query.refine_factor_value();
    if (query.distance_type_value()) nearest->metric_type = *query.distance_type_value();
  }
  return {};
}

}  // namespace

Result<std::uint64_t> NativeTable::count_rows(std::optional<std::string> filter) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
  // The lambda gives VRELL_TRY a function with the engine's Result type to return from. Its error
  // is then converted to this library's Error in one place for both ways of counting.
  vrell_core::Result<std::uint64_t> counted = [&]() -> vrell_core::Result<std::uint64_t> {
    // Without a filter the dataset is asked directly and no scanner is set up.
    if (!filter) return guard->count_rows();
    Scanner scanner = guard->scan();
    VRELL_TRY(scanner.filter(*filter));
    return scanner.count_rows();
  }();
  if (!counted) return std::unexpected(Error(std::move(counted).error()));
  return *counted;
}

Result<arrow::BoxedRecordBatchStream> NativeTable::plain_query(
    const query::Query& query, const query::QueryRunOptions& options) const {
  // A plain query travels as a VectorQuery, so both kinds share one path; generic_query tells them
  // apart by whether a query vector is present.
  return generic_query(query::VectorQuery(query), options);
}

Result<arrow::BoxedRecordBatchStream> NativeTable::vector_query(
    const query::VectorQuery& query, const query::QueryRunOptions& options) const {
  return generic_query(query, options);
}

Result<arrow::BoxedRecordBatchStream> NativeTable::generic_query(
    const query::VectorQuery& query, const query::QueryRunOptions& options) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
  Scanner scanner = guard->scan();
  // Must come before configure, which adjusts the nearest query that this step creates.
  if (query.query_vector_value()) {
    ZORV_TRY(set_nearest(scanner, *guard->manifest->schema.to_arrow(), query));
  }
  auto configured = configure(scanner, query, options);
  if (!configured) return std::unexpected(Error(std::move(configured).error()));
  auto stream = scanner.try_into_stream();
  if (!stream) return std::unexpected(Error(std::move(stream).error()));
  // The guard is released on return; by then the scanner has been turned into a stream that the
  // caller reads at its own pace.
  return arrow::from_engine(std::move(*stream));
}

}  // namespace vrelldb::table
