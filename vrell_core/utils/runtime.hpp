#pragma once
// The engine's CPU runtime: one process-wide pool that exists only to run CPU-heavy closures, off
// the threads of the application's runtime. Its threads are named "vrell-cpu"; there is one per
// online logical processor, so at most that many closures run at once and the others wait in a
// first-in first-out queue. Built on first use and never torn down.
//
// spawn_cpu(closure) starts the closure at once and returns a future of its result. The closure
// runs to completion even when the future is dropped; a closure that throws reports an IO error
// ("CPU task ended abnormally: ...") instead of leaving the future without a result.
//
// Thread-safety: spawn_cpu and CpuRuntime::submit may be called from any thread.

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

class CpuRuntime {
 public:
  /// The process-wide runtime, built on the first call (thread-safe).
  static CpuRuntime& instance();

  CpuRuntime(const CpuRuntime&) = delete;
  CpuRuntime& operator=(const CpuRuntime&) = delete;

  /// The number of worker threads (online logical processors, read once).
  std::size_t thread_count() const { return workers_; }

  /// Queues `task`; it runs on a "vrell-cpu" thread. Tasks must not throw.
  void submit(std::move_only_function<void()> task);

 private:
  explicit CpuRuntime(std::size_t workers);
  void run_worker();

  std::size_t workers_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::move_only_function<void()>> queue_;
};

/// Runs `closure` (no arguments, returning a vrell_core::Result<R>) on the CPU runtime, inside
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
  CpuRuntime::instance().submit([promise = std::move(promise), closure = std::forward<F>(closure),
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
