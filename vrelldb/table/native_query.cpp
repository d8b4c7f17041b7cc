// Counting and querying a native table through the dataset scanner. The read lock is held while
// the plan is built; the returned stream reads without it.

#include "vrelldb/query.hpp"
#include "vrelldb/table/native_table.hpp"

namespace vrelldb::table {

Result<std::uint64_t> NativeTable::count_rows(std::optional<std::string> filter) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
  if (!filter) {
    auto counted = guard->count_rows();
    if (!counted) return std::unexpected(Error(std::move(counted).error()));
    return *counted;
  }
  return std::unexpected(Error::not_supported("a filtered count needs the dataset scanner"));
}

Result<arrow::BoxedRecordBatchStream> NativeTable::plain_query(
    const query::Query& query, const query::QueryRunOptions& options) const {
  return generic_query(query::VectorQuery(query), options);
}

Result<arrow::BoxedRecordBatchStream> NativeTable::vector_query(
    const query::VectorQuery& query, const query::QueryRunOptions& options) const {
  return generic_query(query, options);
}

Result<arrow::BoxedRecordBatchStream> NativeTable::generic_query(
    const query::VectorQuery& query, const query::QueryRunOptions& options) const {
  ZORV_ASSIGN_OR_RETURN(auto guard, dataset_.get());
  return std::unexpected(Error::not_supported("queries need the dataset scanner"));
}

}  // namespace vrelldb::table
