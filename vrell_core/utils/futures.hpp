#pragma once
// `SharedStream<T>`: one inner stream read by two consumers at their own pace. Each side
// receives every item of the inner stream once, in order; the side that pulls an item from the
// inner stream gets the item itself and leaves a copy in a buffer for the other side (for
// CloneableResult items an error therefore reaches the other side as a Cloned error, and record
// batches are shared, not copied). Errors are ordinary items. After the inner stream ends each
// side drains its buffered items and then sees the end.
//
// Capacity: Bounded(n) lets a side run at most n items ahead of the other; it then waits until
// the other side catches up. Unbounded lets the buffer grow. A bound of 0 lets nothing through,
// and a side ahead of a side that is no longer read waits forever: keep n >= 1 and read both
// sides.
//
// Thread-safety: the two handles may be used from two threads at once (each handle by one thread
// at a time). One mutex guards the shared state; it is never held while the inner stream is
// pulled, and the inner stream is pulled by at most one side at a time.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vrell_core/utils/stream.hpp"

namespace vrell_core::utils::futures {

struct Bounded {
  std::uint32_t count = 0;
};
struct Unbounded {};
using Capacity = std::variant<Bounded, Unbounded>;

/// "Bounded(2)" or "Unbounded".
inline std::string debug(const Capacity& capacity) {
  if (const auto* b = std::get_if<Bounded>(&capacity)) {
    return "Bounded(" + std::to_string(b->count) + ")";
  }
  return "Unbounded";
}

/// The answer of a non-blocking pull.
enum class PollState { kReady, kEnd, kPending };
template <typename T>
struct Poll {
  PollState state = PollState::kPending;
  std::optional<T> item;  ///< set when kReady
};

template <typename T>
class SharedStream final : public stream::Stream<T> {
 public:
  using Handle = std::unique_ptr<SharedStream>;

  /// The two handles (first, second) over `inner`.
  static std::pair<Handle, Handle> make(stream::BoxedStream<T> inner, Capacity capacity) {
    auto state = std::make_shared<State>();
    state->inner = std::move(inner);
    if (const auto* b = std::get_if<Bounded>(&capacity)) state->permits = b->count;
    return {Handle(new SharedStream(state, 0)), Handle(new SharedStream(state, 1))};
  }

  /// The next item; blocks while the other side pulls the inner stream or while this side is a
  /// full bound ahead.
  std::optional<T> next() override {
    Poll<T> poll = pull(/*blocking=*/true);
    return std::move(poll.item);
  }

  /// Like next(), but answers kPending instead of waiting for the other side (the inner stream's
  /// own next() may still block).
  Poll<T> try_next() { return pull(/*blocking=*/false); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    stream::BoxedStream<T> inner;  // null while a side pulls it
    std::deque<T> buffer;          // copies for the side that is behind
    int polling = -1;              // -1: none, else the side pulling the inner stream
    bool exhausted = false;
    std::uint32_t waiting[2] = {0, 0};
    std::optional<std::uint32_t> permits;  // Bounded: free buffer places
  };

  SharedStream(std::shared_ptr<State> state, int side) : state_(std::move(state)), side_(side) {}

  Poll<T> pull(bool blocking) {
    State& s = *state_;
    const int other = 1 - side_;
    std::unique_lock lock(s.mutex);
    while (true) {
      if (s.waiting[side_] > 0) {
        Poll<T> out{PollState::kReady, std::move(s.buffer.front())};
        s.buffer.pop_front();
        --s.waiting[side_];
        if (s.permits) ++*s.permits;
        s.changed.notify_all();
        return out;
      }
      if (s.exhausted) return Poll<T>{PollState::kEnd, std::nullopt};
      if (s.permits && *s.permits == 0) {
        if (!blocking) return Poll<T>{};
        s.changed.wait(lock);
        continue;
      }
      if (s.polling == other) {
        if (!blocking) return Poll<T>{};
        s.changed.wait(lock);
        continue;
      }
      if (s.permits) --*s.permits;
      return pull_inner(lock, other);
    }
  }

  // Called with the lock held and one permit taken (bounded mode).
  Poll<T> pull_inner(std::unique_lock<std::mutex>& lock, int other) {
    State& s = *state_;
    s.polling = side_;
    stream::BoxedStream<T> inner = std::move(s.inner);
    lock.unlock();
    std::optional<T> item;
    try {
      item = inner->next();
    } catch (...) {
      // Leave the stream ended for both sides instead of letting the other side wait forever.
      lock.lock();
      s.inner = std::move(inner);
      s.polling = -1;
      s.exhausted = true;
      if (s.permits) ++*s.permits;
      s.changed.notify_all();
      throw;
    }
    lock.lock();
    s.inner = std::move(inner);
    s.polling = -1;
    if (item) {
      // The permit stays taken: it stands for the copy until the other side takes it.
      s.buffer.push_back(*item);
      ++s.waiting[other];
    } else {
      s.exhausted = true;
      if (s.permits) ++*s.permits;
    }
    s.changed.notify_all();
    if (!item) return Poll<T>{PollState::kEnd, std::nullopt};
    return Poll<T>{PollState::kReady, std::move(item)};
  }

  std::shared_ptr<State> state_;
  int side_;
};

}  // namespace vrell_core::utils::futures
