#pragma once
// `SharedPrerequisite<T>`: a value computed once in the background and awaited by any number of
// consumers. The cell is set exactly once, to a value or to an error text; every wait_ready
// reports the same outcome, an error as its own PrerequisiteFailed holding the text. Each reader
// of the value gets its own copy (T must be copyable).
//
// The computation runs to its end even when every handle to the prerequisite is gone. One that
// throws sets the cell to an error text, so waiters are always released.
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
#include <thread>
#include <utility>
#include <variant>

#include "vrell_core/error.hpp"
#include "vrell_core/result.hpp"

namespace vrell_core::utils::future {

template <typename T>
class SharedPrerequisite {
 public:
  /// Starts `compute` (no arguments, returning std::expected<T, E> for any error type E) on a
  /// thread of its own and returns the shared handle at once.
  template <typename F>
  static std::shared_ptr<SharedPrerequisite> spawn(F&& compute) {
    return spawn_on(
        [](std::move_only_function<void()> job) { std::thread(std::move(job)).detach(); },
        std::forward<F>(compute));
  }

  /// The same, with `submit` (a callable taking a std::move_only_function<void()>) choosing where
  /// the computation runs, e.g. a thread pool of the caller's.
  template <typename Submit, typename F>
  static std::shared_ptr<SharedPrerequisite> spawn_on(Submit&& submit, F&& compute) {
    auto cell = std::shared_ptr<SharedPrerequisite>(new SharedPrerequisite());
    std::forward<Submit>(submit)(std::move_only_function<void()>(
        [cell, compute = std::forward<F>(compute)]() mutable { cell->run(compute); }));
    return cell;
  }

  /// Waits until the cell is set. Errors: PrerequisiteFailed with the computation's error text.
  [[nodiscard]] Result<void> wait_ready(Here loc = Here::current()) const {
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
};

}  // namespace vrell_core::utils::future
