#pragma once
// `vrell::dataset::scanner::Scanner`: the description of one read of a dataset version (columns
// or expressions over them, an SQL filter, limit and offset, an ordering, a nearest-neighbour
// query, a fragment list and read settings), its planning into a physical plan and its runs.
//
// The builder operations only check and record their arguments; nothing is read until
// create_plan (scanner_plan.cpp) builds the plan and try_into_stream / count_rows
// (scanner_run.cpp) run it. Planning reads index metadata but never table data. A failing
// builder operation leaves the scanner as it was.
//
// Output columns: the requested columns in the caller's order (every column of the projection
// when none were requested), then "_distance" (Float32) for a nearest query, then "_rowid"
// (UInt64) with row ids on.
//
// Errors are engine errors; argument checks are of the IO kind with fixed messages (see each
// operation). The engine is synchronous: the operations the design calls asynchronous block.
//
// Thread-safety: builder operations need exclusive access; planning and running only read the
// scanner, so several plans and runs of one scanner may go on at once. The dataset is shared.

#include <arrow/array.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/query/expr.hpp"
#include "platform/query/plan.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/scanner/index_nodes.hpp"
#include "vrell/dataset/scanner/result_stream.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell_core/datatypes/schema.hpp"
#include "vrell_core/result.hpp"
#include "vrell_index/vector/query.hpp"

namespace vrell::dataset::scanner {

using platform::query::Expr;
using platform::query::PlanPtr;
using vrell::io::exec::planner::FilterPlan;
using vrell_core::Result;
using vrell_core::datatypes::schema::Schema;
using vrell_index::vector::Query;
using vrell_table::format::fragment::Fragment;
using DatasetPtr = std::shared_ptr<const Dataset>;

/// One sort key of a scan.
struct ColumnOrdering {
  std::string column_name;  ///< a dotted path reaches a nested field
  bool ascending = true;
  bool nulls_first = false;

  static ColumnOrdering asc_nulls_first(std::string column) {
    return {std::move(column), true, true};
  }
  static ColumnOrdering asc_nulls_last(std::string column) {
    return {std::move(column), true, false};
  }
  static ColumnOrdering desc_nulls_first(std::string column) {
    return {std::move(column), false, true};
  }
  static ColumnOrdering desc_nulls_last(std::string column) {
    return {std::move(column), false, false};
  }
  bool operator==(const ColumnOrdering&) const = default;
};

/// A requested output column: the logical expression and its output name.
struct OutputColumn {
  Expr expr;
  std::string name;
};

/// A final projection entry: the physical expression and its output name.
using NamedPhysicalExpr = std::pair<platform::query::PhysicalExpr, std::string>;

class Scanner {
 public:
  /// `new`: every column of the dataset schema, batch size max(8192, block size / 4), read-aheads
  /// 16 batches and 4 fragments, statistics and ordered output on, everything else off or absent.
  explicit Scanner(DatasetPtr dataset);
  /// The defaults of `new`, restricted to the one fragment.
  static Scanner from_fragment(DatasetPtr dataset, Fragment fragment);

  // ---- builder operations ----

  /// Replaces the fragment list (scanned in this order); accepted at any time.
  Scanner& with_fragments(std::vector<Fragment> fragments);
  /// Output columns by name. Errors: IO "Duplicate column name: <name>"; the projection's error
  /// for a name that is not a dataset column.
  [[nodiscard]] Result<void> project(std::span<const std::string> columns);
  /// Output columns as (output name, SQL expression). Errors: as project; the parser's.
  [[nodiscard]] Result<void> project_with_transform(
      std::span<const std::pair<std::string, std::string>> columns);
  /// Parses and optimises an SQL filter. Errors: the parser's; the optimiser's (a column the
  /// dataset lacks, for one). The previous filter stays on any error.
  [[nodiscard]] Result<void> filter(std::string_view filter);
  /// Replaces the filter with `expr`, unchecked.
  Scanner& filter_expr(Expr expr);
  /// At most `limit` rows (0: none) after skipping `offset`; an absent value clears it. Errors:
  /// IO "Limit must be non-negative", then "Offset must be non-negative".
  [[nodiscard]] Result<void> limit(std::optional<std::int64_t> limit,
                                   std::optional<std::int64_t> offset);
  /// A nearest-neighbour query of `k` rows with the defaults of Query (nprobes 1, L2, index
  /// allowed). Errors (IO, in this order): "This operation is not supported for fragment scan";
  /// "k must be positive"; "Query vector must have non-zero length"; "Column <c> not found";
  /// "Column <c> is not a vector column (type: <type>)"; Arrow when the vector does not convert.
  /// The vector's length is not compared with the column's list size here.
  [[nodiscard]] Result<void> nearest(std::string_view column,
                                     const std::shared_ptr<arrow::FloatArray>& query,
                                     std::size_t k);
  /// None or an empty list clears the ordering. Errors: IO "Column <c> not found".
  [[nodiscard]] Result<void> order_by(std::optional<std::vector<ColumnOrdering>> ordering);

