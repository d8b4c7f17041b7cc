#pragma once
// `vrelldb::table::Table`: the cheap, clonable handle the application holds for one table, and
// `TableInternal`, the interface behind it (23 operations in a fixed slot order). The native
// implementation over an engine dataset is vrelldb/table/native_table.hpp.
//
// Every operation is synchronous and returns the interface's Result; engine failures come back
// as `Vrell`. A table checked out at a fixed version answers reads for that version and refuses
// every change (InvalidInput "table cannot be modified when a specific version is checked out").
//
// Thread-safety: handles and the objects behind them may be used from any thread at once.

#include <arrow/type.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/dataset/schema_evolution.hpp"
#include "vrell/dataset/write_params.hpp"
#include "vrelldb/arrow.hpp"
#include "vrelldb/error.hpp"

namespace vrelldb::query {
class Query;
class VectorQuery;
struct QueryRunOptions;
}  // namespace vrelldb::query
namespace vrelldb::index {
class IndexBuilder;
struct IndexSummary;
}  // namespace vrelldb::index

namespace vrelldb::table {

class TableInternal;
class NativeTable;
using TablePtr = std::shared_ptr<TableInternal>;
using arrow::RecordBatchReader;

struct WriteOptions {
  std::optional<vrell::dataset::write::WriteParams> write_params{};
};

enum class AddMode : std::uint8_t { Append, Overwrite };

struct AddDataBuilder {
  TablePtr table{};
  RecordBatchReader data{};
  AddMode mode = AddMode::Append;
  WriteOptions write_options{};

  AddDataBuilder&& with_mode(AddMode m) && {
    mode = m;
    return std::move(*this);
  }
  /// Hands the data to the table's `add` slot.
  [[nodiscard]] Result<void> execute() &&;
};

/// Rows matching `filter` (all rows without one) get the values of `columns`, later pairs for a
/// column winning.
struct UpdateBuilder {
  TablePtr table{};
  std::optional<std::string> filter{};
  std::vector<std::pair<std::string, std::string>> columns{};

  UpdateBuilder&& only_if(std::string f) && {
    filter = std::move(f);
    return std::move(*this);
  }
  UpdateBuilder&& column(std::string name, std::string expr) && {
    columns.emplace_back(std::move(name), std::move(expr));
    return std::move(*this);
  }
  [[nodiscard]] Result<void> execute() &&;
};

/// A merge of new rows into the table by key columns.
struct MergeInsertBuilder {
  TablePtr table{};
  std::vector<std::string> on{};
  bool update_matched = false;
  std::optional<std::string> update_matched_condition{};
  bool insert_unmatched = false;
  bool delete_unmatched_by_source = false;
  std::optional<std::string> delete_unmatched_by_source_condition{};

