/*
 * Starts programs with posix_spawn, reads their output and collects their status, and tells the
 * running program its own path and arguments. spawn copies the descriptors to pass, creates the
 * pipes, has SpawnSetup turn the options into file actions, and hands the pid and this side's pipe
 * ends to a Child. The Child owns those ends until it is moved from or destroyed. wait and
 * wait_for store the status through record; once it is stored they return it again, and signal
 * does nothing.
 */
#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace platform::process {
namespace {

// Takes the error number as an argument because posix_spawn returns its error, and because
// cleaning up may change errno before the message is made.
Error system_error(std::string what, int error) {
  return Error{std::move(what) + ": " + std::strerror(error)};
}

// Follows the shells' convention: a program that exits with 3 gives 3, one killed by signal 9
// gives 128 + 9 = 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// Copies this process's environment without the names to unset or to set, then appends the set
// ones, so an overridden name does not appear twice. A name in both lists ends up set.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& unset : options.unset_env) replaced = replaced || unset == name;
    for (const auto& [key, value] : options.set_env) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [key, value] : options.set_env) env.push_back(key + "=" + value);
  return env;
}

// The result points into the given strings and ends with the null pointer that posix_spawn
// expects. The strings must outlive it and stay unchanged meanwhile.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// File actions and attributes for posix_spawn, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Records what the child does before it runs the program; the actions take place in the order
  // added here. A descriptor of -1 means that there is no such pipe.
  void apply(const SpawnOptions& options, int pipe_write_end, int stdin_read_end,
             const std::vector<std::pair<int, int>>& passed) {
    constexpr int kCreate = O_WRONLY | O_CREAT | O_TRUNC;
    // A pipe wins over a path, and a path over /dev/null. With none of them the child inherits
    // this process's standard input.
    if (stdin_read_end >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions_, stdin_read_end, 0);
    } else if (options.stdin_path) {
      ::posix_spawn_file_actions_addopen(&actions_, 0, options.stdin_path->c_str(), O_RDONLY, 0);
    } else if (options.null_stdin) {
      ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    }
    if (pipe_write_end >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions_, pipe_write_end, 1);
    } else if (options.stdout_path) {
      ::posix_spawn_file_actions_addopen(&actions_, 1, options.stdout_path->c_str(), kCreate, 0644);
    }
    if (options.discard_stderr) {
      ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    } else if (options.stderr_path) {
      ::posix_spawn_file_actions_addopen(&actions_, 2, options.stderr_path->c_str(), kCreate, 0644);
    }
    // Last, so that the standard streams were taken from their sources before a passed
    // descriptor lands on a number one of those used.
    for (const auto& [from, to] : passed) ::posix_spawn_file_actions_adddup2(&actions_, from, to);
    // Comes after the files are opened, so relative stdin, stdout and stderr paths are resolved in
    // this process's directory. A relative program path is resolved in the new one.
    if (options.working_dir) {
      ::posix_spawn_file_actions_addchdir_np(&actions_, options.working_dir->c_str());
    }
    // The signal mask and defaults set below take effect only because these flags ask for them.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attributes_, flags);
    // The child starts with no blocked signals and default dispositions, whatever this
    // process's threads have set up.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Close-on-exec copies of the descriptors to pass, numbered above every target: the child's
// dup2 then never lands on a source not yet copied, and never copies a descriptor onto
// itself (which would keep its close-on-exec flag).
class PassedFds {
 public:
  // To pass 5 as 3 and 3 as 4, the highest target is 4, so the copies get free numbers from 5 up,
  // say 6 and 7. The child then copies 6 to 3 and 7 to 4, and the first step does not destroy the
  // source of the second. On failure the constructor stops with error set, and the destructor
  // closes the copies already made.
  explicit PassedFds(const std::vector<std::pair<int, int>>& wanted) {
    int above = 2;
    for (const auto& [from, to] : wanted) above = std::max(above, to);
    for (const auto& [from, to] : wanted) {
      const int copy = ::fcntl(from, F_DUPFD_CLOEXEC, above + 1);
      if (copy < 0) {
        error_ = errno;
        return;
      }
      copies_.emplace_back(copy, to);
    }
  }
  ~PassedFds() {
    for (const auto& [copy, to] : copies_) ::close(copy);
  }
  PassedFds(const PassedFds&) = delete;
  PassedFds& operator=(const PassedFds&) = delete;

  int error() const { return error_; }
  const std::vector<std::pair<int, int>>& copies() const { return copies_; }

 private:
  std::vector<std::pair<int, int>> copies_;
  int error_ = 0;
};

}  // namespace

// The link in /proc names the file being run, however the program was called.
Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error{"cannot read /proc/self/exe: " + ec.message()});
  return path;
}

