#pragma once
// A process-wide once-initialised cell. The first caller of get_or_try_init runs the
// initialiser while later callers wait; a failed initialisation leaves the cell empty, so the
// next caller tries again. A filled cell never changes and is never torn down before exit
// (tests alone empty and refill cells, through replace_for_testing; see
// nollo/tests/once_cells.hpp).
//
// Thread-safety: all members may be called from any thread.

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace nollo {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  /// The value, or null while the cell is empty.
  T* get() const { return value_.load(std::memory_order_acquire); }

  /// Returns the value, running `init` (returning std::expected<T, E>) when the cell is empty.
  template <typename Init>
  auto get_or_try_init(Init&& init)
      -> std::expected<T*, typename std::invoke_result_t<Init>::error_type> {
    if (T* value = get()) return value;
    std::lock_guard lock(mutex_);
    if (T* value = get()) return value;
    auto made = std::forward<Init>(init)();
    if (!made) return std::unexpected(std::move(made).error());
    owner_ = std::make_unique<T>(std::move(*made));
    value_.store(owner_.get(), std::memory_order_release);
    return owner_.get();
  }

  /// Fills an empty cell; returns false (dropping `value`) when it is already filled.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (get() != nullptr) return false;
    owner_ = std::make_unique<T>(std::move(value));
    value_.store(owner_.get(), std::memory_order_release);
    return true;
  }

  /// Test support only: puts `value` (null: nothing) in the cell and returns what it held, for
  /// the test to restore afterwards. Requires: nothing uses the old value's address any more.
  std::unique_ptr<T> replace_for_testing(std::unique_ptr<T> value = nullptr) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<T> previous = std::exchange(owner_, std::move(value));
    value_.store(owner_.get(), std::memory_order_release);
    return previous;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<T> owner_;
  std::atomic<T*> value_{nullptr};
};

}  // namespace nollo
