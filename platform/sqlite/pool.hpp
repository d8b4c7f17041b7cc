#pragma once
// A pool of SQLite connections to one database file.
//
// Connections are opened on demand, up to max_connections; none are opened ahead of demand.
// Callers that find no free connection wait in arrival order (first come, first served) for at
// most acquire_timeout. An idle connection is closed after idle_timeout, and any connection once
// it is older than max_lifetime (when it is next returned or found idle). With
// test_before_acquire, an idle connection is checked (it answers, holds no open transaction)
// before it is handed out; one that fails is closed and replaced.
//
// Pool is a cheap, copyable handle: every copy refers to the same connections, which are closed
// when the last handle and the last handed-out connection are gone.
//
// Thread-safety: every member may be called from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {

struct PoolOptions {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  /// nullopt: idle connections stay open.
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::seconds(600);
  /// nullopt: connections live as long as the pool.
  std::optional<std::chrono::milliseconds> max_lifetime = std::chrono::seconds(1800);
  bool test_before_acquire = true;
};

struct PoolStats {
  std::size_t open = 0;     // connections open, idle or handed out
  std::size_t idle = 0;     // open connections waiting in the pool
  std::size_t waiting = 0;  // callers waiting in acquire()
};

namespace internal {
struct PoolState;
}

/// A connection handed out by the pool; it goes back to the pool when this object dies.
class PooledConnection {
 public:
  ~PooledConnection();
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  Connection& operator*() { return *connection_; }
  Connection* operator->() { return &*connection_; }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<internal::PoolState> state, Connection connection,
                   std::chrono::steady_clock::time_point created)
      : state_(std::move(state)), connection_(std::move(connection)), created_(created) {}

  std::shared_ptr<internal::PoolState> state_;
  std::optional<Connection> connection_;
  std::chrono::steady_clock::time_point created_;
};

class Pool {
 public:
  /// Creates a pool that opens its connections with `connect`, and opens one connection through
  /// it (returned to the pool at once), so that a bad database fails here.
  /// Errors: the first connection's.
  [[nodiscard]] static Result<Pool> connect(ConnectOptions connect, PoolOptions options = {});

  /// Hands out a free connection, opening one if fewer than max_connections are open, else waits
  /// in arrival order. Errors: kPoolTimedOut after acquire_timeout; SQLite's when a new
  /// connection cannot be opened.
  [[nodiscard]] Result<PooledConnection> acquire() const;

  PoolStats stats() const;
  const PoolOptions& options() const;
  const ConnectOptions& connect_options() const;

 private:
  explicit Pool(std::shared_ptr<internal::PoolState> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::PoolState> state_;
};

}  // namespace platform::sqlite
