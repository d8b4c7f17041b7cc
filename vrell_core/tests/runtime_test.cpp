/*
 * Tests running closures on the CPU thread pool, and the shared prerequisite, a value computed
 * once and awaited by several threads. Closures return a Result, which spawn_cpu delivers through
 * a future; an exception becomes an error instead of reaching the caller. A prerequisite must be
 * awaited with wait_ready before get_ready may read it. The tests fix the interleaving of threads
 * mostly with gates: a closure blocks on one until the test has set up the state it wants to
 * observe.
 */
#include "vrell_core/utils/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrell_core/utils/future.hpp"

namespace vrell_core::utils {
namespace {

using runtime::spawn_cpu;

// A one-shot gate that tests open to let blocked closures go on.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Notifying under the lock keeps a waiter from returning, and perhaps destroying the gate,
    // while notify_all is still running.
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a gate opened before the wait as well as spurious wakeups. The flag is
    // never reset, so later waits return at once.
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(SpawnCpu, RunsOnAVrellCpuThreadAndReturnsTheResult) {
  const auto caller = std::this_thread::get_id();
  auto future = spawn_cpu([caller]() -> Result<std::string> {
    // Linux limits thread names to 16 bytes including the terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::this_thread::get_id() == caller)
      return std::unexpected(Error::internal("same thread"));
    return std::string(name);
  });
  ASSERT_OK_AND_ASSIGN(auto name, future.get());
  EXPECT_EQ(name, "vrell-cpu");
}

TEST(SpawnCpu, GivesBackTheClosuresErrorUnchanged) {
  auto future =
      spawn_cpu([]() -> Result<int> { return std::unexpected(Error::index("bad index")); });
  auto result = future.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), error::ErrorKind::Index);
  EXPECT_EQ(result.error().message(), "bad index");
  // The location still names this file, where the error was created, so passing through the pool
  // did not replace it.
  EXPECT_NE(result.error().location()->file.find("runtime_test.cpp"), std::string::npos);
}

TEST(SpawnCpu, AThrowingClosureReportsAnError) {
  // get() returns the failure as a Result; the exception is not rethrown here.
  auto result = spawn_cpu([]() -> Result<int> { throw std::runtime_error("boom"); }).get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), error::ErrorKind::IO);
  EXPECT_EQ(result.error().message(), "CPU task ended abnormally: boom");
}

TEST(SpawnCpu, TheClosureRunsOnAfterItsFutureIsDropped) {
  Gate gate;
  Gate done;
  std::atomic<bool> finished{false};
  {
    // The closure is held at the gate while its future goes out of scope. If that destructor
    // waited for the task, as the one from std::async does, the test would hang, because the gate
    // opens only afterwards.
    auto dropped = spawn_cpu([&]() -> Result<void> {
      gate.wait();
      finished = true;
      done.open();
      return {};
    });
  }
  gate.open();
  // Besides ordering the check below, this wait keeps the locals alive while the closure, which
  // captured them by reference, still uses them.
  done.wait();
  EXPECT_TRUE(finished);
}

TEST(SpawnCpu, RunsAtMostOneClosurePerWorkerAtOnce) {
  const std::size_t workers = runtime::cpu_pool().thread_count();
  ASSERT_GE(workers, 1u);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::size_t most = 0;
  std::size_t started = 0;
  Gate gate;
  std::vector<std::future<Result<void>>> futures;
  // Three more closures than workers, so that some have to queue.
  for (std::size_t i = 0; i < workers + 3; ++i) {
    futures.push_back(spawn_cpu([&]() -> Result<void> {
      {
        std::lock_guard lock(mutex);
        ++running;
        ++started;
        most = std::max(most, running);
        changed.notify_all();
      }
      gate.wait();
      std::lock_guard lock(mutex);
      --running;
      return {};
    }));
  }
  {
    // Every worker is now busy with a closure held at the gate; the extra ones must wait.
    std::unique_lock lock(mutex);
    // No started closure can finish before the gate opens, so a count equal to the number of
    // workers means that all of them are occupied.
    changed.wait(lock, [&] { return started == workers; });
    EXPECT_EQ(started, workers);
  }
  gate.open();
  // Collecting each future also ensures that no closure still refers to the locals, and that the
  // counters can be read below without the lock.
  for (auto& f : futures) EXPECT_OK(f.get());
  EXPECT_EQ(most, workers);
  EXPECT_EQ(started, workers + 3);
}

