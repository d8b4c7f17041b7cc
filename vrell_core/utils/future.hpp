#pragma once
// `SharedPrerequisite<T>`: a value computed once in the background and awaited by any number of
// consumers. The cell is set exactly once, to a value or to an error text; every wait_ready
// reports the same outcome, an error as its own PrerequisiteFailed holding the text. Each reader
// of the value gets its own copy (T must be copyable).
//
// The computation runs to its end even when every handle to the prerequisite is gone. One that
// throws sets the cell to an error text, so waiters are always released. A waiter that finds the
// computation not yet started runs it itself, so waiting never depends on a free pool thread.
//
// Thread-safety: wait_ready and get_ready may be called from any thread at once.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vrell_core/error.hpp"
#include "vrell_core/result.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell_core::utils::future {

template <typename T>
class SharedPrerequisite {
 public:
  /// Queues `compute` (no arguments, returning std::expected<T, E> for any error type E) on the
  /// engine's blocking pool and returns the shared handle at once.
  template <typename F>
  static std::shared_ptr<SharedPrerequisite> spawn(F&& compute) {
    return spawn_on(
        [](std::move_only_function<void()> job) {
          runtime::blocking_pool().submit(std::move(job));
        },
        std::forward<F>(compute));
  }

  /// The same, with `submit` (a callable taking a std::move_only_function<void()>) choosing where
  /// the computation runs, e.g. a thread pool of the caller's.
  template <typename Submit, typename F>
  static std::shared_ptr<SharedPrerequisite> spawn_on(Submit&& submit, F&& compute) {
    auto cell = std::shared_ptr<SharedPrerequisite>(new SharedPrerequisite());
    cell->pending_ = [cell = cell.get(), compute = std::forward<F>(compute)]() mutable {
      cell->run(compute);
    };
    std::forward<Submit>(submit)(std::move_only_function<void()>([cell] { cell->start(); }));
    return cell;
  }

  /// Waits until the cell is set, running the computation here if it has not started yet.
  /// Errors: PrerequisiteFailed with the computation's error text.
  [[nodiscard]] Result<void> wait_ready(Here loc = Here::current()) const {
    const_cast<SharedPrerequisite*>(this)->start();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return outcome_.has_value(); });
    if (const auto* text = std::get_if<std::string>(&*outcome_)) {
      return std::unexpected(Error::prerequisite_failed(*text, loc));
    }
    return {};
  }

  /// A copy of the value. Requires: a wait_ready on this prerequisite has returned success;
  /// reading earlier (or after a failure) aborts the process.
  T get_ready() const {
    std::lock_guard lock(mutex_);
    if (!outcome_.has_value() || !std::holds_alternative<T>(*outcome_)) {
      std::fputs("SharedPrequisite cached value accessed without call to wait_ready\n", stderr);
      std::abort();
    }
    return std::get<T>(*outcome_);
  }

 private:
  SharedPrerequisite() = default;

  // Runs the computation unless another thread has started it.
  void start() {
    std::move_only_function<void()> job;
    {
      std::lock_guard lock(mutex_);
      job = std::move(pending_);
      pending_ = nullptr;
    }
    if (job) job();
  }

  template <typename F>
  void run(F& compute) {
    std::variant<T, std::string> outcome;
    try {
      auto result = compute();
      if (result.has_value()) {
        outcome.template emplace<T>(std::move(*result));
      } else {
        outcome.template emplace<std::string>(error::foreign_error_text(result.error()));
      }
    } catch (const std::exception& e) {
      outcome.template emplace<std::string>(std::string("prerequisite task ended abnormally: ") +
                                            e.what());
    } catch (...) {
      outcome.template emplace<std::string>("prerequisite task ended abnormally");
    }
    {
      std::lock_guard lock(mutex_);
      outcome_ = std::move(outcome);
    }
    ready_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::optional<std::variant<T, std::string>> outcome_;
  std::move_only_function<void()> pending_;  // the computation until a thread claims it
};

}  // namespace vrell_core::utils::future
