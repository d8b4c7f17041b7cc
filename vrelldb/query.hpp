#pragma once
// `vrelldb::query`: how a table is read. `Table::query()` gives a plain Query (filter,
// projection, limit); `nearest_to(vector)` turns it into a VectorQuery for the k nearest rows
// (k = the limit, 10 without one) by brute force or an index. Both run through the table's
// query slots, which configure the engine's dataset scanner and return its stream; the table's
// read lock is held only while the plan is built.
//
// Defaults of a VectorQuery: no column (the table's one vector column of the query's dimension),
// nprobes 20, no refine factor, no distance type, use_index and prefilter on.
//
// Thread-safety: builders are plain values; running one may happen on any thread.

#include <arrow/array.h>
#include <arrow/type.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vrell_linalg/distance.hpp"
#include "vrelldb/arrow.hpp"
#include "vrelldb/table.hpp"

namespace vrelldb::query {

struct SelectAll {};
struct Select {
  /// All columns, a list of names (output in that order), or (name, SQL expression) pairs.
  std::variant<SelectAll, std::vector<std::string>,
               std::vector<std::pair<std::string, std::string>>>
      value = SelectAll{};
  static Select all() { return {}; }
  static Select columns(std::vector<std::string> names) { return {std::move(names)}; }
  static Select expressions(std::vector<std::pair<std::string, std::string>> pairs) {
    return {std::move(pairs)};
  }
};

struct QueryRunOptions {
  std::uint32_t max_batch_rows = 1024;
};

/// A query vector as an Arrow array of `target` (Float16, Float32 or Float64). Errors:
/// InvalidInput "failed to create query vector, the input data type was &[f32] but the
/// embedding model \"<label>\" expected data type <type>".
[[nodiscard]] Result<std::shared_ptr<::arrow::Array>> to_query_vector(
    std::span<const float> values, const std::shared_ptr<::arrow::DataType>& target,
    std::string_view label);

class VectorQuery;

class Query {
 public:
  explicit Query(table::TablePtr parent) : parent_(std::move(parent)) {}

  Query limit(std::uint64_t n) && {
    limit_ = n;
    return std::move(*this);
  }
  Query filter(std::string predicate) && {
    filter_ = std::move(predicate);
    return std::move(*this);
  }
  Query select(Select s) && {
    select_ = std::move(s);
    return std::move(*this);
  }
  /// The vector query of this query (Float32 values, label "default").
  [[nodiscard]] Result<VectorQuery> nearest_to(std::span<const float> vector) &&;

  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> execute_with_options(
      const QueryRunOptions& options) const;
  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> execute() const {
    return execute_with_options({});
  }

  const table::TablePtr& parent() const { return parent_; }
  const std::optional<std::uint64_t>& limit_value() const { return limit_; }
  const std::optional<std::string>& filter_value() const { return filter_; }
  const Select& select_value() const { return select_; }

 private:
  table::TablePtr parent_;
  std::optional<std::uint64_t> limit_;
  std::optional<std::string> filter_;
  Select select_;
};

class VectorQuery {
 public:
  /// The query's limit, filter, select and table, every other field at its default.
  explicit VectorQuery(Query base) : base_(std::move(base)) {}

  VectorQuery column(std::string name) && {
    column_ = std::move(name);
    return std::move(*this);
  }
  VectorQuery nprobes(std::uint32_t n) && {
    nprobes_ = n;
    return std::move(*this);
  }
  VectorQuery refine_factor(std::uint32_t f) && {
    refine_factor_ = f;
    return std::move(*this);
  }
  VectorQuery distance_type(vrell_linalg::distance::DistanceType d) && {
    distance_type_ = d;
    return std::move(*this);
  }
  VectorQuery use_index(bool on) && {
    use_index_ = on;
    return std::move(*this);
  }
  VectorQuery prefilter(bool on) && {
    prefilter_ = on;
    return std::move(*this);
  }
  VectorQuery limit(std::uint64_t n) && {
    base_ = std::move(base_).limit(n);
    return std::move(*this);
  }
  VectorQuery filter(std::string f) && {
    base_ = std::move(base_).filter(std::move(f));
    return std::move(*this);
  }
  VectorQuery select(Select s) && {
    base_ = std::move(base_).select(std::move(s));
    return std::move(*this);
  }
  VectorQuery query_vector(std::shared_ptr<::arrow::Array> v) && {
    query_vector_ = std::move(v);
    return std::move(*this);
  }

  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> execute_with_options(
      const QueryRunOptions& options) const;
  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> execute() const {
    return execute_with_options({});
  }

  const Query& base() const { return base_; }
  const std::optional<std::string>& column_value() const { return column_; }
  const std::shared_ptr<::arrow::Array>& query_vector_value() const { return query_vector_; }
  std::uint32_t nprobes_value() const { return nprobes_; }
  const std::optional<std::uint32_t>& refine_factor_value() const { return refine_factor_; }
  const std::optional<vrell_linalg::distance::DistanceType>& distance_type_value() const {
    return distance_type_;
  }
  bool use_index_value() const { return use_index_; }
  bool prefilter_value() const { return prefilter_; }

 private:
  Query base_;
  std::optional<std::string> column_;
  std::shared_ptr<::arrow::Array> query_vector_;
  std::uint32_t nprobes_ = 20;
  std::optional<std::uint32_t> refine_factor_;
  std::optional<vrell_linalg::distance::DistanceType> distance_type_;
  bool use_index_ = true;
  bool prefilter_ = true;
};

}  // namespace vrelldb::query
