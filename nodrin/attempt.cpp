/*
 * Runs one node action on its own thread and hands its result back through a shared block guarded
 * by a mutex. The caller waits, may request a stop, and takes the result once a wait has returned
 * true. The thread owns copies of all it uses, so it can outlive the Attempt.
 */
#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "nodrin/attempt_internal.hpp"

namespace nodrin::internal {
namespace {

Result<ValueMap> run_guarded(NodeAction& action, const Node& node, const ValueMap& inputs,
                             std::stop_token stop) {
  // An exception must not escape the attempt's thread (it would end the process).
  try {
    return action.execute(node, inputs, std::move(stop));
  } catch (const std::exception& e) {
    return std::unexpected(Error(fmt::format("the action raised an exception: {}", e.what())));
  } catch (...) {
    return std::unexpected(Error("the action raised an unknown exception"));
  }
}

}  // namespace

Attempt::Attempt(std::shared_ptr<NodeAction> action, const Node& node, const ValueMap& inputs,
                 std::shared_ptr<const void> hold) {
  try {
    thread_ = std::thread([shared = shared_, action = std::move(action), node = node,
                           inputs = inputs, stop = stop_.get_token(),
                           hold = std::move(hold)]() mutable {
      Result<ValueMap> result = run_guarded(*action, node, inputs, std::move(stop));
      {
        // Storing under the mutex keeps a waiter from missing the notification between its check
        // and its sleep.
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
      }
      shared->ended.notify_all();
      hold.reset();  // the action's work is over, whether or not the run still waits for it
    });
  } catch (const std::system_error& e) {
    // With no thread running, this error makes every wait return true at once and take_result
    // return it.
    start_error_ = Error(fmt::format("could not start the action: {}", e.what()));
  }
}

Attempt::~Attempt() {
  // No thread was started, so there is nothing to join or detach.
  if (!thread_.joinable()) return;
  bool ended;
  {
    std::lock_guard lock(shared_->mutex);
    ended = shared_->result.has_value();
  }
  if (ended) {
    // The result is already stored, so this waits only for the thread's last steps.
    thread_.join();
  } else {
    thread_.detach();  // the thread owns everything it uses
  }
}

bool Attempt::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (start_error_) return true;
  std::unique_lock lock(shared_->mutex);
  const auto ended = [&] { return shared_->result.has_value(); };
  if (!deadline) {
    shared_->ended.wait(lock, ended);
    return true;
  }
  // Returns whether a result is present, so one that arrives just as the time runs out still
  // counts.
  return shared_->ended.wait_until(lock, *deadline, ended);
}

bool Attempt::stop_and_wait(std::chrono::milliseconds grace) {
  stop_.request_stop();
  return wait_until(std::chrono::steady_clock::now() + grace);
}

Result<ValueMap> Attempt::take_result() {
  if (start_error_) return std::unexpected(*start_error_);
  std::lock_guard lock(shared_->mutex);
  // The optional stays engaged after the move, so the destructor still sees an ended action and
  // joins.
  return std::move(*shared_->result);
}

std::optional<std::chrono::steady_clock::time_point> deadline_after(std::uint64_t seconds) {
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::time_point::max() - now);
  // Adding so many seconds would overflow the clock's range. The largest 64-bit count therefore
  // gives no deadline, while 0 gives the present moment.
  if (seconds >= static_cast<std::uint64_t>(room.count())) return std::nullopt;
  return now + std::chrono::seconds(seconds);
}

}  // namespace nodrin::internal
