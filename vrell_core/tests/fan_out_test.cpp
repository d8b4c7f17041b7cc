/*
 * Tests four ways of running indexed tasks on a thread pool: collecting results in index order,
 * handing them to a sink as they finish, doing so until a source runs dry, and pulling them one by
 * one from a window that works ahead. Most cases set the limit, the pool size and short sleeps so
 * that a wrong order or too much concurrency would show. The calling thread takes part in the
 * work, which the nested and busy-pool tests depend on. Some expected counts are exact only
 * because the limit is 1.
 */
#include "vrell_core/utils/fan_out.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/testing/assert.hpp"

namespace vrell_core::utils::fan_out {
namespace {

using runtime::ThreadPool;

// Counts how many tasks run at once.
class Concurrency {
 public:
  void enter() {
    const int now = ++running_;
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this value is stored or another thread has stored one at least as high.
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --running_; }
  int most() const { return most_; }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};
};

TEST(InOrder, ReturnsEveryResultInIndexOrderWithinTheLimit) {
  // Eight threads against a limit of 3, so it is the limit and not the pool that holds concurrency
  // down.
  ThreadPool pool("test-pool", 8);
  Concurrency concurrency;
  auto result = in_order(pool, 200, 3, [&](std::size_t i) -> Result<std::size_t> {
    concurrency.enter();
    // Sleeps of 0, 200 and 400 microseconds in turn make neighbouring tasks finish out of order.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
    concurrency.leave();
    return i * i;
  });
  ASSERT_OK(result);
  ASSERT_EQ(result->size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ((*result)[i], i * i);
  EXPECT_LE(concurrency.most(), 3);
}

TEST(InOrder, ReturnsTheLowestIndexFailureAndStartsNothingAfterIt) {
  ThreadPool pool("test-pool", 4);
  std::atomic<std::size_t> started{0};
  auto result = in_order(pool, 1000, 1, [&](std::size_t i) -> Result<int> {
    ++started;
    if (i == 5 || i == 7) return std::unexpected(Error::io("task " + std::to_string(i)));
    return 1;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "task 5");
  // With a limit of 1 the tasks run one after another: 0 to 5 start, 5 fails and 7 is never
  // reached.
  EXPECT_EQ(started, 6u);
}

// An error type unrelated to Error, to show that in_order also works with a task's own error type.
struct Text {
  explicit Text(std::string t) : text(std::move(t)) {}
  std::string text;
};
// Turns the text of a caught exception into the task's error type; passed as the last argument, it
// replaces the default "Task ended abnormally" wording.
struct Prefixed {
  template <typename E>
  E make(std::string_view what) const {
    return E("KMeans: failed to compute membership: " + std::string(what));
  }
};

TEST(InOrder, AThrowingTaskBecomesTheCallsError) {
  ThreadPool pool("test-pool", 2);
  auto result = in_order(pool, 4, 2, [](std::size_t i) -> Result<void> {
    if (i == 2) throw std::runtime_error("boom");
    return {};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Task ended abnormally: boom");

  auto custom = in_order(
      pool, 1, 1, [](std::size_t) -> std::expected<int, Text> { throw std::runtime_error("x"); },
      Prefixed{});
  ASSERT_FALSE(custom.has_value());
  EXPECT_EQ(custom.error().text, "KMeans: failed to compute membership: x");
}

TEST(InOrder, NestedCallsOnAOneThreadPoolFinish) {
  // Every level waits on the level below; with the caller taking part this cannot deadlock even
  // when the pool's only thread is one of the waiters.
  ThreadPool pool("test-pool", 1);
  // leaf[1] is 1, so each inner result is j + 1 and the eight of them sum to 36. Adding i gives 36
  // for the first outer task and 39 for the last.
  auto outer = in_order(pool, 4, 4, [&](std::size_t i) -> Result<std::size_t> {
    auto inner = in_order(pool, 8, 8, [&](std::size_t j) -> Result<std::size_t> {
      VRELL_ASSIGN_OR_RETURN(
          auto leaf, in_order(pool, 2, 2, [&](std::size_t k) -> Result<std::size_t> { return k; }));
      return j + leaf[1];
    });
    VRELL_ASSIGN_OR_RETURN(auto values, std::move(inner));
    std::size_t sum = 0;
    for (std::size_t v : values) sum += v;
    return i + sum;
  });
  ASSERT_OK(outer);
  EXPECT_EQ((*outer)[0], 36u);
  EXPECT_EQ((*outer)[3], 39u);
}

TEST(InOrder, RunsOnTheCallerWhenThePoolIsBusy) {
  ThreadPool pool("test-pool", 1);
  std::atomic<bool> release{false};
  // Holds the pool's only thread until release is set, which happens after in_order has returned.
  // The call can therefore finish only by running all ten tasks on the caller.
  pool.submit([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto result = in_order(pool, 10, 4, [](std::size_t i) -> Result<std::size_t> { return i; });
  release = true;
  ASSERT_OK(result);
  EXPECT_EQ(result->back(), 9u);
}

TEST(InOrder, ZeroTasksGiveAnEmptyResult) {
  ThreadPool pool("test-pool", 1);
  auto result = in_order(pool, 0, 4, [](std::size_t) -> Result<int> { return 1; });
  ASSERT_OK(result);
  // No tasks is a success with an empty vector, so the task function's 1 must not appear.
  EXPECT_TRUE(result->empty());
}

TEST(AsCompleted, HandsEveryResultToTheSinkOnTheCallingThread) {
  ThreadPool pool("test-pool", 4);
  const auto caller = std::this_thread::get_id();
  std::set<std::size_t> seen;
  std::vector<std::size_t> order;
  as_completed(
      pool, 8, 4,
      [](std::size_t i) -> Result<std::size_t> {
        // The first task is the slowest, so it completes after others.
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return i;
      },
      [&](std::size_t i, Result<std::size_t> r) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(*r, i);
        // These containers need no lock, because the sink runs on the calling thread only.
        seen.insert(i);
        order.push_back(i);
        return true;
      });
  EXPECT_EQ(seen.size(), 8u);
  // Index 0 sleeps for 50 milliseconds while up to three other slots go on, so it must not be
  // delivered first.
  EXPECT_NE(order.front(), 0u);
}

TEST(AsCompleted, ASinkThatStopsEndsTheRun) {
  ThreadPool pool("test-pool", 2);
  std::atomic<std::size_t> started{0};
  std::size_t delivered = 0;
  as_completed(
      pool, 100, 1,
      [&](std::size_t i) -> Result<std::size_t> {
        ++started;
        return i;
      },
      [&](std::size_t, Result<std::size_t>) { return ++delivered < 3; });
  EXPECT_EQ(delivered, 3u);
  EXPECT_EQ(started, 3u);
}

// Tasks that pull their input from a shared source of 37 items until it runs dry.
TEST(AsCompletedUntilNone, DeliversEverySourceItemOnceWithinTheLimit) {
  ThreadPool pool("test-pool", 6);
  Concurrency concurrency;
  std::mutex source_mutex;
  std::size_t source_next = 0;
  std::atomic<std::size_t> started{0};
  std::multiset<std::size_t> delivered;
  as_completed_until_none(
      pool, 4,
      [&](std::size_t) -> std::optional<Result<std::size_t>> {
        ++started;
        std::size_t item;
        {
          // The end check and the increment share one lock, so no item is handed out twice or
          // skipped. The sleep comes after the lock is released; otherwise the tasks would run one
          // at a time and the limit would not be tested.
          std::lock_guard lock(source_mutex);
          if (source_next == 37) return std::nullopt;
          item = source_next++;
        }
        concurrency.enter();
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (item % 4)));
        concurrency.leave();
        return item;
      },
      [&](std::size_t, Result<std::size_t> r) {
        delivered.insert(*r);
        return true;
      });
  ASSERT_EQ(delivered.size(), 37u);
  for (std::size_t i = 0; i < 37; ++i) EXPECT_EQ(delivered.count(i), 1u);
  EXPECT_LE(concurrency.most(), 4);
  // Besides the 37 tasks that get an item, each of the 4 slots may make one more call that finds
  // the source dry.
  EXPECT_LE(started.load(), 37u + 4u);
}

TEST(AsCompletedUntilNone, KeepsTheResultsOfTasksRunningWhenTheSourceEnds) {
  ThreadPool pool("test-pool", 2);
  std::atomic<bool> slow_started{false};
  std::vector<std::size_t> delivered;
  as_completed_until_none(
      pool, 2,
      [&](std::size_t i) -> std::optional<Result<std::size_t>> {
        // exchange lets exactly one task be the slow one. Another can report the end of the source
        // while it sleeps, and its result must still be delivered.
        if (!slow_started.exchange(true)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return i;
        }
        return std::nullopt;
      },
      [&](std::size_t i, Result<std::size_t>) {
        delivered.push_back(i);
        return true;
      });
  // Only the count is checked, since either of the first two indexes may win the exchange.
  EXPECT_EQ(delivered.size(), 1u);
}

TEST(AsCompletedUntilNone, AThrowingTaskBecomesAnErrorForTheSink) {
  ThreadPool pool("test-pool", 2);
  std::vector<std::string> errors;
  as_completed_until_none(
      pool, 2,
      [&](std::size_t i) -> std::optional<Result<int>> {
        // The exception reaches the sink as an ordinary error result, whereas the nullopt of other
        // tasks reaches it not at all. That leaves one error.
        if (i == 0) throw std::runtime_error("boom");
        return std::nullopt;
      },
      [&](std::size_t, Result<int> r) {
        if (!r) errors.push_back(r.error().message());
        return false;
      });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Task ended abnormally: boom");
}

TEST(OrderedWindow, YieldsResultsInOrderWithAtMostAheadStarted) {
  ThreadPool pool("test-pool", 8);
  std::atomic<std::size_t> highest_started{0};
  OrderedWindow<Result<std::size_t>> window(pool, 50, 4, [&](std::size_t i) -> Result<std::size_t> {
    std::size_t seen = highest_started.load();
    // Keeps the highest index started so far, with the same retry loop as the concurrency counter.
    while (i > seen && !highest_started.compare_exchange_weak(seen, i)) {
    }
    return i + 1;
  });
  for (std::size_t i = 0; i < 50; ++i) {
    auto r = window.next();
    ASSERT_TRUE(r.has_value());
    ASSERT_OK(*r);
    EXPECT_EQ(**r, i + 1);
    // Once result i is out, the window may have started up to index i + 4. After the first result,
    // for example, indexes 1 to 4 may be running but not 5.
    EXPECT_LT(highest_started.load(), i + 1 + 4);
  }
  // After the fiftieth result the window gives an empty optional, which is distinct from a result
  // holding an error.
  EXPECT_FALSE(window.next().has_value());
}

TEST(OrderedWindow, DestroyingItEarlyCancelsWhatHasNotStarted) {
  ThreadPool pool("test-pool", 1);
  std::atomic<std::size_t> ran{0};
  // Outlives the window: the pool thread may look at it once more after the window has gone.
  std::atomic<bool> release{false};
  {
    // Keeps the pool's only thread busy, so that no window task can start there before release.
    pool.submit([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    OrderedWindow<Result<int>> window(pool, 10, 5, [&](std::size_t) -> Result<int> {
      ++ran;
      return 1;
    });
    ASSERT_TRUE(window.next().has_value());  // computed by the caller: the pool is held
    // Released while the window still exists, so the pool thread may pick up tasks just as the
    // window is being destroyed.
    release = true;
  }
  // Whatever the pool thread started finished before the window went; nothing runs after.
  const std::size_t after = ran.load();
  // Gives a stray task time to show itself; the counter must not move after the window has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), after);
  // At most one result taken plus five tasks ahead can have run.
  EXPECT_LE(after, 6u);
}

TEST(Pools, AreNamedAndSizedFromTheProcessorCount) {
  EXPECT_EQ(runtime::cpu_pool().thread_count(), runtime::processor_count());
  EXPECT_EQ(runtime::blocking_pool().thread_count(), 2 * runtime::processor_count());
  // Carries the name from the pool thread back to the test; get() below waits until it has been
  // set.
  std::promise<std::string> name;
  runtime::blocking_pool().submit([&] {
    // Linux limits a thread name to 16 bytes including the final null, and "vrell-blocking" takes
    // 15.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  EXPECT_EQ(name.get_future().get(), "vrell-blocking");
  // Asked from the test's own thread, which does not belong to the pool.
  EXPECT_FALSE(runtime::blocking_pool().on_worker_thread());
}

}  // namespace
}  // namespace vrell_core::utils::fan_out
