#pragma once
// For tests: a private X display (Xvfb) for windows to open on. While the object lives, this
// process's DISPLAY names it; the server is stopped when the object dies.
//
// Requires: created before GTK connects to a display. Not thread-safe.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/process.hpp"

namespace platform::shell::testing {

class VirtualDisplay {
 public:
  /// Starts Xvfb on a free display number. Errors: Xvfb is missing or does not start.
  [[nodiscard]] static std::expected<std::unique_ptr<VirtualDisplay>, std::string> start(
      int width = 1280, int height = 900);

  /// One display for the whole test process, started on first use and stopped at exit. GTK
  /// connects to one display per process, so tests of one program share it.
  [[nodiscard]] static std::expected<VirtualDisplay*, std::string> shared();

  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  /// ":<number>".
  const std::string& name() const { return name_; }

  /// Writes a PNG of the whole screen (ImageMagick's import). Errors: the capture failed.
  [[nodiscard]] std::expected<void, std::string> screenshot(const std::filesystem::path& png) const;

 private:
  VirtualDisplay() = default;
  std::string name_;
  std::optional<platform::process::Child> server_;
};

/// Environment for GTK and WebKit under a test display: the X11 back end and no accessibility
/// bus (none runs in tests).
void prepare_web_view_environment();

}  // namespace platform::shell::testing
