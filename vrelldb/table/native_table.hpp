#pragma once
// `vrelldb::table::NativeTable`: a table stored as one engine dataset in the connection's folder
// (<name>.vrell), held through a DatasetConsistencyWrapper. Reads (schema, version, counts,
// queries, index listing) hold the wrapper's read lock while they work; checkouts, restores,
// schema and index changes, delete and optimisation hold its write lock throughout; append,
// update and merge-insert write unlocked and take the lock only to store the new version. Two
// concurrent appends are ordered by the commit protocol; the handle ends with whichever result
// was stored last.
//
// The operations are grouped by file: native_table.cpp (handle, counts, add, versions),
// native_query.cpp, native_schema.cpp, native_changes.cpp, native_optimize.cpp,
// native_index.cpp.
//
// Thread-safety: any number of threads may use one table at once.

#include <memory>
#include <optional>
#include <string>

#include "vrelldb/table.hpp"
#include "vrelldb/table/dataset.hpp"
#include "vrelldb/utils.hpp"

namespace vrelldb::table {

using dataset::DatasetConsistencyWrapper;
using dataset::Interval;

class NativeTable final : public TableInternal {
 public:
  NativeTable(std::string name, std::string uri, DatasetConsistencyWrapper dataset,
              utils::WrapperPtr store_wrapper, Interval read_consistency_interval)
      : name_(std::move(name)),
        uri_(std::move(uri)),
        dataset_(std::move(dataset)),
        store_wrapper_(std::move(store_wrapper)),
        read_consistency_interval_(read_consistency_interval) {}

  /// Writes `data` to `uri` as a new dataset (or version) and wraps it. Errors: `Other` from
  /// patching the wrapper; `Vrell` for the write (DatasetAlreadyExists included).
  [[nodiscard]] static Result<std::shared_ptr<NativeTable>> create(
      std::string name, std::string uri, RecordBatchReader data,
      std::optional<vrell::dataset::write::WriteParams> params, utils::WrapperPtr store_wrapper,
      Interval interval);
  /// Opens the dataset at `uri`. Errors: TableNotFound for a missing dataset; `Vrell`.
  [[nodiscard]] static Result<std::shared_ptr<NativeTable>> open_with_params(
      std::string name, std::string uri, std::optional<vrell::dataset::ReadParams> params,
      utils::WrapperPtr store_wrapper, Interval interval);

  /// "NativeTable(<name>, uri=<uri>, read_consistency_interval=<None|5s>)".
  std::string display() const override;
  std::string debug() const override;
  const NativeTable* as_native() const override { return this; }
  const std::string& name() const override { return name_; }
  const std::string& uri() const { return uri_; }
  const DatasetConsistencyWrapper& consistency() const { return dataset_; }

  [[nodiscard]] Result<std::shared_ptr<::arrow::Schema>> schema() const override;
  [[nodiscard]] Result<std::uint64_t> count_rows(std::optional<std::string> filter) const override;
  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> plain_query(
      const query::Query& query, const query::QueryRunOptions& options) const override;
  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> vector_query(
      const query::VectorQuery& query, const query::QueryRunOptions& options) const override;
  [[nodiscard]] Result<void> add(const AddDataBuilder& request,
                                 RecordBatchReader data) const override;
  [[nodiscard]] Result<void> delete_rows(std::string_view predicate) const override;
  [[nodiscard]] Result<void> update(const UpdateBuilder& request) const override;
  [[nodiscard]] Result<void> create_index(const index::IndexBuilder& request) const override;
  [[nodiscard]] Result<std::vector<index::IndexSummary>> list_indices() const override;
  [[nodiscard]] Result<void> merge_insert(const MergeInsertBuilder& request,
                                          RecordBatchReader data) const override;
  [[nodiscard]] Result<OptimizeOutcome> optimize(OptimizeAction action) const override;
  [[nodiscard]] Result<void> add_columns(
      vrell::dataset::NewColumnTransform transform,
      std::optional<std::vector<std::string>> read_columns) const override;
  [[nodiscard]] Result<void> alter_columns(
      std::vector<vrell::dataset::ColumnChange> changes) const override;
  [[nodiscard]] Result<void> drop_columns(std::vector<std::string> columns) const override;
  [[nodiscard]] Result<std::uint64_t> version() const override;
  [[nodiscard]] Result<void> checkout(std::uint64_t version) const override;
  [[nodiscard]] Result<void> checkout_latest() const override;
  [[nodiscard]] Result<void> restore() const override;

  /// The query both query slots share.
  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> generic_query(
      const query::VectorQuery& query, const query::QueryRunOptions& options) const;

 private:
  std::string name_;
  std::string uri_;
  DatasetConsistencyWrapper dataset_;
  utils::WrapperPtr store_wrapper_;
  Interval read_consistency_interval_;
};

}  // namespace vrelldb::table
