#pragma once
// TaskWindow: the read-ahead of plan nodes that cut their work into pieces (a range of rows, a
// fragment to open, a batch to fetch) and run the pieces as jobs of the task context's executor.
//
// The consumer pulls results with next(). Each call first tops the window up: it asks `source`
// for further tasks until `width` of them are in flight (pulled and not yet handed out), and
// queues each one on the executor as it is pulled, so a task starts when it enters the window,
// not when its result is asked for. With kInOrder results come out in the order the tasks were
// pulled; with kAsCompleted each comes out once its task has ended, in no promised order.
//
// The consumer takes part: when the result it needs (kInOrder: the oldest; kAsCompleted: any)
// belongs to a task that is still queued, it runs that task itself. It only ever waits for a
// task that another thread is running, so no pool thread waits on work queued behind it on its
// own pool, and a window works on an executor of any size, one thread included.
//
// A task that throws yields the Execution error "<what>" as its result. Destroying the window
// drops the tasks still queued (destroying them at once; their jobs find nothing to do) and then
// waits for the tasks already running, whose results are discarded: no task outlives its window,
// so a stream dropped early leaves no work behind on the pool (work that could still be running
// at process exit).
// Requires: a running task never waits for the window's consumer.
//
// Thread-safety: next() and the destructor are called by one consumer at a time (possibly from
// different threads in turn, ordered by the caller); tasks run concurrently with each other and
// with the consumer. `source` is only called from next(), never concurrently with itself.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/query/error.hpp"
#include "platform/query/executor.hpp"

namespace platform::query {

enum class WindowOrder { kInOrder, kAsCompleted };

template <typename T>
class TaskWindow {
 public:
  using Task = std::move_only_function<Result<T>()>;
  /// The next task, or nothing when the source has no more (it is not asked again then).
  using Source = std::move_only_function<std::optional<Task>()>;

  /// Requires: `executor` is not null. A width of 0 counts as 1.
  TaskWindow(std::shared_ptr<Executor> executor, std::size_t width, WindowOrder order,
             Source source)
      : executor_(std::move(executor)),
        shared_(std::make_shared<Shared>()),
        width_(std::max<std::size_t>(width, 1)),
        order_(order),
        source_(std::move(source)) {}

  ~TaskWindow() {
    std::deque<Task> dropped;
    std::unique_lock lock(shared_->mutex);
    for (const auto& slot : window_) {
      if (slot->phase != Phase::kQueued) continue;
      slot->phase = Phase::kCancelled;
      dropped.push_back(std::move(slot->task));
    }
    // The dropped tasks' captures go at once, outside the lock, not after the running tasks.
    lock.unlock();
    dropped.clear();
    lock.lock();
    shared_->changed.wait(lock, [&] {
      return std::none_of(window_.begin(), window_.end(),
                          [](const SlotPtr& s) { return s->phase == Phase::kRunning; });
    });
  }

  TaskWindow(const TaskWindow&) = delete;
  TaskWindow& operator=(const TaskWindow&) = delete;

  /// Starts tasks up to the width without taking a result (a node that wants its first pieces
  /// under way before the consumer pulls).
  void prime() { top_up(); }

  /// Whether next() would answer without waiting: a result is ready (kInOrder: the oldest), or
  /// the window is empty and its source has ended. Tops the window up first.
  bool ready() {
    top_up();
    if (window_.empty()) return true;
    std::lock_guard lock(shared_->mutex);
    if (order_ == WindowOrder::kInOrder) return window_.front()->phase == Phase::kDone;
    return std::any_of(window_.begin(), window_.end(),
                       [](const SlotPtr& s) { return s->phase == Phase::kDone; });
  }

  /// The next result, or nothing once the source has ended and every result was handed out.
  std::optional<Result<T>> next() {
    top_up();
    if (window_.empty()) return std::nullopt;
    std::optional<Result<T>> value;
    {
      std::unique_lock lock(shared_->mutex);
      auto taken = order_ == WindowOrder::kInOrder ? oldest(lock) : any_finished(lock);
      value = std::move((*taken)->value);
      window_.erase(taken);
    }
    top_up();
    return value;
  }

 private:
  enum class Phase { kQueued, kRunning, kDone, kCancelled };
  struct Slot {
    Phase phase = Phase::kQueued;
    Task task;
    std::optional<Result<T>> value;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
  };
  using SlotPtr = std::shared_ptr<Slot>;
  using Iterator = typename std::deque<SlotPtr>::iterator;

  // Runs a queued slot's task with the lock released; called and returns with `lock` held.
  static void run(Shared& shared, Slot& slot, std::unique_lock<std::mutex>& lock) {
    slot.phase = Phase::kRunning;
    Task task = std::move(slot.task);
    lock.unlock();
    Result<T> value = guarded(task);
    task = nullptr;  // the task's captures go before the lock is taken again
    lock.lock();
    slot.value.emplace(std::move(value));
    slot.phase = Phase::kDone;
    shared.changed.notify_all();
  }

  static Result<T> guarded(Task& task) {
    try {
      return task();
    } catch (const std::exception& e) {
      return std::unexpected(Error::execution(e.what()));
    } catch (...) {
      return std::unexpected(Error::execution("unknown exception"));
    }
  }

  void top_up() {
    while (!source_done_ && window_.size() < width_) {
      std::optional<Task> task = source_();
      if (!task) {
        source_done_ = true;
        source_ = nullptr;
        return;
      }
      auto slot = std::make_shared<Slot>();
      slot->task = std::move(*task);
      window_.push_back(slot);
      executor_->spawn([shared = shared_, slot = std::move(slot)] {
        std::unique_lock lock(shared->mutex);
        if (slot->phase == Phase::kQueued) run(*shared, *slot, lock);
      });
    }
  }

  Iterator oldest(std::unique_lock<std::mutex>& lock) {
    Slot& slot = *window_.front();
    if (slot.phase == Phase::kQueued) run(*shared_, slot, lock);
    shared_->changed.wait(lock, [&] { return slot.phase == Phase::kDone; });
    return window_.begin();
  }

  Iterator any_finished(std::unique_lock<std::mutex>& lock) {
    while (true) {
      auto done = std::find_if(window_.begin(), window_.end(),
                               [](const SlotPtr& s) { return s->phase == Phase::kDone; });
      if (done != window_.end()) return done;
      auto queued = std::find_if(window_.begin(), window_.end(),
                                 [](const SlotPtr& s) { return s->phase == Phase::kQueued; });
      if (queued != window_.end()) {
        run(*shared_, **queued, lock);
        continue;
      }
      shared_->changed.wait(lock);
    }
  }

  std::shared_ptr<Executor> executor_;
  std::shared_ptr<Shared> shared_;
  std::size_t width_;
  WindowOrder order_;
  Source source_;
  bool source_done_ = false;
  std::deque<SlotPtr> window_;  // tasks pulled and not handed out, in pull order
};

}  // namespace platform::query
