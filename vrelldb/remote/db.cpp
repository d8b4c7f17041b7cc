/*
 * Serves a database connection over the REST client. ConnectBuilder::execute_remote checks the
 * settings, builds the client and wraps it in a RemoteDatabase. Listing and creating tables follow
 * one path from there: build the request, send it, pass the reply to check_response, and only then
 * use the result. Listing decodes a JSON body, while creation first encodes all its data into one
 * memory buffer and ends with a RemoteTable that holds a copy of the client.
 */
#include "vrelldb/remote/db.hpp"

#include <arrow/io/memory.h>
#include <arrow/ipc/writer.h>

#include <nlohmann/json.hpp>

#include "platform/result/try.hpp"
#include "vrell_io/url_encode.hpp"
#include "vrelldb/remote/table.hpp"
#include "vrelldb/utils.hpp"

namespace vrelldb::remote::db {

namespace {

using Json = nlohmann::json;

// Returns the bare unexpected value, which converts to a Result of whatever type the calling
// method declares.
std::unexpected<Error> not_yet() {
  return std::unexpected(Error::not_supported("not yet implemented"));
}

/// Counts the top-level "tables" keys while parsing, so a repeated key is seen (the parser
/// itself keeps the last).
Result<Json> parse_counting_tables(std::string_view body, int& tables_keys) {
  const Json::parser_callback_t count = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Keys of the outermost object are reported at depth 1. In {"tables": [], "x": {"tables": []}}
    // the inner key comes at depth 2 and is not counted.
    if (event == Json::parse_event_t::key && depth == 1 && parsed == "tables") ++tables_keys;
    // True keeps the parsed element; false would make the parser discard it.
    return true;
  };
  try {
    // The parser throws on malformed text, an empty body included; the catch turns that into an
    // Http error so that no exception leaves this function.
    return Json::parse(body.begin(), body.end(), count);
  } catch (const Json::exception& e) {
    return std::unexpected(Error::http(e.what()));
  }
}

}  // namespace

Result<ListTablesResponse> ListTablesResponse::decode(std::string_view body) {
  int tables_keys = 0;
  ZORV_ASSIGN_OR_RETURN(Json parsed, parse_counting_tables(body, tables_keys));
  // Must come before the lookup of "tables", which makes sense only on an object. A body of []
  // fails here with "invalid type: array, expected struct ListTablesResponse".
  if (!parsed.is_object()) {
    return std::unexpected(Error::http("invalid type: " + std::string(parsed.type_name()) +
                                       ", expected struct ListTablesResponse"));
  }
  // The parsed object holds just one "tables" entry even when the text had two, so the count taken
  // while parsing is the only trace of the repetition.
  if (tables_keys > 1) return std::unexpected(Error::http("duplicate field `tables`"));
  const auto it = parsed.find("tables");
  if (it == parsed.end()) return std::unexpected(Error::http("missing field `tables`"));
  if (!it->is_array()) {
    return std::unexpected(
        Error::http("invalid type: " + std::string(it->type_name()) + ", expected a sequence"));
  }
  ListTablesResponse out;
  // One element that is not a string fails the whole listing, so no partial list is returned. An
  // empty array gives an empty list.
  for (const auto& name : *it) {
    if (!name.is_string()) {
      return std::unexpected(
          Error::http("invalid type: " + std::string(name.type_name()) + ", expected a string"));
    }
    out.tables.push_back(name.get<std::string>());
  }
  return out;
}

// Drains the reader and keeps the encoded result in memory as a whole. With no batches the outcome
// still carries the schema, which is how a table can be created from a schema alone.
Result<std::shared_ptr<::arrow::Buffer>> encode_ipc_file(const arrow::RecordBatchReader& data) {
  auto sink = ::arrow::io::BufferOutputStream::Create();
  if (!sink.ok()) return std::unexpected(Error::from_arrow(sink.status()));
  auto writer = ::arrow::ipc::MakeFileWriter(*sink, data->schema());
  if (!writer.ok()) return std::unexpected(Error::from_arrow(writer.status()));
  while (true) {
    std::shared_ptr<::arrow::RecordBatch> batch;
    if (auto read = data->ReadNext(&batch); !read.ok()) {
      return std::unexpected(Error::from_arrow(std::move(read)));
    }
    // A null batch is the reader's end mark, not an error.
    if (!batch) break;
    if (auto written = (*writer)->WriteRecordBatch(*batch); !written.ok()) {
      return std::unexpected(Error::from_arrow(std::move(written)));
    }
  }
  // Close writes the footer, without which the IPC file cannot be read, so it has to precede
  // Finish, which ends the stream and hands over the buffer.
  if (auto closed = (*writer)->Close(); !closed.ok()) {
    return std::unexpected(Error::from_arrow(std::move(closed)));
  }
  auto buffer = (*sink)->Finish();
  if (!buffer.ok()) return std::unexpected(Error::from_arrow(buffer.status()));
  return *std::move(buffer);
}

