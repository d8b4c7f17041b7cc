#include "platform/shell/testing/virtual_display.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/process/testing/tied_child.hpp"

namespace platform::shell::testing {

using namespace std::chrono_literals;

std::expected<std::unique_ptr<VirtualDisplay>, std::string> VirtualDisplay::start(int width,
                                                                                  int height) {
  std::unique_ptr<VirtualDisplay> display(new VirtualDisplay());
  platform::process::SpawnOptions options;
  options.pipe_stdout = true;
  options.null_stdin = true;
  options.discard_stderr = true;
  // -displayfd picks a free display number and writes it to the given descriptor (our pipe on
  // standard output) once the server accepts connections, which avoids races between tests.
  const std::vector<std::string> args = {
      "-displayfd",
      "1",
      "-screen",
      "0",
      std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten",
      "tcp",
      "-noreset"};
  auto server = platform::process::testing::spawn_tied("/usr/bin/Xvfb", args, options);
  if (!server) return std::unexpected("cannot start Xvfb: " + server.error().message);
  display->server_.emplace(std::move(*server));
  std::string number = display->server_->read_stdout(std::chrono::steady_clock::now() + 20s, "\n");
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return std::unexpected(std::string("Xvfb reported no display number"));
  display->name_ = ":" + number;
  ::setenv("DISPLAY", display->name_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return display;
}

std::expected<VirtualDisplay*, std::string> VirtualDisplay::shared() {
  // Never destroyed: GTK stays connected until the process ends, and the server then goes with
  // the process (see spawn_tied).
  static auto* display = [] {
    prepare_web_view_environment();
    return new std::expected<std::unique_ptr<VirtualDisplay>, std::string>(start());
  }();
  if (!*display) return std::unexpected(display->error());
  return display->value().get();
}

VirtualDisplay::~VirtualDisplay() {
  if (server_) platform::process::testing::stop_tied(*server_);
}

std::expected<void, std::string> VirtualDisplay::screenshot(
    const std::filesystem::path& png) const {
  platform::process::SpawnOptions options;
  options.set_env = {{"DISPLAY", name_}};
  options.discard_stderr = true;
  const std::vector<std::string> args = {"-display", name_, "-window", "root", png.string()};
  auto child = platform::process::spawn("/usr/bin/import", args, options);
  if (!child) return std::unexpected(child.error().message);
  auto status = child->wait();
  if (!status || *status != 0) return std::unexpected(std::string("import failed"));
  return {};
}

void prepare_web_view_environment() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  // Settings (the file chooser's, say) stay in memory instead of reaching for dconf.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

}  // namespace platform::shell::testing
