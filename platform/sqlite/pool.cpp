/*
 * Shares a bounded set of connections between threads through one PoolState, which the Pool copies
 * and the handed-out connections own jointly. acquire() queues a ticket, waits until it is at the
 * head and a connection or slot is free, then reuses the most recently returned connection or
 * opens a new one. Destroying a PooledConnection puts it back or closes it and wakes the waiters.
 * A background thread closes idle connections as they expire; opening, pinging and expiry closes
 * happen outside the mutex.
 */
#include "platform/sqlite/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::sqlite {

using Clock = std::chrono::steady_clock;

namespace internal {

// `created` travels with the connection through each handout, so max_lifetime counts from its
// opening, while idle_since starts afresh at each return.
struct IdleConnection {
  Connection connection;
  Clock::time_point created;
  Clock::time_point idle_since;
};

struct PoolState {
  PoolState(ConnectOptions connect, PoolOptions options)
      : connect(std::move(connect)), options(options) {
    // The thread starts in the constructor body, when every member it uses has been initialized.
    reaper = std::thread([this] { reap_loop(); });
  }

  ~PoolState() {
    {
      // Setting the flag under the mutex keeps the reaper from missing the wake-up between testing
      // `stopping` and starting to wait.
      std::lock_guard lock(mutex);
      stopping = true;
    }
    reaper_wake.notify_all();
    reaper.join();
  }

  bool expired(Clock::time_point created, Clock::time_point now) const {
    return options.max_lifetime && now - created >= *options.max_lifetime;
  }

  bool idle_expired(const IdleConnection& idle, Clock::time_point now) const {
    return expired(idle.created, now) ||
           (options.idle_timeout && now - idle.idle_since >= *options.idle_timeout);
  }

  // When the next idle connection expires, or nullopt when none will.
  std::optional<Clock::time_point> next_expiry() const {
    std::optional<Clock::time_point> next;
    for (const IdleConnection& idle : idle_connections) {
      // The earliest limit wins. With the default options, a connection opened at 0 s and returned
      // at 1500 s gives 1800 s (lifetime) and 2100 s (idle), so 1800 s is kept.
      auto consider = [&](Clock::time_point at) { if (!next || at < *next) next = at; };
      if (options.max_lifetime) consider(idle.created + *options.max_lifetime);
      if (options.idle_timeout) consider(idle.idle_since + *options.idle_timeout);
    }
    return next;
  }

  // Removes expired idle connections; the caller closes them outside the lock.
  std::vector<Connection> take_expired(Clock::time_point now) {
    std::vector<Connection> expired_connections;
    for (auto it = idle_connections.begin(); it != idle_connections.end();) {
      if (idle_expired(*it, now)) {
        expired_connections.push_back(std::move(it->connection));
        it = idle_connections.erase(it);
        --open;
      } else {
        ++it;
      }
    }
    return expired_connections;
  }

  void reap_loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Each wake-up, even a spurious one, just recomputes the expiry; a time already past makes
      // the wait return at once.
      if (auto next = next_expiry()) {
        reaper_wake.wait_until(lock, *next);
      } else {
        reaper_wake.wait(lock);
      }
      if (stopping) break;
      std::vector<Connection> closing = take_expired(Clock::now());
      if (!closing.empty()) {
        turn_changed.notify_all();  // slots were freed
        lock.unlock();
        closing.clear();
        lock.lock();
      }
    }
  }

  // The ticket must still be queued. Everyone is notified because only the new head can proceed,
  // and waking a single waiter might pick another.
  void remove_waiter(std::uint64_t ticket) {
    waiters.erase(std::find(waiters.begin(), waiters.end(), ticket));
    turn_changed.notify_all();
  }

  const ConnectOptions connect;
  const PoolOptions options;

  // Guards the idle list, the queue, next_ticket, open and stopping; the two const option members
  // are read without it.
  mutable std::mutex mutex;
  std::condition_variable turn_changed;  // a connection came back, a slot or the head changed
  std::condition_variable reaper_wake;
  std::deque<IdleConnection> idle_connections;  // most recently returned at the back
  std::deque<std::uint64_t> waiters;            // tickets in arrival order
  std::uint64_t next_ticket = 0;
  // Counts idle and handed-out connections as well as slots reserved for one still being opened.
  std::size_t open = 0;
  bool stopping = false;
  std::thread reaper;
};

}  // namespace internal

