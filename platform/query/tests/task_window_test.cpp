/*
 * Runs TaskWindow<int> on real thread pools and checks what a consumer may count on: result order,
 * the bound on tasks in flight, help from the consumer's own thread, errors as results, and what
 * destroying a window does. A test builds a source of tasks, hands it to a window on the fixture's
 * pool, and pulls with next() until it comes back empty. Timing is steered by short sleeps or by a
 * promise that holds tasks until the test lets them go. Counters shared with the tasks are atomic,
 * since tasks may run on pool threads or on the consumer's.
 */
#include "platform/query/task_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/query/tests/fixtures.hpp"
#include "platform/testing/assert.hpp"

namespace platform::query {
namespace {

using namespace std::chrono_literals;
using testing::TestPool;
using Window = TaskWindow<int>;

// A source of `count` tasks; task i returns i after `work(i)`.
Window::Source counting(int count, std::function<void(int)> work = {}) {
  // The counter lives in the closure, so the source is stateful. n = i++ fixes a task's number
  // when it is pulled, not when it runs: counting(3) hands out 0, 1, 2 and then stays at nullopt,
  // because i no longer moves.
  return [count, work = std::move(work), i = 0]() mutable -> std::optional<Window::Task> {
    if (i == count) return std::nullopt;
    return Window::Task([work, n = i++]() -> Result<int> {
      if (work) work(n);
      return n;
    });
  };
}

// value() throws on an error result, so this suits only sources whose tasks succeed.
std::vector<int> drain(Window& window) {
  std::vector<int> out;
  while (auto r = window.next()) out.push_back(r->value());
  return out;
}

class TaskWindowTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // As a fixture member the pool outlives the windows that are local to a test body.
  TestPool pool_{GetParam()};
};

TEST_P(TaskWindowTest, InOrderKeepsPullOrderWhateverFinishesFirst) {
  // Early tasks are the slow ones.
  Window window(pool_.executor(), 4, WindowOrder::kInOrder,
                counting(20, [](int i) { std::this_thread::sleep_for((20 - i) * 100us); }));
  // Task 0 sleeps 2 ms and task 19 only 0.1 ms, so with several threads later tasks tend to finish
  // first.
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(drain(window), expected);
  EXPECT_FALSE(window.next().has_value());
}

TEST_P(TaskWindowTest, AsCompletedGivesEveryResultOnce) {
  Window window(pool_.executor(), 3, WindowOrder::kAsCompleted,
                counting(30, [](int i) { std::this_thread::sleep_for((i % 4) * 100us); }));
  const auto got = drain(window);
  EXPECT_EQ(got.size(), 30u);
  // A lost result would shrink the vector and a repeated one the set, so the two sizes together
  // rule out both.
  EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), 30u);
}

TEST_P(TaskWindowTest, NoMoreThanTheWidthIsInFlight) {
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  for (const auto order : {WindowOrder::kInOrder, WindowOrder::kAsCompleted}) {
    most = 0;
    Window window(pool_.executor(), 2, order, counting(12, [&](int) {
                    const int now = ++running;
                    int seen = most.load();
                    // Raises the maximum without a lock. A failed exchange reloads seen, so the
                    // loop ends once this thread has stored now or another has stored at least as
                    // much.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(200us);
                    --running;
                  }));
    EXPECT_EQ(drain(window).size(), 12u);
    // An upper bound, not an equality: the tasks need not ever overlap. With 8 threads it is the
    // width of 2, not the pool, that has to limit them.
    EXPECT_LE(most.load(), 2);
  }
}

TEST_P(TaskWindowTest, TheConsumerRunsQueuedTasksWhenEveryThreadIsBusy) {
  // Every pool thread waits until the consumer has its results: only the consumer can run them.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (std::size_t t = 0; t < GetParam(); ++t) pool_.spawn([released] { released.wait(); });
  for (const auto order : {WindowOrder::kInOrder, WindowOrder::kAsCompleted}) {
    Window window(pool_.executor(), 3, order, counting(5));
    const auto got = drain(window);
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), (std::set<int>{0, 1, 2, 3, 4}));
  }
  // Must stay after both drains; released earlier, the pool threads could run the tasks and the
  // test would prove nothing.
  release.set_value();
}

