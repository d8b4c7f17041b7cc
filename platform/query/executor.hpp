#pragma once
// Where the engine's background work runs. Nodes that work in the background hand their jobs to
// the executor of the task context; the embedding program supplies one over its own thread pool,
// so the engine starts no threads of its own.
//
// Jobs may block (on their inputs); the helpers that submit them never make a job wait for
// another job queued behind it (see channel.hpp), so an executor of one thread suffices.
//
// Thread-safety: spawn may be called from any thread, also from inside a job.

#include <functional>

namespace platform::query {

class Executor {
 public:
  virtual ~Executor() = default;
  /// Runs `job` soon on one of the executor's threads. `job` does not throw.
  virtual void spawn(std::move_only_function<void()> job) = 0;
};

}  // namespace platform::query
