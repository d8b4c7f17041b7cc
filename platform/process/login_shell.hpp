#pragma once
// The PATH of the user's login shell. Programs started from a desktop launcher get a minimal
// PATH; the login shell's (with the user's profile read) is what the user expects.
//
// Thread-safety: login_shell_path may run on any thread; import_login_shell_path changes the
// process environment and must run before other threads read it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::process {

/// The login shell: $SHELL when set and not empty, else `fallback`.
std::filesystem::path login_shell(std::string_view fallback);

/// Runs `shell` as a login, interactive shell (no terminal, standard input from /dev/null) that
/// prints its environment, and returns the PATH it reports. Empty when the shell cannot be
/// started, fails, reports no PATH, or takes longer than `timeout` (it is then killed).
std::optional<std::string> login_shell_path(const std::filesystem::path& shell,
                                            std::chrono::milliseconds timeout);

/// Sets this process's PATH to the one `shell` reports. On any failure PATH stays as it was.
/// Returns whether PATH was set.
bool import_login_shell_path(const std::filesystem::path& shell, std::chrono::milliseconds timeout);

/// The PATH value in the output of `env` framed by the markers that login_shell_path uses;
/// empty when the output holds no complete frame or no PATH line.
std::optional<std::string> path_from_login_output(std::string_view output);

}  // namespace platform::process