std::string RemoteDatabase::display() const {
  return "RemoteDatabase(host=" + client_.host_shown() + ")";
}

std::string RemoteDatabase::debug() const {
  return "RemoteDatabase { client: " + client_.debug() + " }";
}

Result<std::vector<std::string>> RemoteDatabase::table_names(
    const connection::TableNamesBuilder& request) const {
  // A limit of 10 with start_after "abc" gives "limit=10&page_token=abc"; start_after alone gives
  // "page_token=abc" without a leading '&'. One call fetches one page, and going on is left to the
  // caller, who passes the last name again as start_after.
  std::string query;
  if (request.limit) query = "limit=" + std::to_string(*request.limit);
  if (request.start_after) {
    if (!query.empty()) query += '&';
    query += "page_token=" + vrell_io::url::form_encode(*request.start_after);
  }
  ZORV_ASSIGN_OR_RETURN(auto reply, client_.get("/v1/table/", query));
  // Comes before decoding because the body of a refusal is an error text and not a listing.
  ZORV_TRY(client::RestfulVrellDbClient::check_response(reply));
  ZORV_ASSIGN_OR_RETURN(auto listed, ListTablesResponse::decode(reply.body.value_or("")));
  return std::move(listed.tables);
}

Result<vrelldb::table::Table> RemoteDatabase::do_create_table(
    const connection::CreateTableBuilder& request, arrow::RecordBatchReader data) const {
  // The name goes into the request path without encoding, so it must pass validation first.
  ZORV_TRY(utils::validate_table_name(request.name));
  if (!data) return std::unexpected(Error::invalid_input("a table needs data or a schema"));
  // Encoding finishes before anything is sent, so a reader that fails midway leaves the service
  // untouched. `body` also owns the bytes that post reads through a view, and so must live until
  // that call returns.
  ZORV_ASSIGN_OR_RETURN(auto body, encode_ipc_file(data));
  ZORV_ASSIGN_OR_RETURN(
      auto reply, client_.post("/v1/table/" + request.name + "/create", std::string_view(*body),
                               client::kArrowContentType));
  // The reply is checked as every other one is: a refused create is not a created table.
  ZORV_TRY(client::RestfulVrellDbClient::check_response(reply));
  return vrelldb::table::Table(std::make_shared<remote::table::RemoteTable>(client_, request.name));
}

Result<vrelldb::table::Table> RemoteDatabase::do_open_table(
    const connection::OpenTableBuilder&) const {
  return not_yet();
}

Result<void> RemoteDatabase::drop_table(const std::string&) const { return not_yet(); }

Result<void> RemoteDatabase::drop_db() const { return not_yet(); }

}  // namespace vrelldb::remote::db

namespace vrelldb::connection {

// Settings are checked in a fixed order: with both missing, the region is the one reported. No
// request is sent here, so a key that the service refuses shows up only with the first operation.
Result<Connection> ConnectBuilder::execute_remote() const {
  if (!region) {
    return std::unexpected(
        Error::invalid_input("A region is required when connecting to VrellDb Cloud"));
  }
  if (!api_key) {
    return std::unexpected(
        Error::invalid_input("An api_key is required when connecting to VrellDb Cloud"));
  }
  // The key and region may be dereferenced only because of the two checks above. The domain suffix
  // is left at its default.
  ZORV_ASSIGN_OR_RETURN(auto client, remote::client::RestfulVrellDbClient::try_new(
                                         uri, *api_key, *region, host_override));
  return Connection(uri, std::make_shared<remote::db::RemoteDatabase>(std::move(client)));
}

}  // namespace vrelldb::connection
