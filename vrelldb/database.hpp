#pragma once
// `vrelldb::connection::Database`: the local database, a folder (or object-store prefix) whose
// sub-folders <name>.vrell are the tables' datasets. Table names are checked before any storage
// access of create and open; drop escapes the name as one path segment, so it never reaches
// outside the folder.
//
// Thread-safety: shared read-only between the connection's copies.

#include <chrono>
#include <optional>
#include <string>

#include "vrell_io/object_store.hpp"
#include "vrelldb/connection.hpp"

namespace vrelldb::connection {

class Database final : public ConnectionInternal {
 public:
  vrell_io::object_store::ObjectStore object_store;
  std::optional<std::string> query_string;  ///< a URL location's remaining query
  std::string uri;                          ///< the base of the table locations
  vrell_io::client::Path base_path;
  utils::WrapperPtr store_wrapper;
  std::optional<std::chrono::nanoseconds> read_consistency_interval;

  /// A plain path: the folder is created with its parents when missing. Errors: `Vrell` for the
  /// store; CreateDir.
  [[nodiscard]] static Result<std::shared_ptr<Database>> open_path(
      std::string path, std::optional<std::chrono::nanoseconds> interval);
  /// A URL location (its "engine" and "mirroredStore" parameters taken out).
  [[nodiscard]] static Result<std::shared_ptr<Database>> open_url(const ConnectBuilder& request);

  /// uri / "<name>.vrell", then "?" and the query string when there is one. Errors:
  /// InvalidTableName.
  [[nodiscard]] Result<std::string> table_uri(std::string_view name) const;

  /// "NativeDatabase(uri=<uri>, read_consistency_interval=<None|5s>)".
  std::string display() const override;
  std::string debug() const override;
  [[nodiscard]] Result<std::vector<std::string>> table_names(
      const TableNamesBuilder& request) const override;
  [[nodiscard]] Result<table::Table> do_create_table(const CreateTableBuilder& request,
                                                     arrow::RecordBatchReader data) const override;
  [[nodiscard]] Result<table::Table> do_open_table(const OpenTableBuilder& request) const override;
  /// Removes <name>.vrell. Errors: InvalidTableName (checked first, nothing touched);
  /// TableNotFound; the store's.
  [[nodiscard]] Result<void> drop_table(const std::string& name) const override;
  [[nodiscard]] Result<void> drop_db() const override;
};

}  // namespace vrelldb::connection
