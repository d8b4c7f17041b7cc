#pragma once
// The user's per-user directories, after the XDG base-directory rules. Tests point them at a
// temporary folder through the same environment variables.
//
// Thread-safety: reads the environment on every call; safe as long as nobody calls setenv at once.

#include <filesystem>
#include <optional>

namespace platform::dirs {

/// The application-data directory: $XDG_DATA_HOME, else $HOME/.local/share. Relative values are
/// ignored, as the XDG rules ask. Empty when neither gives an absolute path.
std::optional<std::filesystem::path> data_dir();

/// The log (state) directory: $XDG_STATE_HOME, else $HOME/.local/state; empty as above.
std::optional<std::filesystem::path> log_dir();

/// The user's home directory: $HOME when absolute, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

}  // namespace platform::dirs