  Scanner& with_row_id() {
    with_row_id_ = true;
    return *this;
  }
  Scanner& batch_size(std::size_t n) {
    batch_size_ = n;
    return *this;
  }
  Scanner& batch_readahead(std::size_t n) {
    batch_readahead_ = n;
    return *this;
  }
  Scanner& fragment_readahead(std::size_t n) {
    fragment_readahead_ = n;
    return *this;
  }
  Scanner& prefilter(bool on) {
    prefilter_ = on;
    return *this;
  }
  Scanner& use_statistics(bool on) {
    use_statistics_ = on;
    return *this;
  }
  Scanner& ordered(bool on) {
    ordered_ = on;
    return *this;
  }
  /// The index nodes the planner builds (stand-ins in tests); the default refuses them.
  Scanner& with_index_nodes(std::shared_ptr<const IndexNodes> nodes) {
    index_nodes_ = std::move(nodes);
    return *this;
  }

  // ---- what was recorded ----

  const DatasetPtr& dataset() const { return dataset_; }
  const Schema& projection() const { return projection_; }
  const std::optional<std::vector<OutputColumn>>& requested_output() const {
    return requested_output_;
  }
  const std::optional<Expr>& get_filter() const { return filter_; }
  bool get_prefilter() const { return prefilter_; }
  std::size_t get_batch_size() const { return batch_size_; }
  std::size_t get_batch_readahead() const { return batch_readahead_; }
  std::size_t get_fragment_readahead() const { return fragment_readahead_; }
  std::optional<std::int64_t> get_limit() const { return limit_; }
  std::optional<std::int64_t> get_offset() const { return offset_; }
  const std::optional<std::vector<ColumnOrdering>>& get_ordering() const { return ordering_; }
  /// The stored query; callers may change nprobes, refine_factor, metric_type and use_index.
  const std::optional<Query>& get_nearest() const { return nearest_; }
  std::optional<Query>& mutable_nearest() { return nearest_; }
  bool get_with_row_id() const { return with_row_id_; }
  bool get_use_statistics() const { return use_statistics_; }
  bool get_ordered() const { return ordered_; }
  const std::optional<std::vector<Fragment>>& get_fragments() const { return fragments_; }
  const IndexNodes& index_nodes() const { return *index_nodes_; }

  // ---- shared with planning ----

  /// "a.b" -> "`a`.`b`"; backticks inside a piece are kept as they are.
  static std::string escape_column_name(std::string_view path);
  /// The dataset columns `columns` that `base` lacks, or none. Errors: projection, exclusion.
  [[nodiscard]] Result<std::optional<Schema>> calc_new_fields(
      const Schema& base, std::span<const std::string> columns) const;
  /// The columns of the finished plan before the final projection: the projection, then the
  /// vector column and "_distance" for a nearest query, then "_rowid" with row ids on.
  [[nodiscard]] Result<std::shared_ptr<const Schema>> physical_schema() const;
  /// The final projection: the requested columns, then "_distance", then "_rowid".
  [[nodiscard]] Result<std::vector<NamedPhysicalExpr>> output_expr() const;

  // ---- planning and running ----

  /// The physical plan of the scan. Errors: InvalidInput "no columns were selected and
  /// with_row_id is false, there is nothing to scan"; those of the planners and nodes.
  [[nodiscard]] Result<PlanPtr> create_plan() const;
  /// create_plan without its last steps: the plan before the optimiser rules run.
  [[nodiscard]] Result<PlanPtr> create_unoptimized_plan() const;
  /// The plan, run (span "try_into_stream"). Errors: planning's; execute_plan's; the stream's
  /// and these: the removed-version error of vrell/dataset/removed_version.hpp when a cleanup
  /// removed the scanned version under the read.
  [[nodiscard]] Result<std::unique_ptr<DatasetRecordBatchStream>> try_into_stream() const;
  /// The rows the scan would return, counted by COUNT(UInt8 1) over its plan (span
  /// "count_rows"). Errors: planning's; IO with the query engine's text; IO "Count plan did not
  /// return a UInt64Array"; the removed-version error.
  [[nodiscard]] Result<std::uint64_t> count_rows() const;

