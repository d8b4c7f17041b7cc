/*
 * Turns filled-in requests into calls on the shared connection internals, and picks by the
 * location's form which kind of connection to open.
 */
#include "vrelldb/connection.hpp"

#include "vrell_io/url.hpp"
#include "vrelldb/database.hpp"

namespace vrelldb::connection {

Result<std::vector<std::string>> TableNamesBuilder::execute() const {
  return parent->table_names(*this);
}

Result<table::Table> OpenTableBuilder::execute() const { return parent->do_open_table(*this); }

Result<table::Table> CreateTableBuilder::execute() && {
  if (!data) return parent->do_create_empty_table(*this);
  // Taken out first, so the request passed beside the reader no longer holds it.
  auto reader = std::move(data);
  return parent->do_create_table(*this, std::move(reader));
}

Result<table::Table> ConnectionInternal::do_create_empty_table(
    const CreateTableBuilder& request) const {
  if (!request.schema) {
    return std::unexpected(Error::invalid_input("an empty table needs a schema"));
  }
  return do_create_table(request, arrow::reader_of(request.schema, {}));
}

Result<Connection> ConnectBuilder::execute() const {
  // Only the scheme makes a location remote: "dbdata" is a folder like any other.
  if (uri.starts_with("db://")) return execute_remote();
  std::shared_ptr<Database> db;
  // This test is also open_url's precondition, since it dereferences its own parse result
  // unchecked. A location that is no URL is taken as a folder path.
  if (vrell_io::url::parse(uri)) {
    ZORV_ASSIGN_OR_RETURN(db, Database::open_url(*this));
  } else {
    ZORV_ASSIGN_OR_RETURN(db, Database::open_path(uri, read_consistency_interval));
  }
  return Connection(uri, std::move(db));
}

}  // namespace vrelldb::connection
