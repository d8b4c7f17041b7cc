/*
 * Exercises the pool through its public calls: connect, acquire and the counters from stats(). A
 * PooledConnection goes back to the pool when it is destroyed, so the tests use inner blocks, or
 * an optional they reset, to choose that moment. Tests about reuse mark a connection with a
 * temporary table and look for the mark after the next acquire. Limits, queueing and expiry are
 * provoked with small maximums and timeouts of milliseconds, and with threads where callers must
 * compete.
 */
#include "platform/sqlite/pool.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sqlite/tests/database_fixture.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::sqlite {
namespace {

using namespace std::chrono_literals;

class PoolTest : public ::testing::Test {
 protected:
  ConnectOptions connect_options() const {
    return options_for(dir_, /*create=*/true, "pool.db");
  }

  Pool make_pool(PoolOptions options) {
    auto pool = Pool::connect(connect_options(), options);
    // EXPECT rather than ASSERT, because ASSERT macros return void and this function has to return
    // a Pool.
    EXPECT_TRUE(pool.has_value()) << pool.error().message();
    return std::move(*pool);
  }

  // Waits (up to 5 s) until `done` holds.
  template <typename Predicate>
  static bool eventually(Predicate done) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is tested before the clock, so one that already holds returns at once. The
    // deadline turns a condition that never comes true into a failed test instead of a hang.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Temporary tables belong to one connection: a marker tells connections apart even when a
  // new one happens to reuse a closed one's address.
  static void mark(Connection& connection) {
    ASSERT_OK(connection.execute_script("CREATE TEMP TABLE marker (x INTEGER)"));
  }
  // sqlite_temp_master lists only the asking connection's temporary objects. A failed read counts
  // as unmarked.
  static bool marked(Connection& connection) {
    auto statement = connection.prepare(
        "SELECT count(*) AS n FROM sqlite_temp_master WHERE name = 'marker'");
    auto n = statement->fetch_one([](const Row& row) { return row.get<std::int64_t>("n"); });
    return n && *n == 1;
  }

  // A fixture member outlives the pools local to each test body, so the folder is still there
  // while their connections close.
  TempDir dir_;
};

TEST_F(PoolTest, ConnectOpensOneConnectionAndKeepsItIdle) {
  Pool pool = make_pool({});
  PoolStats stats = pool.stats();
  EXPECT_EQ(stats.open, 1u);
  EXPECT_EQ(stats.idle, 1u);
  // These are the defaults of PoolOptions; changing one there means changing it here.
  EXPECT_EQ(pool.options().max_connections, 5u);
  EXPECT_EQ(pool.options().acquire_timeout, 30s);
  EXPECT_EQ(pool.options().idle_timeout, 600s);
  EXPECT_EQ(pool.options().max_lifetime, 1800s);
}

TEST_F(PoolTest, ConnectFailsWhenTheDatabaseCannotOpen) {
  ConnectOptions missing;
  // create_if_missing stays off, and connect() itself reports the failure because it opens a first
  // connection instead of waiting for acquire().
  missing.path = (dir_ / "absent.db").string();
  EXPECT_ERROR_CONTAINS(Pool::connect(missing), "unable to open database file");
}

TEST_F(PoolTest, IdleConnectionIsReused) {
  Pool pool = make_pool({});
  {
    ASSERT_OK_AND_ASSIGN(PooledConnection connection, pool.acquire());
    mark(*connection);
  }
  ASSERT_OK_AND_ASSIGN(PooledConnection again, pool.acquire());
  EXPECT_TRUE(marked(*again));
  EXPECT_EQ(pool.stats().open, 1u);
}

TEST_F(PoolTest, AcquireTimesOutWhenAllConnectionsAreTaken) {
  PoolOptions options;
  options.max_connections = 2;
  options.acquire_timeout = 50ms;
  Pool pool = make_pool(options);
  ASSERT_OK_AND_ASSIGN(PooledConnection a, pool.acquire());
  ASSERT_OK_AND_ASSIGN(PooledConnection b, pool.acquire());
  EXPECT_ERROR_CODE(pool.acquire(), ErrorKind::kPoolTimedOut);
  EXPECT_EQ(pool.stats().open, 2u);
  // A caller that gave up must leave the queue, or a returned connection could be meant for
  // someone no longer waiting.
  EXPECT_EQ(pool.stats().waiting, 0u);
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrder) {
  PoolOptions options;
  options.max_connections = 1;
  Pool pool = make_pool(options);
  // Held in an optional so that reset() can give back the only connection once all four waiters
  // are queued.
  std::optional<PooledConnection> held(*pool.acquire());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    waiters.emplace_back([&, i] {
      auto connection = pool.acquire();
      ASSERT_TRUE(connection.has_value());
      // `lock` is declared after `connection`, so it is released first. The number is therefore
      // recorded while the only connection is still held, before the next waiter can be served,
      // which makes `order` the order of service.
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Start the next waiter only once this one is queued.
    ASSERT_TRUE(eventually([&] { return pool.stats().waiting == static_cast<std::size_t>(i + 1); }));
  }
  held.reset();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2, 3));
}