TEST(SpawnCpu, EntersTheGivenSpan) {
  auto& capture = platform::testing::LogCapture::instance();
  tracing::SpanSpec span{platform::log::Level::kInfo, "vrell::test", "cpu-work", {}};
  ASSERT_OK(spawn_cpu(
                []() -> Result<void> {
                  platform::log::emit(platform::log::Level::kInfo, "vrell::test",
                                      "inside cpu task");
                  return {};
                },
                span)
                .get());
  bool seen = false;
  // Searches by message because the capture is a shared instance and may hold lines from
  // elsewhere. The span list must be exactly the one span passed to spawn_cpu.
  for (const auto& e : capture.lines()) {
    if (e.message == "inside cpu task") {
      seen = true;
      EXPECT_EQ(e.spans, std::vector<std::string>{"cpu-work"});
    }
  }
  EXPECT_TRUE(seen);
}

using future::SharedPrerequisite;

TEST(SharedPrerequisite, EveryWaiterGetsItsOwnCopyOfTheValue) {
  Gate gate;
  auto prerequisite =
      SharedPrerequisite<std::vector<int>>::spawn([&]() -> Result<std::vector<int>> {
        gate.wait();
        return std::vector<int>{1, 2, 3};
      });
  std::vector<std::thread> waiters;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // The order matters: get_ready may be called only after wait_ready has returned, which the
      // short-circuit guarantees.
      if (prerequisite->wait_ready().has_value() &&
          prerequisite->get_ready() == std::vector<int>{1, 2, 3}) {
        ++ok;
      }
    });
  }
  gate.open();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(ok, 4);
}

TEST(SharedPrerequisite, EveryWaitReportsTheFailureText) {
  auto prerequisite = SharedPrerequisite<int>::spawn([]() -> Result<int> {
    return std::unexpected(Error(error::IO{"no deletion file", {"d.cpp", 3, 1}}));
  });
  // Waits twice to show that the first wait does not use up the error. The original kind and
  // location survive only inside the message; the kind itself becomes PrerequisiteFailed.
  for (int i = 0; i < 2; ++i) {
    auto r = prerequisite->wait_ready();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), error::ErrorKind::PrerequisiteFailed);
    EXPECT_EQ(r.error().message(), "VrellError(IO): no deletion file, d.cpp:3:1");
  }
}

// spawn_on leaves the choice of thread to the callback. This one runs the job inline, so the
// computation is finished before spawn_on returns.
TEST(SharedPrerequisite, RunsWhereTheCallerSubmitsIt) {
  int submitted = 0;
  auto prerequisite = SharedPrerequisite<int>::spawn_on(
      [&](std::move_only_function<void()> job) {
        ++submitted;
        job();
      },
      []() -> Result<int> { return 9; });
  EXPECT_EQ(submitted, 1);
  ASSERT_OK(prerequisite->wait_ready());
  EXPECT_EQ(prerequisite->get_ready(), 9);
}

TEST(SharedPrerequisite, AWaiterRunsAComputationNoThreadHasStarted) {
  // The pool's only thread is busy, so the computation would never start there in time.
  Gate busy;  // outlives the pool, whose thread waits on it
  runtime::ThreadPool pool("test-pool", 1);
  pool.submit([&] { busy.wait(); });
  std::atomic<int> runs{0};
  auto prerequisite = SharedPrerequisite<int>::spawn_on(
      [&](std::move_only_function<void()> job) { pool.submit(std::move(job)); },
      [&]() -> Result<int> {
        ++runs;
        return 5;
      });
  // The gate is still closed, so this returns only because the waiter takes over the computation
  // itself.
  ASSERT_OK(prerequisite->wait_ready());
  EXPECT_EQ(prerequisite->get_ready(), 5);
  busy.open();
  pool.submit([] {});  // the queued job finds the computation done and does nothing
  // Gives the freed thread time to reach the queued job; a second computation would raise the
  // count to 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 1);
}

TEST(SharedPrerequisite, AThrowingComputationReleasesTheWaiters) {
  auto prerequisite =
      SharedPrerequisite<int>::spawn([]() -> Result<int> { throw std::runtime_error("x"); });
  auto r = prerequisite->wait_ready();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "prerequisite task ended abnormally: x");
}

// The DeathTest suffix makes GoogleTest run this suite ahead of the others, before their threads
// exist. The callback discards the job and nobody waits, so the value is never computed.
TEST(SharedPrerequisiteDeathTest, ReadingBeforeWaitingAborts) {
  Gate gate;
  auto prerequisite = SharedPrerequisite<int>::spawn_on([](std::move_only_function<void()>) {},
                                                        []() -> Result<int> { return 1; });
  EXPECT_DEATH((void)prerequisite->get_ready(),
               "SharedPrequisite cached value accessed without call to wait_ready");
}

}  // namespace
}  // namespace vrell_core::utils
