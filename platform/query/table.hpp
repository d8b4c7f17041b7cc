#pragma once
// Tables of the query engine and the lazily evaluated data frame over one of them.
//
// TableProvider: a source of rows with a schema, planned by scan(projection, filters, limit) into
// a physical plan. It says, per offered filter, whether the plan it builds applies that filter
// exactly (the data frame then adds no filter of its own), inexactly or not at all.
//
// StreamingTable: a table over partition streams, each executed when its partition of the scan
// runs (StreamingTableExec, one output partition per stream); it applies no filter itself.
//
// DataFrame: a table plus the projection (column positions), filters and limit asked of it. Its
// physical plan is the table's scan with those pushed in, under a filter node for the filters the
// table does not apply exactly and a global limit when a limit is set. Nothing is read until the
// plan runs.
//
// Thread-safety: tables, partitions and data frames are immutable and may be shared; a partition
// whose stream can be handed out once guards that itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/query/context.hpp"
#include "platform/query/expr.hpp"
#include "platform/query/plan.hpp"

namespace platform::query {

enum class FilterPushDown { kUnsupported, kInexact, kExact };

class TableProvider {
 public:
  virtual ~TableProvider() = default;
  virtual SchemaPtr schema() const = 0;
  /// One answer per filter, in order. Default: none is applied by the table.
  virtual std::vector<FilterPushDown> supports_filters_pushdown(
      const std::vector<Expr>& filters) const {
    return std::vector<FilterPushDown>(filters.size(), FilterPushDown::kUnsupported);
  }
  /// The plan of the rows: `projection` lists column positions of schema() (none: all), the
  /// filters are those the table said it applies, `limit` bounds the rows it needs to return.
  [[nodiscard]] virtual Result<PlanPtr> scan(
      const SessionState& state, const std::optional<std::vector<std::size_t>>& projection,
      const std::vector<Expr>& filters, std::optional<std::size_t> limit) const = 0;
};

/// One partition of a streaming table.
class PartitionStream {
 public:
  virtual ~PartitionStream() = default;
  virtual SchemaPtr schema() const = 0;
  [[nodiscard]] virtual Result<BoxedStream> execute(std::shared_ptr<TaskContext> context) const = 0;
};

class StreamingTable final : public TableProvider {
 public:
  /// Errors: Plan when a partition's schema differs from `schema`.
  [[nodiscard]] static Result<std::shared_ptr<const StreamingTable>> make(
      SchemaPtr schema, std::vector<std::shared_ptr<const PartitionStream>> partitions);

  SchemaPtr schema() const override { return schema_; }
  /// A StreamingTableExec, under a projection node when `projection` is given.
  Result<PlanPtr> scan(const SessionState& state,
                       const std::optional<std::vector<std::size_t>>& projection,
                       const std::vector<Expr>& filters,
                       std::optional<std::size_t> limit) const override;

  StreamingTable(SchemaPtr schema, std::vector<std::shared_ptr<const PartitionStream>> partitions)
      : schema_(std::move(schema)), partitions_(std::move(partitions)) {}

 private:
  SchemaPtr schema_;
  std::vector<std::shared_ptr<const PartitionStream>> partitions_;
};

class DataFrame {
 public:
  DataFrame(std::shared_ptr<const SessionState> state, std::shared_ptr<const TableProvider> table)
      : state_(std::move(state)), table_(std::move(table)) {}

  const std::shared_ptr<const TableProvider>& table() const { return table_; }
  /// The schema of the rows the frame yields.
  SchemaPtr schema() const;

  /// The frame restricted to these columns, in this order. Errors: Schema for an unknown name.
  [[nodiscard]] Result<DataFrame> select_columns(const std::vector<std::string>& names) const;
  /// The frame with one more filter, and-ed with the earlier ones.
  DataFrame filter(Expr predicate) const;
  DataFrame limit(std::size_t n) const;

  /// The table's scan with the frame's projection, filters and limit. Errors: the table's, a
  /// filter that does not plan.
  [[nodiscard]] Result<PlanPtr> create_physical_plan() const;

 private:
  std::shared_ptr<const SessionState> state_;
  std::shared_ptr<const TableProvider> table_;
  std::optional<std::vector<std::size_t>> projection_;
  std::vector<Expr> filters_;
  std::optional<std::size_t> limit_;
};

/// A session: the state that table scans receive, and the reading of tables into data frames.
class SessionContext {
 public:
  explicit SessionContext(std::shared_ptr<const SessionState> state) : state_(std::move(state)) {}
  const std::shared_ptr<const SessionState>& state() const { return state_; }
  /// A data frame over the table, with no table name registered.
  DataFrame read_table(std::shared_ptr<const TableProvider> table) const {
    return DataFrame(state_, std::move(table));
  }

 private:
  std::shared_ptr<const SessionState> state_;
};

/// The leaf of a streaming table's scan: output partition i executes partition stream i.
/// Display: "StreamingTableExec: partition_sizes=<n>". Rebuilding over children: Internal.
class StreamingTableExec final : public ExecutionPlan {
 public:
  StreamingTableExec(SchemaPtr schema,
                     std::vector<std::shared_ptr<const PartitionStream>> partitions)
      : schema_(std::move(schema)), partitions_(std::move(partitions)) {}

  std::string name() const override { return "StreamingTableExec"; }
  SchemaPtr schema() const override { return schema_; }
  Partitioning output_partitioning() const override {
    return Partitioning::unknown(partitions_.size());
  }
  std::vector<PlanPtr> children() const override { return {}; }
  Result<PlanPtr> with_new_children(std::vector<PlanPtr> children) const override;
  Result<BoxedStream> execute(std::size_t partition,
                              std::shared_ptr<TaskContext> context) const override;
  std::string display(DisplayFormat format) const override;
  std::string debug() const override { return display(DisplayFormat::kDefault); }

 private:
  SchemaPtr schema_;
  std::vector<std::shared_ptr<const PartitionStream>> partitions_;
};

}  // namespace platform::query
