#pragma once
// `vrelldb::remote::table::RemoteTable`: a table of the hosted service, only a name bound to the
// database's client; nothing is fetched when it is made. It answers its name, display and debug
// texts; every other operation sends nothing and fails with NotSupported "not yet implemented".
//
// Thread-safety: immutable; shared freely.

#include <string>

#include "vrelldb/remote/client.hpp"
#include "vrelldb/table.hpp"

namespace vrelldb::remote::table {

class RemoteTable final : public vrelldb::table::TableInternal {
 public:
  RemoteTable(client::RestfulVrellDbClient client, std::string name)
      : client_(std::move(client)), name_(std::move(name)) {}

  /// "RemoteTable(<name>)".
  std::string display() const override;
  /// `RemoteTable { client: RestfulVrellDbClient { .. }, name: ".." }`, the key masked.
  std::string debug() const override;
  const std::string& name() const override { return name_; }
  const client::RestfulVrellDbClient& client() const { return client_; }

  [[nodiscard]] Result<std::shared_ptr<::arrow::Schema>> schema() const override;
  [[nodiscard]] Result<std::uint64_t> count_rows(std::optional<std::string> filter) const override;
  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> plain_query(
      const query::Query& query, const query::QueryRunOptions& options) const override;
  [[nodiscard]] Result<arrow::BoxedRecordBatchStream> vector_query(
      const query::VectorQuery& query, const query::QueryRunOptions& options) const override;
  [[nodiscard]] Result<void> add(const vrelldb::table::AddDataBuilder& request,
                                 vrelldb::table::RecordBatchReader data) const override;
  [[nodiscard]] Result<void> delete_rows(std::string_view predicate) const override;
  [[nodiscard]] Result<void> update(const vrelldb::table::UpdateBuilder& request) const override;
  [[nodiscard]] Result<void> create_index(const index::IndexBuilder& request) const override;
  [[nodiscard]] Result<std::vector<index::IndexSummary>> list_indices() const override;
  [[nodiscard]] Result<void> merge_insert(const vrelldb::table::MergeInsertBuilder& request,
                                          vrelldb::table::RecordBatchReader data) const override;
  [[nodiscard]] Result<vrelldb::table::OptimizeOutcome> optimize(
      vrelldb::table::OptimizeAction action) const override;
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

 private:
  client::RestfulVrellDbClient client_;
  std::string name_;
};

}  // namespace vrelldb::remote::table
