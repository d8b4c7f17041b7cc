#pragma once
// For tests: starts a daemon that must not outlive the test process. A small /bin/sh guard
// starts it and waits on a pipe held by this process; when the pipe closes (close_stdin(), or
// this process ending in any way, even a crash) the guard stops the daemon with SIGTERM and
// waits for it. Standard output and error pass through to the daemon.

#include <string>
#include <vector>

#include "platform/process/process.hpp"

namespace platform::process::testing {

[[nodiscard]] inline Result<Child> spawn_tied(const std::filesystem::path& program,
                                              std::span<const std::string> args,
                                              SpawnOptions options = {}) {
  std::vector<std::string> guard_args = {
      "-c", "\"$0\" \"$@\" </dev/null & daemon=$!; read _; kill $daemon; wait $daemon",
      program.string()};
  guard_args.insert(guard_args.end(), args.begin(), args.end());
  options.pipe_stdin = true;
  options.stdin_path.reset();
  options.null_stdin = false;
  return spawn("/bin/sh", guard_args, options);
}

/// Stops a daemon started with spawn_tied and waits for its guard.
inline void stop_tied(Child& guard) {
  guard.close_stdin();
  (void)guard.wait();
}

}  // namespace platform::process::testing
