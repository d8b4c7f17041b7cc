#pragma once
// The SQLite layer's error value: a kind, SQLite's extended result code (for database errors) and
// a message. Database errors carry SQLite's own message text unchanged ("UNIQUE constraint
// failed: chat.id", "database is locked"), so callers can show it as it stands.

#include <expected>
#include <string>
#include <string_view>

namespace platform::sqlite {

enum class ErrorKind {
  kDatabase,        // SQLite reported an error; code() holds its extended result code
  kRowNotFound,     // a query that expects one row returned none
  kColumnNotFound,  // a row has no column of the requested name
  kColumnDecode,    // a column's value does not fit the requested type
  kPoolTimedOut,    // no connection became free within the acquire time-out
  kConfiguration,   // bad connection settings (for instance a malformed URL)
  kMigrate,         // the migration bookkeeping disagrees with the embedded migrations
};

class Error {
 public:
  /// An error reported by SQLite with its extended result code.
  static Error database(int code, std::string message);
  static Error row_not_found();
  static Error column_not_found(std::string_view column);
  static Error column_decode(std::string_view column, std::string_view detail);
  static Error pool_timed_out();
  static Error configuration(std::string message);
  static Error migrate(std::string message);

  ErrorKind kind() const { return kind_; }
  /// SQLite's extended result code for kDatabase errors, 0 otherwise.
  int sqlite_code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  Error(ErrorKind kind, int code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  ErrorKind kind_;
  int code_;
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace platform::sqlite
