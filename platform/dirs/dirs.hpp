#pragma once
// The user's per-user directories, after the XDG base-directory rules. Tests point them at a
// temporary folder through the same environment variables.
//
// Thread-safety: reads the environment on every call; safe as long as nobody calls setenv at once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::dirs {

/// The application-data directory: $XDG_DATA_HOME, else $HOME/.local/share. Relative values are
/// ignored, as the XDG rules ask. Empty when neither gives an absolute path.
std::optional<std::filesystem::path> data_dir();

/// The log (state) directory: $XDG_STATE_HOME, else $HOME/.local/state; empty as above.
std::optional<std::filesystem::path> log_dir();

/// The user's home directory: $HOME when absolute, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

/// Creates `folder` (missing parents with the usual mode) and makes it the user's own, mode
/// 0700, also when it existed: the application's data and logs are nobody else's to read.
/// Errors: the system's message.
[[nodiscard]] std::expected<void, std::string> create_private_folder(
    const std::filesystem::path& folder);

/// Creates `file` empty with mode 0600 when it is missing, or takes an existing one of the
/// user's to 0600. Errors: the system's message.
[[nodiscard]] std::expected<void, std::string> make_private_file(const std::filesystem::path& file);

}  // namespace platform::dirs
