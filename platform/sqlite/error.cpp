/*
 * Builds the errors of the SQLite layer, one factory for each kind of failure. Only database
 * carries an SQLite result code; the others pass 0, which is SQLITE_OK, so callers should tell
 * them apart by kind.
 */
#include "platform/sqlite/error.hpp"

#include <fmt/format.h>

namespace platform::sqlite {

// The code may be an extended one, so mask it with 0xff before comparing it with a primary code.
Error Error::database(int code, std::string message) {
  return Error(ErrorKind::kDatabase, code, std::move(message));
}

Error Error::row_not_found() {
  return Error(ErrorKind::kRowNotFound, 0, "no row returned by a query that expected one");
}

Error Error::column_not_found(std::string_view column) {
  return Error(ErrorKind::kColumnNotFound, 0, fmt::format("no column named \"{}\"", column));
}

Error Error::column_decode(std::string_view column, std::string_view detail) {
  return Error(ErrorKind::kColumnDecode, 0,
               fmt::format("cannot decode column \"{}\": {}", column, detail));
}

Error Error::pool_timed_out() {
  return Error(ErrorKind::kPoolTimedOut, 0,
               "pool timed out while waiting for an open connection");
}

Error Error::configuration(std::string message) {
  return Error(ErrorKind::kConfiguration, 0, std::move(message));
}

Error Error::migrate(std::string message) {
  return Error(ErrorKind::kMigrate, 0, std::move(message));
}

}  // namespace platform::sqlite
