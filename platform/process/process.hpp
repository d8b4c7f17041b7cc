#pragma once
// This process and the processes it starts: its own executable and arguments, starting other
// programs (optionally with a piped standard output and their own session), waiting for them,
// and ending this process at once.
//
// Thread-safety: every function may be called from any thread; a Child object is used by one
// thread at a time.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::process {

struct Error {
  std::string message;
  const std::string& to_string() const { return message; }
};

template <typename T>
using Result = std::expected<T, Error>;

/// The absolute path of the running executable. Errors: the system cannot tell.
[[nodiscard]] Result<std::filesystem::path> current_exe();

/// This process's command-line arguments after the program name, as it was started.
[[nodiscard]] Result<std::vector<std::string>> current_args();

struct SpawnOptions {
  /// Variables set (or replaced) in the child's environment, which otherwise is this process's.
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  /// Standard input from /dev/null instead of this process's.
  bool null_stdin = false;
  /// Standard input from this file (wins over null_stdin).
  std::optional<std::filesystem::path> stdin_path;
  /// Standard input from a pipe that this process holds open (wins over stdin_path): the child
  /// reads end of file once Child::close_stdin is called or this process ends.
  bool pipe_stdin = false;
  /// Standard output into a pipe read with Child::read_stdout (wins over stdout_path).
  bool pipe_stdout = false;
  /// Standard output / error into these files (created or truncated).
  std::optional<std::filesystem::path> stdout_path;
  std::optional<std::filesystem::path> stderr_path;
  /// Standard error to /dev/null (wins over stderr_path).
  bool discard_stderr = false;
  /// Run the child in a session of its own: no controlling terminal, its own process group.
  bool new_session = false;
  std::optional<std::filesystem::path> working_dir;
  /// Descriptors of this process that the child gets under a number of its own: (this
  /// process's descriptor, the child's number, 3 or more). The child's copies stay open across
  /// its exec, whatever the originals' close-on-exec flag; this process's stay as they are.
  std::vector<std::pair<int, int>> pass_fds;
};

/// A started program. Destroying the object neither waits for nor stops the program.
class Child {
 public:
  Child(pid_t pid, int stdout_fd, int stdin_fd, bool own_group);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  /// Waits for the program to end. Its exit status, or 128 + the signal that ended it.
  [[nodiscard]] Result<int> wait();

  /// Waits at most `timeout`: the exit status, or empty while the program still runs.
  [[nodiscard]] Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout);

  /// Once the program has been waited for: the signal that ended it, 0 when it exited (an exit
  /// status of 128 + n is not a signal).
  int end_signal() const { return signal_; }

  /// Sends `sig` to the program (to its whole process group when it has its own session).
  void signal(int sig);

  /// Closes the write end of the piped standard input. Idempotent.
  void close_stdin();

  /// Reads the piped standard output until end of file, until `stop_after` has been seen (when
  /// not empty), or until `deadline`, whichever comes first. Requires: spawned with pipe_stdout.
  [[nodiscard]] std::string read_stdout(std::chrono::steady_clock::time_point deadline,
                                        std::string_view stop_after = {});

 private:
  void record(int status);

  pid_t pid_;
  int stdout_fd_;
  int stdin_fd_;
  bool own_group_;
  std::optional<int> status_;
  int signal_ = 0;
};

/// Starts `program` (a path, not searched on PATH) with `args` after the program name. Returns
/// once the new program runs. Errors: it cannot be started (missing, not executable, ...).
[[nodiscard]] Result<Child> spawn(const std::filesystem::path& program,
                                  std::span<const std::string> args,
                                  const SpawnOptions& options = {});

/// Flushes the standard streams and ends the process with `status` at once: no destructors,
/// no exit handlers.
[[noreturn]] void exit_now(int status);

}  // namespace platform::process