TEST_F(PoolTest, NeverOpensMoreThanTheMaximum) {
  PoolOptions options;
  options.max_connections = 3;
  Pool pool = make_pool(options);
  std::atomic<int> in_use{0};
  std::atomic<int> most{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto connection = pool.acquire();
        if (!connection) {
          ++failures;
          continue;
        }
        int now = ++in_use;
        int seen = most.load();
        // Raises `most` to `now` unless another thread has already gone higher. A failed exchange
        // reloads `seen`: with now 3 and seen 1, if another thread stored 2 meanwhile, seen
        // becomes 2 and the loop tries again.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (!(*connection)->ping()) ++failures;
        // Counted down before `connection` is destroyed at the end of the iteration, so in_use
        // never exceeds the number of connections really held.
        --in_use;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 3);
  EXPECT_LE(pool.stats().open, 3u);
}

TEST_F(PoolTest, IdleConnectionsCloseAfterTheIdleTimeout) {
  PoolOptions options;
  options.idle_timeout = 20ms;
  Pool pool = make_pool(options);
  EXPECT_TRUE(eventually([&] { return pool.stats().open == 0; }));
  // The pool opens a fresh connection on demand afterwards.
  ASSERT_OK_AND_ASSIGN(PooledConnection connection, pool.acquire());
  EXPECT_TRUE(connection->ping());
}

TEST_F(PoolTest, ConnectionsPastTheirLifetimeAreNotReturned) {
  PoolOptions options;
  options.max_lifetime = 30ms;
  // Idle expiry is switched off, so only the lifetime can close the connection. It passes 30 ms
  // while in use and must be closed on return.
  options.idle_timeout = std::nullopt;
  Pool pool = make_pool(options);
  {
    ASSERT_OK_AND_ASSIGN(PooledConnection connection, pool.acquire());
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(pool.stats().open, 0u);
}

TEST_F(PoolTest, ConnectionLeftInATransactionIsReplaced) {
  Pool pool = make_pool({});
  {
    ASSERT_OK_AND_ASSIGN(PooledConnection connection, pool.acquire());
    mark(*connection);
    // A raw BEGIN has no Transaction object to roll it back, so the open transaction reaches the
    // pool with the connection.
    ASSERT_OK(connection->execute_script("BEGIN"));
  }
  ASSERT_OK_AND_ASSIGN(PooledConnection connection, pool.acquire());
  // The missing mark shows that the pool discarded the connection rather than rolling it back and
  // reusing it.
  EXPECT_FALSE(marked(*connection));
  EXPECT_FALSE(connection->in_transaction());
  EXPECT_EQ(pool.stats().open, 1u);
}

}  // namespace
}  // namespace platform::sqlite