  /// Nearest-neighbour planning. Errors: IO "No nearest query", "Vector search error: column
  /// <c> not found", "Vector search error: column <c> is not a vector type: expected
  /// FixedSizeList<Float32>, got <type>", "Refine factor can not be zero"; those called.
  [[nodiscard]] Result<PlanPtr> knn(const FilterPlan& filter_plan) const;
  /// Rows selected by scalar indexes (materialised over the covered fragments, scanned and
  /// filtered over the others) with the columns of `projection`.
  [[nodiscard]] Result<PlanPtr> scalar_indexed_scan(const Schema& projection,
                                                    const IndexExprPtr& index_expr) const;
  /// The fragment ids covered by every index the expression uses (Not: its operand's; And and
  /// Or: the intersection of both sides'). Errors: index metadata; Internal "Index not found
  /// even though it must have been found earlier", "scalar indices should always have a
  /// fragment bitmap".
  [[nodiscard]] Result<vrell_core::utils::roaring::Bitmap> fragments_covered_by_index_query(
      const IndexExprPtr& index_expr) const;

  // ---- node builders ----

  std::shared_ptr<const platform::query::ExecutionPlan> scan(
      bool with_row_id, bool with_make_deletions_null,
      std::shared_ptr<const Schema> projection) const;
  std::shared_ptr<const platform::query::ExecutionPlan> scan_fragments(
      bool with_row_id, bool with_make_deletions_null, std::shared_ptr<const Schema> projection,
      std::shared_ptr<const std::vector<Fragment>> fragments, bool ordered) const;
  [[nodiscard]] Result<PlanPtr> pushdown_scan(bool make_deletions_null, Expr predicate) const;
  [[nodiscard]] Result<PlanPtr> flat_knn(PlanPtr input, const Query& query) const;
  [[nodiscard]] Result<PlanPtr> take(PlanPtr input, const Schema& columns,
                                     std::size_t batch_readahead) const;
  PlanPtr limit_node(PlanPtr input) const;

 private:
  // The scanner's fragment list, or the dataset's own.
  std::shared_ptr<const std::vector<Fragment>> scan_fragment_list() const;
  Result<FilterPlan> build_filter_plan(const vrell::io::exec::planner::Planner& planner,
                                       bool use_scalar_index) const;
  Result<PlanPtr> plan_source(FilterPlan& filter_plan) const;
  Result<PlanPtr> add_filter_and_sort(PlanPtr plan, const FilterPlan& filter_plan) const;
  Result<PlanPtr> add_projections(PlanPtr plan) const;
  Result<PlanPtr> knn_index(const FilterPlan& filter_plan, const Index& index,
                            const Schema& vector_projection) const;
  Result<PlanPtr> knn_unindexed(const FilterPlan& filter_plan, const Index& index,
                                PlanPtr index_side) const;
  Result<PreFilterSource> prefilter_source(const FilterPlan& filter_plan) const;
  // count_rows without the check for a version removed under the count.
  Result<std::uint64_t> count_plan_rows() const;

  DatasetPtr dataset_;
  Schema projection_;
  std::optional<std::vector<OutputColumn>> requested_output_;
  std::optional<Expr> filter_;
  bool prefilter_ = false;
  std::size_t batch_size_ = 8192;
  std::size_t batch_readahead_ = 16;
  std::size_t fragment_readahead_ = 4;
  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> offset_;
  std::optional<std::vector<ColumnOrdering>> ordering_;
  std::optional<Query> nearest_;
  bool with_row_id_ = false;
  bool use_statistics_ = true;
  bool ordered_ = true;
  std::optional<std::vector<Fragment>> fragments_;
  std::shared_ptr<const IndexNodes> index_nodes_;
};

/// The default batch size for a store's block size: block size / 4 when that exceeds 8192.
std::size_t default_batch_size(std::uint64_t block_size);

}  // namespace vrell::dataset::scanner
