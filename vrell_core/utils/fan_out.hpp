#pragma once
// Bounded fan-out of blocking tasks over one of the engine's pools (runtime.hpp), the one
// mechanism the engine uses to run work in parallel:
// - in_order: tasks 0..count-1, at most `limit` at once, results in index order;
// - as_completed: the same, each result handed to a sink on the calling thread as it finishes;
// - as_completed_until_none: as_completed for a run whose end a task reports (no count known);
// - OrderedWindow: a read-ahead of at most `ahead` tasks, results pulled one by one in order.
//
// The calling thread always takes part: it runs tasks itself and helpers queued on the pool join
// it when a thread is free. So a call made from a pool thread (nested fan-out) never waits for a
// task that is queued behind it on its own pool, and a call on a busy pool still makes progress;
// a helper that starts after the call has ended finds nothing left and returns. The caller only
// ever waits for tasks another thread has already started.
//
// A task returns a std::expected<T, E>. A task that throws fails with on_throw(what) (by default,
// for vrell_core::Error, an IO error "Task ended abnormally: <what>"). After a failure no further
// task starts; in_order returns the failure with the lowest index among the tasks that ran.
//
// Lifetimes: `task` and `sink` are borrowed for the duration of the call (OrderedWindow: of the
// window); every task has ended when the call returns (when the window is destroyed).
//
// Thread-safety: tasks may run concurrently with each other; the sink runs on the calling thread
// only. A window is used by one thread at a time.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vrell_core/error.hpp"
#include "vrell_core/utils/runtime.hpp"

namespace vrell_core::utils::fan_out {

/// The default conversion of a thrown exception into a task's error.
struct DefaultOnThrow {
  template <typename E>
  E make(std::string_view what) const {
    if constexpr (std::is_same_v<E, Error>) {
      return Error::io("Task ended abnormally: " + std::string(what));
    } else {
      static_assert(std::is_constructible_v<E, std::string>,
                    "give fan_out an on_throw that builds this error type");
      return E(std::string(what));
    }
  }
};

namespace detail {

template <typename F>
using TaskResult = std::remove_cvref_t<std::invoke_result_t<F&, std::size_t>>;

// Runs task(i), turning an exception into the task's error.
template <typename R, typename F, typename OnThrow>
R run_guarded(F& task, std::size_t i, const OnThrow& on_throw) {
  using E = typename R::error_type;
  try {
    return task(i);
  } catch (const std::exception& e) {
    return std::unexpected(on_throw.template make<E>(e.what()));
  } catch (...) {
    return std::unexpected(on_throw.template make<E>("unknown exception"));
  }
}

// What the caller and its helpers share. Helpers hold it by shared pointer, so one that starts
// late finds `closed` and touches nothing of the caller's.
struct Claims {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t count = 0;
  std::size_t running = 0;
  bool stop = false;
  bool closed = false;
  std::function<void(std::size_t)> run;  // valid while !closed; set before any helper starts

  // Claims and runs tasks until none is left or the run stops. Called with `lock` held.
  void work(std::unique_lock<std::mutex>& lock) {
    while (!closed && !stop && next < count) {
      const std::size_t i = next++;
      ++running;
      lock.unlock();
      run(i);
      lock.lock();
      --running;
      changed.notify_all();
    }
  }

  // Waits until no task runs, then closes the claims. Called with `lock` held.
  void finish(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return running == 0; });
    closed = true;
  }
};

inline void start_helpers(runtime::ThreadPool& pool, const std::shared_ptr<Claims>& claims,
                          std::size_t helpers) {
  for (std::size_t h = 0; h < helpers; ++h) {
    pool.submit([claims] {
      std::unique_lock lock(claims->mutex);
      claims->work(lock);
    });
  }
}

// The calling thread's part of a completion-order run: it hands each finished result to the
// sink (a false answer stops the run and drops later results), runs tasks itself while any may
// start, and returns once none is running; then it closes the claims.
template <typename R, typename Sink>
void deliver_as_completed(Claims& claims, std::deque<std::pair<std::size_t, R>>& finished,
                          Sink& sink) {
  std::unique_lock lock(claims.mutex);
  while (true) {
    if (!finished.empty()) {
      auto [i, r] = std::move(finished.front());
      finished.pop_front();
      if (claims.stop) continue;
      lock.unlock();
      const bool go_on = sink(i, std::move(r));
      lock.lock();
      if (!go_on) claims.stop = true;
      continue;
    }
    if (!claims.stop && claims.next < claims.count) {
      // Run one task here, then look at what the helpers finished meanwhile.
      const std::size_t i = claims.next++;
      ++claims.running;
      lock.unlock();
      claims.run(i);
      lock.lock();
      --claims.running;
      continue;
    }
    if (claims.running == 0) break;
    claims.changed.wait(lock);
  }
  claims.closed = true;
}

}  // namespace detail

