#pragma once
// The engine's thread pools. Two process-wide pools, each built on first use and never torn down:
// - cpu_pool(): threads named "vrell-cpu", one per online logical processor, only for CPU-heavy
//   closures (spawn_cpu and the fan-outs of kernels that compute);
// - blocking_pool(): threads named "vrell-blocking", twice as many, for work that waits on
//   storage (page reads, takes, fragment reads), so a slow read never holds a CPU worker.
// Tasks wait in a first-in first-out queue; at most thread_count() run at once on a pool.
//
// spawn_cpu(closure) starts the closure at once and returns a future of its result. The closure
// runs to completion even when the future is dropped; a closure that throws reports an IO error
// ("CPU task ended abnormally: ...") instead of leaving the future without a result.
//
// Code that waits for several tasks uses vrell_core/utils/fan_out.hpp, whose caller takes part in
// the work: a pool thread never waits on a task queued behind it on its own pool.
//
// Thread-safety: every function here may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "vrell_core/result.hpp"
#include "vrell_core/utils/tracing.hpp"

namespace vrell_core::utils::runtime {

inline constexpr const char* kThreadName = "vrell-cpu";
inline constexpr const char* kBlockingThreadName = "vrell-blocking";

/// The number of online logical processors, read once per process (at least 1).
std::size_t processor_count();

/// A fixed set of named worker threads over one task queue. The process-wide pools below are
/// never destroyed; a pool a test builds joins its threads when destroyed, after running what was
/// queued.
class ThreadPool {
 public:
  /// Starts `workers` (at least 1) threads named `name` (at most 15 characters are kept).
  ThreadPool(std::string name, std::size_t workers);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::size_t thread_count() const { return threads_.size(); }
  const std::string& name() const { return name_; }

  /// Queues `task`; it runs on one of this pool's threads. Tasks must not throw.
  void submit(std::move_only_function<void()> task);

  /// Whether the calling thread is one of this pool's workers.
  bool on_worker_thread() const;

 private:
  void run_worker();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

/// The "vrell-cpu" pool: one thread per online logical processor.
ThreadPool& cpu_pool();

/// The "vrell-blocking" pool: two threads per online logical processor.
ThreadPool& blocking_pool();

/// Runs `closure` (no arguments, returning a vrell_core::Result<R>) on the CPU pool, inside
/// `span` when one is given, and returns a future of exactly the closure's result.
template <typename F>
requires std::is_invocable_v<F>
auto spawn_cpu(F&& closure, std::optional<tracing::SpanSpec> span = std::nullopt)
    -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  static_assert(std::is_same_v<R, Result<typename R::value_type>>,
                "the closure must return a vrell_core::Result");
  std::promise<R> promise;
  auto future = promise.get_future();
  cpu_pool().submit([promise = std::move(promise), closure = std::forward<F>(closure),
                     span = std::move(span)]() mutable {
    std::optional<platform::log::Span> entered;
    if (span) entered.emplace(span->level, span->target, span->name, [&] { return span->fields; });
    try {
      promise.set_value(closure());
    } catch (const std::exception& e) {
      promise.set_value(
          std::unexpected(Error::io(std::string("CPU task ended abnormally: ") + e.what())));
    } catch (...) {
      promise.set_value(std::unexpected(Error::io("CPU task ended abnormally")));
    }
  });
  return future;
}

}  // namespace vrell_core::utils::runtime
