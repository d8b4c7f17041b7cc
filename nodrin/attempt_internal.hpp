#pragma once
// One attempt of a node: its action running on a thread of its own, so that the run can wait for
// it with a time limit and, when the limit passes, ask it to stop through its stop token.
// Package-internal.
//
// Thread-safety: an Attempt is used by the one thread that started it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "nodrin/data_value.hpp"
#include "nodrin/error.hpp"
#include "nodrin/graph.hpp"
#include "nodrin/node_action.hpp"

namespace nodrin::internal {

class Attempt {
 public:
  /// Starts `action` with copies of `node` and `inputs`; the thread holds its own reference to
  /// the action, and a copy of `hold`, for as long as it runs.
  Attempt(std::shared_ptr<NodeAction> action, const Node& node, const ValueMap& inputs,
          std::shared_ptr<const void> hold);

  /// Joins the thread when it has ended, else lets it finish in the background.
  ~Attempt();
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  /// Waits until the action ends or `deadline` passes (absent: no limit); true when it ended.
  bool wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);

  /// Requests a stop and waits up to `grace` for the action to end; true when it ended.
  bool stop_and_wait(std::chrono::milliseconds grace);

  /// The action's result. Requires: a wait above returned true.
  Result<ValueMap> take_result();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<Result<ValueMap>> result;
  };

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::stop_source stop_;
  std::thread thread_;
  std::optional<Error> start_error_;
};

/// The deadline `seconds` from now, or absent when it cannot be represented (no limit).
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::uint64_t seconds);

}  // namespace nodrin::internal