TEST_P(TaskWindowTest, TasksStartWhenPrimedAndErrorsAndThrowsAreResults) {
  std::atomic<int> started = 0;
  auto source = [&, i = 0]() mutable -> std::optional<Window::Task> {
    switch (i++) {
      case 0:
        return Window::Task([&]() -> Result<int> { return ++started; });
      case 1:
        return Window::Task([]() -> Result<int> { return std::unexpected(Error::io("bad")); });
      case 2:
        return Window::Task([]() -> Result<int> { throw std::runtime_error("exploded"); });
      default:
        return std::nullopt;
    }
  };
  Window window(pool_.executor(), 3, WindowOrder::kInOrder, source);
  // No next() has been called when the loop below sees started change, so the first task was run
  // without a consumer's help.
  window.prime();
  while (started.load() == 0) std::this_thread::sleep_for(100us);
  EXPECT_EQ(window.next()->value(), 1);
  auto failed = window.next();
  ASSERT_TRUE(failed.has_value());
  EXPECT_ERROR_CODE(*failed, ErrorKind::kIo);
  auto thrown = window.next();
  // The optional is engaged but holds an error: a throwing task yields a result and does not end
  // the sequence.
  ASSERT_TRUE(thrown && !thrown->has_value());
  EXPECT_EQ(thrown->error().to_string(), "Execution error: exploded");
  EXPECT_FALSE(window.next().has_value());
}

TEST_P(TaskWindowTest, DroppingTheWindowDropsQueuedTasksAndWaitsForRunningOnes) {
  auto running = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<std::atomic<int>>(0);
  // Every task holds a token; a token destroyed while the tasks that started are held tells that
  // the drop has taken the queued tasks out (no task can finish before the release).
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Window::Source source = [&, i = 0]() mutable -> std::optional<Window::Task> {
    if (i++ == 50) return std::nullopt;
    // A shared_ptr runs its deleter even for a null pointer, so the count rises when the last copy
    // of the token goes, whether its task ran or was discarded.
    std::shared_ptr<void> token(nullptr, [destroyed](void*) { ++*destroyed; });
    return Window::Task([running, ran, released, token]() -> Result<int> {
      ++*running;
      released.wait();
      // Counted before running falls, so once running is back to 0 the value of ran is complete
      // for the tasks that started.
      ++*ran;
      --*running;
      return 0;
    });
  };
  auto window = std::make_unique<Window>(pool_.executor(), 50, WindowOrder::kAsCompleted,
                                         std::move(source));
  window->prime();
  while (running->load() == 0) std::this_thread::sleep_for(100us);
  std::atomic<bool> dropped = false;
  int running_at_drop = -1;
  // The drop needs its own thread: it blocks until running tasks end, and they end only after this
  // thread calls set_value().
  std::thread dropper([&] {
    window.reset();
    // A plain int is enough, because it is read only after join().
    running_at_drop = running->load();
    dropped = true;
  });
  // Bounded only so that a drop that never takes the queued tasks out fails instead of hanging.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (destroyed->load() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(100us);
  }
  EXPECT_GT(destroyed->load(), 0) << "the drop kept the queued tasks while a task was running";
  EXPECT_FALSE(dropped.load()) << "the drop returned while a task was still running";
  release.set_value();
  dropper.join();
  EXPECT_EQ(running_at_drop, 0);
  const int finished = ran->load();
  EXPECT_GE(finished, 1);
  // Held tasks keep their threads, so a pool of 2 can have started at most 2 of the 50 before the
  // drop.
  EXPECT_LE(finished, static_cast<int>(GetParam()));
  // The queued tasks were dropped: once the pool has drained its queue, none more has run.
  std::atomic<bool> drained = false;
  pool_.spawn([&] { drained = true; });
  while (!drained) std::this_thread::sleep_for(100us);
  EXPECT_EQ(ran->load(), finished);
}

INSTANTIATE_TEST_SUITE_P(Pools, TaskWindowTest, ::testing::Values(1, 2, 8),
                         [](const auto& info) { return std::to_string(info.param) + "Threads"; });

}  // namespace
}  // namespace platform::query
