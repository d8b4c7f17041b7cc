#pragma once
// Package-private helpers of the SQLite layer.

#include <sqlite3.h>

#include "platform/sqlite/error.hpp"

namespace platform::sqlite::internal {

/// The connection's last error, with SQLite's extended code and message.
inline Error last_error(sqlite3* db) {
  return Error::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

}  // namespace platform::sqlite::internal