PooledConnection::~PooledConnection() {
  // Moving leaves state_ null, which marks an object with nothing to give back.
  if (!state_) return;
  internal::PoolState& state = *state_;
  Clock::time_point now = Clock::now();
  // Declared outside the locked block so that the connection is closed after the mutex is
  // released.
  std::optional<Connection> closing;
  {
    std::lock_guard lock(state.mutex);
    if (state.expired(created_, now) || !connection_->handle()) {
      closing = std::move(connection_);
      --state.open;
    } else {
      state.idle_connections.push_back({std::move(*connection_), created_, now});
    }
  }
  state.turn_changed.notify_all();
  // The reaper may be waiting without a deadline, or for a later one than this connection's, so it
  // has to recompute.
  state.reaper_wake.notify_all();
}

Result<Pool> Pool::connect(ConnectOptions connect, PoolOptions options) {
  Pool pool(std::make_shared<internal::PoolState>(std::move(connect), options));
  auto first = pool.acquire();
  if (!first) return std::unexpected(std::move(first).error());
  return pool;
}

Result<PooledConnection> Pool::acquire() const {
  internal::PoolState& state = *state_;
  const Clock::time_point deadline = Clock::now() + state.options.acquire_timeout;
  std::unique_lock lock(state.mutex);
  const std::uint64_t ticket = state.next_ticket++;
  state.waiters.push_back(ticket);
  auto my_turn = [&] {
    return state.waiters.front() == ticket &&
           (!state.idle_connections.empty() || state.open < state.options.max_connections);
  };
  for (;;) {
    if (!state.turn_changed.wait_until(lock, deadline, my_turn)) {
      state.remove_waiter(ticket);
      return std::unexpected(Error::pool_timed_out());
    }
    if (state.idle_connections.empty()) {
      // Reserve a slot, then open outside the lock.
      ++state.open;
      // The slot is already counted, so leaving the queue now lets the next caller proceed while
      // this one opens its connection.
      state.remove_waiter(ticket);
      lock.unlock();
      Clock::time_point created = Clock::now();
      auto opened = Connection::open(state.connect);
      if (!opened) {
        lock.lock();
        // Gives the reserved slot back; otherwise each failed open would shrink the pool for good.
        --state.open;
        state.turn_changed.notify_all();
        return std::unexpected(std::move(opened).error());
      }
      return PooledConnection(state_, std::move(*opened), created);
    }
    internal::IdleConnection idle = std::move(state.idle_connections.back());
    state.idle_connections.pop_back();
    lock.unlock();
    Clock::time_point now = Clock::now();
    // The ping runs unlocked, but the ticket stays at the head, so nobody overtakes this caller
    // meanwhile.
    bool usable = !state.idle_expired(idle, now) &&
                  (!state.options.test_before_acquire || idle.connection.ping());
    if (usable) {
      lock.lock();
      state.remove_waiter(ticket);
      return PooledConnection(state_, std::move(idle.connection), idle.created);
    }
    { Connection closing = std::move(idle.connection); }
    lock.lock();
    // The freed slot makes my_turn true again, so the next round tries another idle connection or
    // opens one, even if the deadline has passed.
    --state.open;
  }
}

PoolStats Pool::stats() const {
  std::lock_guard lock(state_->mutex);
  return PoolStats{state_->open, state_->idle_connections.size(), state_->waiters.size()};
}

const PoolOptions& Pool::options() const { return state_->options; }

const ConnectOptions& Pool::connect_options() const { return state_->connect; }

}  // namespace platform::sqlite