// The file holds the arguments with a NUL after each. "app", NUL, "x", NUL is 6 bytes: the second
// round moves start to 6, which ends the loop without an extra empty argument. Empty arguments in
// between are kept, and the program name is removed at the end.
Result<std::vector<std::string>> current_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return std::unexpected(Error{"cannot read /proc/self/cmdline"});
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.emplace_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Result<Child> spawn(const std::filesystem::path& program, std::span<const std::string> args,
                    const SpawnOptions& options) {
  // Numbers 0 to 2 belong to the standard streams, which have options of their own.
  for (const auto& [from, to] : options.pass_fds) {
    if (to < 3) return std::unexpected(Error{"a passed descriptor needs a number of 3 or more"});
  }
  const PassedFds passed(options.pass_fds);
  if (passed.error() != 0) {
    return std::unexpected(system_error("cannot pass a descriptor", passed.error()));
  }
  int pipe_fds[2] = {-1, -1};
  int stdin_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the started program, apart from the copies made onto
  // its standard streams, and out of programs that other threads start meanwhile.
  if (options.pipe_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(system_error("cannot create a pipe", errno));
  }
  if (options.pipe_stdin && ::pipe2(stdin_fds, O_CLOEXEC) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    for (int fd : pipe_fds)
      if (fd >= 0) ::close(fd);
    return std::unexpected(system_error("cannot create a pipe", error));
  }
  SpawnSetup setup;
  setup.apply(options, pipe_fds[1], stdin_fds[0], passed.copies());

  std::vector<std::string> argv_strings;
  // By convention the first argument is the program itself; the caller's arguments follow.
  argv_strings.push_back(program.string());
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(options);
  // Taken once both string lists are complete, because growing them later would leave these
  // pointers dangling.
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  pid_t pid = -1;
  // The program is used as a path; PATH is not searched for it.
  const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                               argv.data(), envp.data());
  // The child has its own copies by now. If this process kept the write end of the output pipe,
  // read_stdout would not see end of file when the program closes it.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (stdin_fds[0] >= 0) ::close(stdin_fds[0]);
  if (rc != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    if (stdin_fds[1] >= 0) ::close(stdin_fds[1]);
    return std::unexpected(system_error("cannot start " + program.string(), rc));
  }
  // In a new session the child leads its own process group, so new_session also tells the Child to
  // signal the whole group.
  return Child(pid, pipe_fds[0], stdin_fds[1], options.new_session);
}

Child::Child(pid_t pid, int stdout_fd, int stdin_fd, bool own_group)
    : pid_(pid), stdout_fd_(stdout_fd), stdin_fd_(stdin_fd), own_group_(own_group) {}

// The descriptors are taken out of the source, so its destructor does not close them a second
// time.
Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      own_group_(other.own_group_),
      status_(other.status_),
      signal_(other.signal_) {}

// Closes the pipe ends but neither ends the program nor collects its status; that is left to
// signal and wait.
Child::~Child() {
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  close_stdin();
}

// The number is set to -1, so a repeated call does nothing. The program reads end of file once no
// other write end is open.
void Child::close_stdin() {
  if (stdin_fd_ >= 0) ::close(std::exchange(stdin_fd_, -1));
}

Result<int> Child::wait() {
  // A child can be collected once; a second waitpid would fail, so the stored status answers later
  // calls.
  if (status_) return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(system_error("waitpid", errno));
  }
  record(status);
  return *status_;
}

// Returns the decoded status, or an empty optional when the time runs out with the program still
// running.
Result<std::optional<int>> Child::wait_for(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A descriptor that becomes readable when the program ends, so that the wait ends with it;
  // where the system has none, the wait looks every few milliseconds.
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  while (true) {
    int status = 0;
    // Looked at before the deadline, so a timeout of 0 still finds a program that has already
    // ended.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      record(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      const int error = errno;
      if (ended >= 0) ::close(ended);
      return std::unexpected(system_error("waitpid", error));
    }
    // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (ended >= 0) {
      pollfd ready{ended, POLLIN, 0};
      (void)::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    } else {
      // Sleeps at most 5 ms at a time, and less when the deadline is nearer.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  if (ended >= 0) ::close(ended);
  return status_;
}

void Child::record(int status) {
  // An exit with 137 and a death by signal 9 both decode to 137; signal_ tells them apart, with 0
  // for a normal exit.
  status_ = decode_status(status);
  signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void Child::signal(int sig) {
  // Once the status is collected the system may give the pid to another process, which must not
  // get the signal.
  if (status_) return;
  ::kill(own_group_ ? -pid_ : pid_, sig);
}

// Reads until the marker has appeared, the pipe ends, the deadline passes or an error occurs, and
// returns what has arrived by then. The result may be incomplete, or hold text after the marker.
std::string Child::read_stdout(std::chrono::steady_clock::time_point deadline,
                               std::string_view stop_after) {
  std::string out;
  if (stdout_fd_ < 0) return out;
  char buffer[4096];
  // Searches all the text gathered so far, so a marker split between two reads is found. An empty
  // marker means reading on to end of file or the deadline.
  while (stop_after.empty() || out.find(stop_after) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{stdout_fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    // An interrupted poll starts over with the time left worked out afresh, so signals do not
    // prolong the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void exit_now(int status) {
  // _exit runs no exit handlers or static destructors and does not flush the C streams, so their
  // buffered output has to be written here.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace platform::process
