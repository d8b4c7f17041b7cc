#pragma once
// One SQLite connection and the settings it is opened with.
//
// Thread-safety: a connection is opened in SQLite's multi-thread mode: it and its statements may
// be used from any thread, but from one thread at a time (the pool hands each out exclusively).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sqlite/error.hpp"
#include "platform/sqlite/statement.hpp"

struct sqlite3;

namespace platform::sqlite {

enum class JournalMode { kDelete, kWal };

struct ConnectOptions {
  /// The database file's path, used as it stands (no URI or percent decoding).
  std::string path;
  /// Create the file when it does not exist; otherwise opening a missing file fails.
  bool create_if_missing = false;
  /// How long a statement waits for a lock held by another connection.
  std::chrono::milliseconds busy_timeout{5000};
  /// Journal mode to set on open; nullopt keeps the mode recorded in the file.
  std::optional<JournalMode> journal_mode;
  bool foreign_keys = true;

  /// Options for "sqlite://<path>" or "sqlite:<path>"; the other fields keep their defaults.
  /// Errors: kConfiguration for another scheme or an empty path.
  [[nodiscard]] static Result<ConnectOptions> from_url(std::string_view url);
};

class Connection {
 public:
  /// Opens a connection with `options`. Errors: SQLite's (cannot open, not a database, ...).
  [[nodiscard]] static Result<Connection> open(const ConnectOptions& options);

  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Closes the connection, reporting SQLite's error when it cannot close (for instance while a
  /// statement of it is still alive; the connection then closes once that statement is gone).
  [[nodiscard]] Result<void> close() &&;

  /// Runs one or more statements without parameters (schema scripts, BEGIN, COMMIT).
  [[nodiscard]] Result<void> execute_script(std::string_view sql);

  /// Prepares exactly one statement. Errors: SQLite's for bad SQL; kConfiguration when `sql`
  /// holds no statement or more than one.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);

  /// Prepares `sql`, binds `args` to its parameters in order and runs it; returns the number of
  /// rows changed.
  template <typename... Args>
  [[nodiscard]] Result<std::uint64_t> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(std::move(statement).error());
    if (auto bound = statement->bind_all(args...); !bound) {
      return std::unexpected(std::move(bound).error());
    }
    return statement->execute();
  }

  /// True while a transaction is open on this connection.
  bool in_transaction() const;
  /// The most bound parameters one statement may carry on this connection.
  int variable_limit() const;
  /// Lowers (or raises, up to the compiled maximum) the parameter limit; returns the old one.
  int set_variable_limit(int limit);
  std::int64_t last_insert_rowid() const;
  /// How long a statement waits from now on for a lock held by another connection.
  void set_busy_timeout(std::chrono::milliseconds timeout);

  /// A cheap check that the connection still answers and holds no open transaction.
  bool ping();

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
};

}  // namespace platform::sqlite