  MergeInsertBuilder&& when_matched_update_all(std::optional<std::string> condition) &&;
  MergeInsertBuilder&& when_not_matched_insert_all() &&;
  MergeInsertBuilder&& when_not_matched_by_source_delete(std::optional<std::string> condition) &&;
  [[nodiscard]] Result<void> execute(RecordBatchReader data) &&;
};

struct OptimizeOptions {
  std::uint64_t num_indices_to_merge = 1;
};

/// What `optimize` runs.
struct OptimizeAction {
  struct All {};
  struct Compact {
    vrell::dataset::optimize::CompactionOptions options =
        vrell::dataset::optimize::CompactionOptions::defaults();
    /// How the indexes are remapped; none: the dataset's own remapper.
    std::shared_ptr<const vrell::dataset::optimize::IndexRemapperOptions> remapper_options;
  };
  struct Prune {
    std::chrono::seconds age_cutoff{604800};
    std::optional<bool> remove_unverified;
  };
  struct Index {
    OptimizeOptions options;
  };
  std::variant<All, Compact, Prune, Index> action = All{};
};

struct RemovalCounts {
  std::uint64_t bytes_removed = 0;
  std::uint64_t old_versions = 0;
};

struct OptimizeOutcome {
  std::optional<vrell::dataset::optimize::CompactionStats> compaction;
  std::optional<RemovalCounts> pruning;
};

class TableInternal : public std::enable_shared_from_this<TableInternal> {
 public:
  virtual ~TableInternal() = default;
  virtual std::string display() const = 0;                                            // 1
  virtual std::string debug() const = 0;                                              // 2
  virtual const void* as_any() const { return this; }                                 // 3
  virtual const NativeTable* as_native() const { return nullptr; }                    // 4
  virtual const std::string& name() const = 0;                                        // 5
  [[nodiscard]] virtual Result<std::shared_ptr<::arrow::Schema>> schema() const = 0;  // 6
  [[nodiscard]] virtual Result<std::uint64_t> count_rows(
      std::optional<std::string> filter) const = 0;  // 7
  [[nodiscard]] virtual Result<arrow::BoxedRecordBatchStream> plain_query(
      const query::Query& query, const query::QueryRunOptions& options) const = 0;  // 8
  [[nodiscard]] virtual Result<arrow::BoxedRecordBatchStream> vector_query(
      const query::VectorQuery& query, const query::QueryRunOptions& options) const = 0;  // 9
  [[nodiscard]] virtual Result<void> add(const AddDataBuilder& request,
                                         RecordBatchReader data) const = 0;              // 10
  [[nodiscard]] virtual Result<void> delete_rows(std::string_view predicate) const = 0;  // 11
  [[nodiscard]] virtual Result<void> update(const UpdateBuilder& request) const = 0;     // 12
  [[nodiscard]] virtual Result<void> create_index(const index::IndexBuilder& request) const = 0;
  [[nodiscard]] virtual Result<std::vector<index::IndexSummary>> list_indices() const = 0;  // 14
  [[nodiscard]] virtual Result<void> merge_insert(const MergeInsertBuilder& request,
                                                  RecordBatchReader data) const = 0;        // 15
  [[nodiscard]] virtual Result<OptimizeOutcome> optimize(OptimizeAction action) const = 0;  // 16
  [[nodiscard]] virtual Result<void> add_columns(
      vrell::dataset::NewColumnTransform transform,
      std::optional<std::vector<std::string>> read_columns) const = 0;  // 17
  [[nodiscard]] virtual Result<void> alter_columns(
      std::vector<vrell::dataset::ColumnChange> changes) const = 0;  // 18
  [[nodiscard]] virtual Result<void> drop_columns(std::vector<std::string> columns) const = 0;
  [[nodiscard]] virtual Result<std::uint64_t> version() const = 0;               // 20
  [[nodiscard]] virtual Result<void> checkout(std::uint64_t version) const = 0;  // 21
  [[nodiscard]] virtual Result<void> checkout_latest() const = 0;                // 22
  [[nodiscard]] virtual Result<void> restore() const = 0;                        // 23
};

class Table {
 public:
  explicit Table(TablePtr inner) : inner_(std::move(inner)) {}

  const std::string& name() const { return inner_->name(); }
  [[nodiscard]] Result<std::shared_ptr<::arrow::Schema>> schema() const { return inner_->schema(); }
  [[nodiscard]] Result<std::uint64_t> count_rows(std::optional<std::string> filter = {}) const {
    return inner_->count_rows(std::move(filter));
  }
  /// All columns, no filter, no limit (vrelldb/query.hpp).
  query::Query query() const;
  /// An append of `data` (mode Append, no write options).
  AddDataBuilder add(RecordBatchReader data) const {
    return AddDataBuilder{inner_, std::move(data)};
  }
  [[nodiscard]] Result<void> delete_rows(std::string_view predicate) const {
    return inner_->delete_rows(predicate);
  }
  UpdateBuilder update() const { return UpdateBuilder{inner_}; }
  MergeInsertBuilder merge_insert(std::vector<std::string> on) const {
    return MergeInsertBuilder{inner_, std::move(on)};
  }
  /// An index request on `columns` with the automatic choice (vrelldb/index.hpp).
  index::IndexBuilder create_index(std::vector<std::string> columns) const;
  [[nodiscard]] Result<std::vector<index::IndexSummary>> list_indices() const;
  [[nodiscard]] Result<OptimizeOutcome> optimize(OptimizeAction action) const {
    return inner_->optimize(std::move(action));
  }
  [[nodiscard]] Result<void> add_columns(
      vrell::dataset::NewColumnTransform transform,
      std::optional<std::vector<std::string>> read_columns) const {
    return inner_->add_columns(std::move(transform), std::move(read_columns));
  }
  [[nodiscard]] Result<void> alter_columns(
      std::vector<vrell::dataset::ColumnChange> changes) const {
    return inner_->alter_columns(std::move(changes));
  }
  [[nodiscard]] Result<void> drop_columns(std::vector<std::string> columns) const {
    return inner_->drop_columns(std::move(columns));
  }
  [[nodiscard]] Result<std::uint64_t> version() const { return inner_->version(); }
  [[nodiscard]] Result<void> checkout(std::uint64_t v) const { return inner_->checkout(v); }
  [[nodiscard]] Result<void> checkout_latest() const { return inner_->checkout_latest(); }
  [[nodiscard]] Result<void> restore() const { return inner_->restore(); }
  std::string display() const { return inner_->display(); }
  const TablePtr& internal() const { return inner_; }

 private:
  TablePtr inner_;
};

}  // namespace vrelldb::table
