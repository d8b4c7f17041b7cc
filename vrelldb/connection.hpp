#pragma once
// `vrelldb::connection`: the application's entry to the vector database. `connect(location)`
// makes a request; `execute()` opens a Connection to a database folder (a plain path, or a URL
// of an object store), in which each table is an engine dataset in the sub-folder <name>.vrell.
// Through it tables are listed, created, opened and dropped. Nothing is opened or locked between
// operations: each reads the folder or the dataset anew.
//
// Locations of the scheme "db://" are the hosted service's (vrelldb/remote/db.hpp): they need
// `region` and `api_key`. A URL location's query parameter "mirroredStore" names an existing
// folder that receives a copy of everything the tables write (vrelldb/io/object_store.hpp).
//
// Typical use:
//   auto db = vrelldb::connection::connect("/data/zorv").execute();
//   auto table = db->open_table("vectordb").execute();
//   if (!table) table = db->create_empty_table("vectordb", schema).execute();
//
// Thread-safety: a connection and its copies may be used from any number of threads.

#include <arrow/type.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vrell/dataset.hpp"
#include "vrell/dataset/write_params.hpp"
#include "vrelldb/arrow.hpp"
#include "vrelldb/error.hpp"
#include "vrelldb/table.hpp"
#include "vrelldb/utils.hpp"

namespace vrelldb::connection {

class ConnectionInternal;
using ConnectionPtr = std::shared_ptr<const ConnectionInternal>;

struct AwsCredentials {
  std::string key_id;
  std::string secret_key;
  std::optional<std::string> token;
};

struct TableNamesBuilder {
  ConnectionPtr parent{};
  std::optional<std::string> start_after{};
  std::optional<std::uint32_t> limit{};
  [[nodiscard]] Result<std::vector<std::string>> execute() const;
};

struct OpenTableBuilder {
  ConnectionPtr parent{};
  std::string name{};
  std::optional<vrell::dataset::ReadParams> read_params{};
  [[nodiscard]] Result<table::Table> execute() const;
};

struct CreateTableMode {
  enum class Kind : std::uint8_t { Create, ExistOk, Overwrite };
  Kind kind = Kind::Create;
  /// ExistOk: may change the request that opens the existing table.
  std::function<OpenTableBuilder(OpenTableBuilder)> exist_ok{};
  static CreateTableMode create() { return {}; }
  static CreateTableMode exist_ok_with(std::function<OpenTableBuilder(OpenTableBuilder)> f = {}) {
    return {Kind::ExistOk, std::move(f)};
  }
  static CreateTableMode overwrite() { return {Kind::Overwrite, {}}; }
};

struct CreateTableBuilder {
  ConnectionPtr parent{};
  std::string name{};
  arrow::RecordBatchReader data{};  ///< null for an empty table or once taken out
  CreateTableMode mode{};
  table::WriteOptions write_options{};
  std::shared_ptr<::arrow::Schema> schema{};  ///< an empty table's

  CreateTableBuilder&& with_mode(CreateTableMode m) && {
    mode = std::move(m);
    return std::move(*this);
  }
  [[nodiscard]] Result<table::Table> execute() &&;
};

class ConnectionInternal : public std::enable_shared_from_this<ConnectionInternal> {
 public:
  virtual ~ConnectionInternal() = default;
  virtual std::string debug() const = 0;
  virtual std::string display() const = 0;
  [[nodiscard]] virtual Result<std::vector<std::string>> table_names(
      const TableNamesBuilder& request) const = 0;
  [[nodiscard]] virtual Result<table::Table> do_create_table(
      const CreateTableBuilder& request, arrow::RecordBatchReader data) const = 0;
  [[nodiscard]] virtual Result<table::Table> do_open_table(
      const OpenTableBuilder& request) const = 0;
  [[nodiscard]] virtual Result<void> drop_table(const std::string& name) const = 0;
  [[nodiscard]] virtual Result<void> drop_db() const = 0;
  /// A reader with no batches and the request's schema, through do_create_table.
  [[nodiscard]] virtual Result<table::Table> do_create_empty_table(
      const CreateTableBuilder& request) const;
};

class Connection {
 public:
  Connection(std::string uri, ConnectionPtr internal)
      : uri_(std::move(uri)), internal_(std::move(internal)) {}
  const std::string& uri() const { return uri_; }
  const ConnectionPtr& internal() const { return internal_; }

  TableNamesBuilder table_names() const { return {internal_}; }
  CreateTableBuilder create_table(std::string name, arrow::RecordBatchReader data) const {
    return {internal_, std::move(name), std::move(data)};
  }
  CreateTableBuilder create_empty_table(std::string name,
                                        std::shared_ptr<::arrow::Schema> s) const {
    return {internal_, std::move(name), nullptr, {}, {}, std::move(s)};
  }
  OpenTableBuilder open_table(std::string name) const { return {internal_, std::move(name)}; }
  [[nodiscard]] Result<void> drop_table(const std::string& name) const {
    return internal_->drop_table(name);
  }
  [[nodiscard]] Result<void> drop_db() const { return internal_->drop_db(); }

 private:
  std::string uri_;
  ConnectionPtr internal_;
};

struct ConnectBuilder {
  std::string uri;
  std::optional<std::string> api_key;
  std::optional<std::string> region;
  std::optional<std::string> host_override;
  std::optional<AwsCredentials> aws_creds;
  std::optional<std::chrono::nanoseconds> read_consistency_interval;

  ConnectBuilder&& read_consistency(std::chrono::nanoseconds interval) && {
    read_consistency_interval = interval;
    return std::move(*this);
  }
  ConnectBuilder&& aws_credentials(AwsCredentials creds, std::optional<std::string> r = {}) && {
    aws_creds = std::move(creds);
    region = std::move(r);
    return std::move(*this);
  }
  /// Errors: CreateDir; `Vrell`; ObjectStore for a mirror folder that is missing or unusable;
  /// those of execute_remote for a "db://" location.
  [[nodiscard]] Result<Connection> execute() const;
  /// A connection to the hosted service. Errors: InvalidInput "A region is required when
  /// connecting to VrellDb Cloud" (checked first), "An api_key is required when connecting to
  /// VrellDb Cloud"; the client's (RestfulVrellDbClient::try_new).
  [[nodiscard]] Result<Connection> execute_remote() const;
};

/// A request for `uri` with every option absent.
inline ConnectBuilder connect(std::string uri) {
  ConnectBuilder request;
  request.uri = std::move(uri);
  return request;
}

}  // namespace vrelldb::connection