/// Runs task(i) for every i in [0, count), at most max(limit, 1) at once, and returns the values
/// in index order, or the lowest-index failure.
template <typename F, typename OnThrow = DefaultOnThrow>
auto in_order(runtime::ThreadPool& pool, std::size_t count, std::size_t limit, F&& task,
              OnThrow on_throw = {}) {
  using R = detail::TaskResult<F>;
  using T = typename R::value_type;
  using E = typename R::error_type;
  std::vector<std::optional<R>> results(count);
  auto claims = std::make_shared<detail::Claims>();
  claims->count = count;
  claims->run = [&](std::size_t i) {
    results[i].emplace(detail::run_guarded<R>(task, i, on_throw));
    if (!results[i]->has_value()) {
      std::lock_guard lock(claims->mutex);
      claims->stop = true;
    }
  };
  const std::size_t width = std::min(count, std::max<std::size_t>(limit, 1));
  if (width > 1) detail::start_helpers(pool, claims, width - 1);
  {
    std::unique_lock lock(claims->mutex);
    claims->work(lock);
    claims->finish(lock);
  }
  if constexpr (std::is_void_v<T>) {
    for (auto& r : results) {
      if (r && !r->has_value()) return std::expected<void, E>(std::unexpect, std::move(*r).error());
    }
    return std::expected<void, E>();
  } else {
    using Out = std::expected<std::vector<T>, E>;
    std::vector<T> values;
    values.reserve(count);
    for (auto& r : results) {
      if (!r) continue;  // never started after a failure; that failure comes first below
      if (!r->has_value()) return Out(std::unexpect, std::move(*r).error());
      values.push_back(std::move(**r));
    }
    return Out(std::move(values));
  }
}

/// Runs task(i) for every i in [0, count), at most max(limit, 1) at once, and calls
/// sink(i, result) on the calling thread for each result as it finishes (completion order).
/// A sink that returns false stops the run: no further task starts, results of tasks already
/// running are dropped.
template <typename F, typename Sink, typename OnThrow = DefaultOnThrow>
void as_completed(runtime::ThreadPool& pool, std::size_t count, std::size_t limit, F&& task,
                  Sink&& sink, OnThrow on_throw = {}) {
  using R = detail::TaskResult<F>;
  std::deque<std::pair<std::size_t, R>> finished;  // guarded by claims->mutex
  auto claims = std::make_shared<detail::Claims>();
  claims->count = count;
  claims->run = [&](std::size_t i) {
    R r = detail::run_guarded<R>(task, i, on_throw);
    std::lock_guard lock(claims->mutex);
    finished.emplace_back(i, std::move(r));
  };
  const std::size_t width = std::min(count, std::max<std::size_t>(limit, 1));
  if (width > 1) detail::start_helpers(pool, claims, width - 1);
  detail::deliver_as_completed(*claims, finished, sink);
}

/// as_completed for a run whose length is not known in advance, such as tasks that each pull
/// their input from a shared stream: task(i) returns std::optional<R>, none meaning there is no
/// task i. The first none ends the run: no task with a higher index starts, while the tasks
/// already running finish and their results still go to the sink. A sink that returns false
/// stops the run as in as_completed.
template <typename F, typename Sink, typename OnThrow = DefaultOnThrow>
void as_completed_until_none(runtime::ThreadPool& pool, std::size_t limit, F&& task, Sink&& sink,
                             OnThrow on_throw = {}) {
  using R = typename detail::TaskResult<F>::value_type;
  using E = typename R::error_type;
  std::deque<std::pair<std::size_t, R>> finished;  // guarded by claims->mutex
  auto claims = std::make_shared<detail::Claims>();
  claims->count = std::numeric_limits<std::size_t>::max();
  claims->run = [&](std::size_t i) {
    std::optional<R> r;
    try {
      auto out = task(i);
      if (out) r.emplace(std::move(*out));
    } catch (const std::exception& e) {
      r.emplace(std::unexpected(on_throw.template make<E>(e.what())));
    } catch (...) {
      r.emplace(std::unexpected(on_throw.template make<E>("unknown exception")));
    }
    std::lock_guard lock(claims->mutex);
    if (r) {
      finished.emplace_back(i, std::move(*r));
    } else {
      claims->count = std::min(claims->count, i + 1);
    }
  };
  const std::size_t width = std::max<std::size_t>(limit, 1);
  if (width > 1) detail::start_helpers(pool, claims, width - 1);
  detail::deliver_as_completed(*claims, finished, sink);
}

