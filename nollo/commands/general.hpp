#pragma once
// The two commands with no other home: a greeting, and a demonstration job that reports its
// progress to the page.
//
// Thread-safety: greet from any thread; long_running_job on its own task.

#include <chrono>
#include <string>
#include <string_view>

#include "nollo/error.hpp"
#include "platform/shell/window.hpp"

namespace nollo::commands {

/// Prints "list_files function called with path: <name>" and returns the greeting.
std::string greet(std::string_view name);

/// Emits "progress" with 0, 1, ... 100 to `window`, waiting `interval` after each.
/// Errors: an event cannot be emitted (the shell's message); no further events are sent.
[[nodiscard]] Result<void> long_running_job(
    platform::shell::Window& window,
    std::chrono::milliseconds interval = std::chrono::milliseconds(40));

}  // namespace nollo::commands
