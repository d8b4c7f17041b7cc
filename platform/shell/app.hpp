#pragma once
// The desktop window shell: a GTK window holding a web view that shows a page served from
// assets inside the executable under the shell's own URI scheme, a bridge through which that
// page calls named commands and listens to events, native file and folder pickers, and a thread
// pool of its own on which command handlers run their longer work.
//
// Every served file carries the content-security policy of page_policy.hpp; only the
// configured origin is served or navigated to; refusals are logged once each.
//
// Thread-safety: create() and run() on the main thread; quit() and runtime() from any thread.

#include <asio/thread_pool.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  /// The asset shown first, a path of the asset table ("index.html").
  std::string page = "index.html";
  int width = 800;
  int height = 600;
  /// Smallest inner size; 0 for none.
  int min_width = 0;
  int min_height = 0;
  /// Whether files dropped on the window are handed to the page.
  bool file_drop = true;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  /// Reverse-domain identifier; names the folders of the web view's own storage.
  std::string identifier;
  std::string description;
  /// The one origin of the pages, <scheme>://<host>/<path>: nothing else is navigated to or
  /// served, and only its top-level page reaches the bridge (see page_policy.hpp).
  std::string scheme = "app";
  std::string host = "localhost";
  /// Where the pages' frames may load from (CSP frame-src source expressions); none when empty.
  std::vector<std::string> frame_sources;
  /// The name of the page-side global object of the bridge.
  std::string script_global = "__SHELL__";
  std::vector<WindowConfig> windows;
  AssetList assets;
  /// Resource directory: the value of this environment variable when set and not empty, else
  /// `build_resource_dir` when that folder exists, else the executable's folder.
  std::string resource_dir_env;
  std::filesystem::path build_resource_dir;
  /// Lets a WebDriver session drive the windows (WebKit automation). Set it only when the
  /// driver started the process with the explicit flag (automation_requested): otherwise any
  /// local program could take over the page and its bridge.
  bool automation = false;
  /// With `automation` only: when this environment variable names a file, the native pickers
  /// are not shown; each call reads the file (one path a line, none for a cancel) and removes
  /// it, so an end-to-end test chooses what the user would.
  std::string scripted_picks_env = "SHELL_TEST_PICKS";
};

/// The flag on the command line that asks for automation: "--automation", as the WebDriver
/// starts the browser it drives.
inline constexpr std::string_view kAutomationFlag = "--automation";

/// True when `args` (the command line after the program name) holds kAutomationFlag.
bool automation_requested(std::span<char* const> args);

class App;

/// Called once on the main thread before any window opens or any command is delivered.
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class App {
 public:
  /// Connects to the display. Errors: no display can be opened.
  [[nodiscard]] static Result<std::unique_ptr<App>> create(ShellConfig config);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const ShellConfig& config() const;

  /// The shell's own thread pool, for command work that should not hold the main thread.
  asio::thread_pool& runtime();

  /// The application's resource directory (see ShellConfig), or empty when none can be found.
  std::optional<std::filesystem::path> resource_dir() const;

  /// Runs `setup`, opens the configured windows and runs the event loop until quit() is called,
  /// the last window is closed, or the process receives SIGINT, SIGTERM or SIGHUP. Calls reach
  /// `handler` on the main thread. Errors: setup fails, or a window cannot be opened.
  [[nodiscard]] Result<void> run(SetupHook setup, CommandHandler handler);

  /// Ends the event loop; run() then returns. Any thread.
  void quit();

  /// The open window with `label`, or null.
  std::shared_ptr<Window> window(std::string_view label) const;

  struct Impl;

 private:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::shell