/// A read-ahead over task(0) .. task(count-1): at most `ahead` (at least 1) tasks beyond the last
/// result taken are started on the pool, and next() hands the results over in index order. A
/// result whose task has not started yet when it is asked for is computed by the caller.
/// Destroying the window cancels the tasks not yet started and waits for the running ones.
template <typename R>
class OrderedWindow {
 public:
  using Task = std::move_only_function<R(std::size_t)>;

  OrderedWindow(runtime::ThreadPool& pool, std::size_t count, std::size_t ahead, Task task)
      : pool_(pool), state_(std::make_shared<State>()), ahead_(std::max<std::size_t>(ahead, 1)) {
    state_->task = std::move(task);
    state_->slots.resize(count);
    top_up();
  }

  ~OrderedWindow() {
    std::unique_lock lock(state_->mutex);
    for (Slot& s : state_->slots) {
      if (s.phase == Phase::kQueued) s.phase = Phase::kCancelled;
    }
    state_->changed.wait(lock, [this] { return state_->running == 0; });
  }

  OrderedWindow(const OrderedWindow&) = delete;
  OrderedWindow& operator=(const OrderedWindow&) = delete;

  std::size_t size() const { return state_->slots.size(); }

  /// The next result in index order, or nothing after the last one.
  std::optional<R> next() {
    if (taken_ >= state_->slots.size()) return std::nullopt;
    const std::size_t i = taken_++;
    top_up();
    std::unique_lock lock(state_->mutex);
    Slot& slot = state_->slots[i];
    if (slot.phase == Phase::kIdle || slot.phase == Phase::kQueued) {
      state_->run_slot(lock, i);
    }
    state_->changed.wait(lock, [&] { return slot.phase == Phase::kDone; });
    slot.phase = Phase::kTaken;
    return std::move(slot.value);
  }

 private:
  enum class Phase { kIdle, kQueued, kRunning, kDone, kTaken, kCancelled };
  struct Slot {
    Phase phase = Phase::kIdle;
    std::optional<R> value;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::size_t running = 0;
    Task task;  // only called by the thread that moved a slot to kRunning

    // Runs slot i's task with `lock` held on entry and on return.
    void run_slot(std::unique_lock<std::mutex>& lock, std::size_t i) {
      slots[i].phase = Phase::kRunning;
      ++running;
      lock.unlock();
      R value = [&]() -> R {
        try {
          return task(i);
        } catch (const std::exception& e) {
          return std::unexpected(DefaultOnThrow{}.template make<typename R::error_type>(e.what()));
        } catch (...) {
          return std::unexpected(
              DefaultOnThrow{}.template make<typename R::error_type>("unknown exception"));
        }
      }();
      lock.lock();
      slots[i].value.emplace(std::move(value));
      slots[i].phase = Phase::kDone;
      --running;
      changed.notify_all();
    }
  };

  // Queues the slots in [taken_, taken_ + ahead_) that are not queued yet.
  void top_up() {
    const std::size_t end = std::min(state_->slots.size(), taken_ + ahead_);
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = queued_end_ > taken_ ? queued_end_ : taken_; i < end; ++i) {
      if (state_->slots[i].phase != Phase::kIdle) continue;
      state_->slots[i].phase = Phase::kQueued;
      pool_.submit([state = state_, i] {
        std::unique_lock inner(state->mutex);
        if (state->slots[i].phase == Phase::kQueued) state->run_slot(inner, i);
      });
    }
    queued_end_ = std::max(queued_end_, end);
  }

  runtime::ThreadPool& pool_;
  std::shared_ptr<State> state_;
  std::size_t ahead_;
  std::size_t taken_ = 0;
  std::size_t queued_end_ = 0;
};

}  // namespace vrell_core::utils::fan_out
