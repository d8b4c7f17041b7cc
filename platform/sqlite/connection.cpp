#include "platform/sqlite/connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/sqlite/internal.hpp"

namespace platform::sqlite {
namespace {

// True when `tail` (the text after the first statement) holds another statement.
bool holds_statement(sqlite3* db, const char* tail, const char* end) {
  if (tail == nullptr || tail >= end) return false;
  sqlite3_stmt* next = nullptr;
  // SQLite compiles a tail of spaces or comments to a null statement without an error. A tail that
  // does not compile counts as a further statement, so `SELECT 1; -- done` passes and `SELECT 1;
  // SELEC` does not.
  int rc = sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), 0, &next, nullptr);
  bool found = rc != SQLITE_OK || next != nullptr;
  sqlite3_finalize(next);
  return found;
}

// Changing the journal mode needs the file to itself. When another connection opens or changes
// it at the same moment (two processes creating the same database), SQLite reports it busy
// without waiting, since waiting on a lock while holding one could deadlock: try again until
// the busy time-out has passed, as a statement would wait.
Result<void> set_journal_mode(Connection& connection, const char* pragma,
                              std::chrono::milliseconds busy_timeout) {
  const auto deadline = std::chrono::steady_clock::now() + busy_timeout;
  for (;;) {
    auto set = connection.execute_script(pragma);
    if (set || (set.error().sqlite_code() & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      return set;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Result<ConnectOptions> ConnectOptions::from_url(std::string_view url) {
  constexpr std::string_view kScheme = "sqlite:";
  if (!url.starts_with(kScheme)) {
    return std::unexpected(
        Error::configuration(fmt::format("not a SQLite connection URL: \"{}\"", url)));
  }
  std::string_view path = url.substr(kScheme.size());
  if (path.starts_with("//")) path.remove_prefix(2);
  if (path.empty()) {
    return std::unexpected(
        Error::configuration(fmt::format("connection URL names no database file: \"{}\"", url)));
  }
  ConnectOptions options;
  options.path = std::string(path);
  return options;
}

Result<Connection> Connection::open(const ConnectOptions& options) {
  if (options.path.empty()) {
    return std::unexpected(Error::configuration("no database file given"));
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(options.path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. It carries the error details and
    // still has to be closed, so the error is read first.
    Error error = db != nullptr ? internal::last_error(db)
                                : Error::database(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // From here on the handle has an owner, so the early returns below close it.
  Connection connection(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  if (options.journal_mode) {
    const char* pragma = *options.journal_mode == JournalMode::kWal ? "PRAGMA journal_mode = WAL"
                                                                     : "PRAGMA journal_mode = DELETE";
    if (auto set = set_journal_mode(connection, pragma, options.busy_timeout); !set) {
      return std::unexpected(std::move(set).error());
    }
  }
  // SQLite keeps this setting per connection and not in the file, so it is set on every open, in
  // either direction.
  const char* keys = options.foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF";
  if (auto set = connection.execute_script(keys); !set) {
    return std::unexpected(std::move(set).error());
  }
  return connection;
}

Connection::~Connection() {
  // Unlike sqlite3_close, the v2 call accepts statements that are still alive and frees the handle
  // after the last of them.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test, self-assignment would close the handle and then keep the dangling pointer.
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Result<void> Connection::close() && {
  // Clears the member first, so the destructor does not close the handle a second time. Closing an
  // already moved-from connection succeeds.
  sqlite3* db = std::exchange(db_, nullptr);
  if (db == nullptr) return {};
  if (sqlite3_close(db) == SQLITE_OK) return {};
  Error error = internal::last_error(db);
  sqlite3_close_v2(db);  // closes once the remaining statements are finalised
  return std::unexpected(std::move(error));
}

Result<void> Connection::execute_script(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  std::string text(sql);
  char* message = nullptr;
  // Stops at the first statement that fails. Earlier ones keep their effect unless the script
  // opened a transaction around them.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is allocated by SQLite, so it is copied before being freed; there may be none,
  // hence the general text for the code.
  std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(Error::database(sqlite3_extended_errcode(db_), std::move(detail)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(internal::last_error(db_));
  // Empty text or a mere comment compiles without an error but yields no statement.
  if (stmt == nullptr) {
    return std::unexpected(Error::configuration("no SQL statement to prepare"));
  }
  Statement statement(db_, stmt);
  if (holds_statement(db_, tail, sql.data() + sql.size())) {
    return std::unexpected(Error::configuration("more than one SQL statement given to prepare"));
  }
  return statement;
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

int Connection::variable_limit() const {
  // A negative value leaves the limit unchanged and returns the current one.
  return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

int Connection::set_variable_limit(int limit) {
  return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, limit);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Replaces the earlier time-out; zero or less turns waiting off.
void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

bool Connection::ping() {
  // The null test comes first because in_transaction hands the pointer to SQLite. A moved-from
  // connection therefore answers false.
  if (db_ == nullptr || in_transaction()) return false;
  return sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace platform::sqlite
