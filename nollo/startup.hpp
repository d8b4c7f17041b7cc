#pragma once
// Start-up: the start-up sequence (PATH from the login shell, logging, the catalogue, the
// platform line) and the window shell with its setup hook and the command dispatcher. Start-up
// is the only code that ends the process on an error (a catalogue that cannot be opened:
// "Failed to initialize SQL pool: " and the error's causes on standard error, status 1).
//
// Thread-safety: main() runs once, on the main thread.

#include <optional>
#include <string>
#include <string_view>

#include "nollo/error.hpp"
#include "platform/shell/app.hpp"

namespace nollo {

struct StartOptions {
  /// Let a WebDriver session drive the window (the process was started with "--automation").
  bool automation = false;
};

/// Runs the start-up sequence; on a normal quit the process ends with status 0 and this never
/// returns. Returns the error when the window shell cannot
/// be built or run.
[[nodiscard]] Result<void> main(StartOptions options = {});

/// The window shell's configuration: product, window and the embedded front end.
platform::shell::ShellConfig shell_config(StartOptions options = {});

/// The setup hook: records the shell's resource directory in RESOURCE_PATH (and logs it).
/// Ends the process when there is none or one was recorded before.
std::expected<void, std::string> setup_hook(platform::shell::App& app);

/// The start line for an operating-system description, or empty when it names no known system.
std::optional<std::string> platform_line(std::string_view os_description);

/// The text written to standard error for a start-up error: "Error: " and the message, then
/// a blank line, "Caused by:" and the causes, each on its own line indented by four spaces.
std::string error_report(const Error& error);

}  // namespace nollo
