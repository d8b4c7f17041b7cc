/*
 * Owns one prepared SQLite statement and wraps binding, stepping and resetting it, turning result
 * codes into Result values. The usual path is to bind parameters, then call step() for rows or
 * execute() to run to the end, and then reset and bind again. Errors are read from the connection
 * straight after the failing call, before another call can replace them.
 */
#include "platform/sqlite/statement.hpp"

#include <sqlite3.h>

#include <limits>

#include "platform/sqlite/internal.hpp"

namespace platform::sqlite {

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) { load_names(); }

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// The source is left with a null statement, so its destructor finalizes nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      names_(std::move(other.names_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, self-assignment would finalize the statement and then keep the dangling
  // pointer.
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    names_ = std::move(other.names_);
  }
  return *this;
}

void Statement::load_names() {
  int count = sqlite3_column_count(stmt_);
  names_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names_.emplace_back(name == nullptr ? "" : name);
  }
}

Result<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  // Parameter indexes start at 1, so 0 or 3 in a statement with two parameters ends here, with a
  // fixed message instead of the connection's.
  if (rc == SQLITE_RANGE) {
    return std::unexpected(Error::database(rc, "bind index out of range"));
  }
  return std::unexpected(internal::last_error(db_));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

std::string_view Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text == nullptr ? std::string_view() : std::string_view(text);
}

Result<void> Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's buffer may go
  // away at once.
  return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
}

Result<void> Statement::bind_borrowed(int index, std::string_view text) {
  // SQLITE_STATIC makes no copy: the text must stay alive and unchanged until the parameter is
  // rebound or cleared, or the statement is finalized.
  return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC,
                                   SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  return check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(internal::last_error(db_));
}

// Rows are stepped over and dropped, so a statement that returns some still runs to completion.
// The count is meaningful for INSERT, UPDATE and DELETE, the statements SQLite counts.
Result<std::uint64_t> Statement::execute() {
  for (;;) {
    auto has_row = step();
    if (!has_row) {
      // step() has already captured the error, so resetting here loses nothing and leaves the
      // statement ready for another run.
      reset();
      return std::unexpected(std::move(has_row).error());
    }
    if (!*has_row) break;
  }
  auto changes = static_cast<std::uint64_t>(sqlite3_changes64(db_));
  reset();
  return changes;
}

// Bindings survive a reset. The return code is ignored because it only repeats the failure of the
// last step.
void Statement::reset() { sqlite3_reset(stmt_); }

// Also sets every parameter back to NULL, which ends SQLite's use of text passed to bind_borrowed.
void Statement::clear() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

}  // namespace platform::sqlite
