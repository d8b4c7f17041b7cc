/*
 * Builds the text forms of partitionings, sort keys and statistics, and the statistics value that
 * nodes start from when they know nothing.
 */
#include "platform/query/properties.hpp"

#include <fmt/format.h>

namespace platform::query {

std::string Partitioning::to_string() const {
  return fmt::format(
      "{}({})", kind == Kind::kRoundRobinBatch ? "RoundRobinBatch" : "UnknownPartitioning", count);
}

std::string PhysicalSortExpr::to_string() const {
  return expr.to_string() + (options.descending ? " DESC" : " ASC") +
         (options.nulls_first ? " NULLS FIRST" : " NULLS LAST");
}

Statistics Statistics::unknown(const arrow::Schema& schema) {
  Statistics s;
  // The entries are default-built, hence absent; one per field lets callers index them by column
  // position.
  s.column_statistics.resize(static_cast<std::size_t>(schema.num_fields()));
  return s;
}

std::string to_string(const Precision<std::size_t>& p) {
  switch (p.kind) {
    case Precision<std::size_t>::Kind::kExact:
      return fmt::format("Exact({})", p.value);
    case Precision<std::size_t>::Kind::kInexact:
      return fmt::format("Inexact({})", p.value);
    case Precision<std::size_t>::Kind::kAbsent:
      break;
  }
  return "Absent";
}

std::string Statistics::to_string() const {
  // The query:: prefix is needed because the member to_string hides the free function. Two unknown
  // columns give "[(Col[0]: Null=Absent),(Col[1]: Null=Absent)]".
  std::string out = fmt::format("Rows={}, Bytes={}, [", query::to_string(num_rows),
                                query::to_string(total_byte_size));
  for (std::size_t i = 0; i < column_statistics.size(); ++i) {
    if (i > 0) out += ",";
    out += fmt::format("(Col[{}]: Null={})", i, query::to_string(column_statistics[i].null_count));
  }
  return out + "]";
}

}  // namespace platform::query
