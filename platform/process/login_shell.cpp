/*
 * Finds the PATH of the user's login shell by running that shell and reading what it prints.
 * login_shell_path starts it with a script that frames the output of env between two markers,
 * path_from_login_output takes PATH from that frame, and import_login_shell_path puts it into this
 * process's environment. Whatever goes wrong on the way ends as an empty result, so PATH is then
 * left alone.
 */
#include "platform/process/login_shell.hpp"

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/process/process.hpp"

namespace platform::process {
namespace {

// The script and the parser share these markers, so both change together.
constexpr std::string_view kBegin = "__LOGIN_SHELL_ENV_BEGIN__";
constexpr std::string_view kEnd = "__LOGIN_SHELL_ENV_END__";

}  // namespace

std::filesystem::path login_shell(std::string_view fallback) {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell != '\0') return shell;
  return std::filesystem::path(fallback);
}

std::optional<std::string> path_from_login_output(std::string_view output) {
  // The frame keeps lines printed by the user's start-up files out of the environment.
  const auto begin = output.rfind(std::string(kBegin) + "\n");
  // The marker has to be followed by a line feed, and the last such place counts. A copy of the
  // command text, where a semicolon follows the marker, is not taken for the frame.
  if (begin == std::string_view::npos) return std::nullopt;
  const auto body_start = begin + kBegin.size() + 1;
  const auto end = output.find(kEnd, body_start);
  if (end == std::string_view::npos) return std::nullopt;
  std::istringstream lines{std::string(output.substr(body_start, end - body_start))};
  std::optional<std::string> path;
  for (std::string line; std::getline(lines, line);) {
    // Skips the 5 characters of "PATH=", so "PATH=/usr/bin:/bin" gives "/usr/bin:/bin". A later
    // PATH line replaces an earlier one.
    if (line.starts_with("PATH=")) path = line.substr(5);
  }
  if (path && path->empty()) return std::nullopt;
  return path;
}

std::optional<std::string> login_shell_path(const std::filesystem::path& shell,
                                            std::chrono::milliseconds timeout) {
  // One deadline covers both reading and waiting, so the two together keep to the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string script =
      "echo " + std::string(kBegin) + "; env; echo " + std::string(kEnd) + "; exit";
  const std::vector<std::string> args = {"-i", "-l", "-c", script};
  SpawnOptions options;
  options.null_stdin = true;
  options.pipe_stdout = true;
  options.discard_stderr = true;
  // Its own session makes the shell the leader of a process group, so the kill below also reaches
  // programs it started in that group.
  options.new_session = true;
  auto child = spawn(shell, args, options);
  if (!child) return std::nullopt;

  // Stops at the end marker instead of at end of file, because a background program from the
  // start-up files may hold the pipe open.
  const std::string output = child->read_stdout(deadline, kEnd);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The time left may be negative by now; with 0 the wait still looks once whether the shell has
  // ended.
  auto status = child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status || !status->has_value()) {
    // Reached when waiting failed or the time ran out. The wait after the kill collects the shell,
    // so that no zombie stays behind.
    child->signal(SIGKILL);
    (void)child->wait();
    return std::nullopt;
  }
  if (**status != 0) return std::nullopt;
  return path_from_login_output(output);
}

bool import_login_shell_path(const std::filesystem::path& shell,
                             std::chrono::milliseconds timeout) {
  auto path = login_shell_path(shell, timeout);
  if (!path) return false;
  return ::setenv("PATH", path->c_str(), /*overwrite=*/1) == 0;
}

}  // namespace platform::process
