#pragma once
// `vrelldb::remote::db::RemoteDatabase`: a connection served by the hosted vector database
// service. It lists tables and creates them from Arrow data (sent as one Arrow IPC file); every
// other operation answers NotSupported "not yet implemented". Each reply passes the client's
// response check (200 only), creation's included.
//
// Thread-safety: shared read-only; requests may run concurrently.

#include <string>
#include <string_view>
#include <vector>

#include "vrelldb/connection.hpp"
#include "vrelldb/remote/client.hpp"

namespace vrelldb::remote::db {

/// The body of a listing reply: {"tables": ["a", "b"]}; other keys are ignored.
struct ListTablesResponse {
  std::vector<std::string> tables;

  /// Errors: Http with the decoder's text (not JSON, not an object, "tables" missing, given twice,
  /// or not an array of strings).
  [[nodiscard]] static Result<ListTablesResponse> decode(std::string_view body);
};

/// The Arrow IPC file (schema, every batch in order, footer) of all of `data`. Errors: Arrow,
/// from the reader or the encoder.
[[nodiscard]] Result<std::shared_ptr<::arrow::Buffer>> encode_ipc_file(
    const arrow::RecordBatchReader& data);

class RemoteDatabase final : public connection::ConnectionInternal {
 public:
  explicit RemoteDatabase(client::RestfulVrellDbClient client) : client_(std::move(client)) {}

  const client::RestfulVrellDbClient& client() const { return client_; }

  /// "RemoteDatabase(host=<base address>)".
  std::string display() const override;
  /// `RemoteDatabase { client: RestfulVrellDbClient { .. } }`, the key masked.
  std::string debug() const override;
  /// GET /v1/table/ with "limit" and "page_token"; the names in the service's order.
  [[nodiscard]] Result<std::vector<std::string>> table_names(
      const connection::TableNamesBuilder& request) const override;
  /// POST /v1/table/<name>/create with the data as an Arrow IPC file. The mode and the write
  /// options play no part: the service decides what an existing name means.
  [[nodiscard]] Result<vrelldb::table::Table> do_create_table(
      const connection::CreateTableBuilder& request, arrow::RecordBatchReader data) const override;
  [[nodiscard]] Result<vrelldb::table::Table> do_open_table(
      const connection::OpenTableBuilder& request) const override;
  [[nodiscard]] Result<void> drop_table(const std::string& name) const override;
  [[nodiscard]] Result<void> drop_db() const override;

 private:
  client::RestfulVrellDbClient client_;
};

}  // namespace vrelldb::remote::db
