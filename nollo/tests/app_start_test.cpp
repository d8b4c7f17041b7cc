// Starts the application executable on a private display and checks what the log sees: the
// day's log file gets the start lines, the window opens, and the process quits cleanly. (What
// the page shows and calls is checked end to end in ui/e2e/, through the WebDriver.)
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/format.hpp"
#include "platform/process/process.hpp"
#include "platform/shell/testing/virtual_display.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AppStart : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"data", "state", "cache", "cwd"}) {
      std::filesystem::create_directories(dir_ / sub);
    }
  }

  platform::process::SpawnOptions options(bool with_display = true) const {
    platform::process::SpawnOptions options;
    options.working_dir = dir_ / "cwd";
    options.stdout_path = dir_ / "stdout.txt";
    options.stderr_path = dir_ / "stderr.txt";
    options.null_stdin = true;
    options.set_env = {{"XDG_DATA_HOME", (dir_ / "data").string()},
                       {"XDG_STATE_HOME", state_home_.string()},
                       {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                       // A login shell that fails: start-up goes on with PATH unchanged.
                       {"SHELL", "/bin/false"},
                       // No session bus: keys read as empty, and nothing is started for one.
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
                       {"NO_AT_BRIDGE", "1"},
                       {"GDK_BACKEND", "x11"}};
    options.unset_env = {"BRASK_LOG", "ZORV_RESOURCE_DIR", "WAYLAND_DISPLAY"};
    if (with_display) {
      auto display = platform::shell::testing::VirtualDisplay::shared();
      EXPECT_TRUE(display.has_value()) << display.error();
      if (display) options.set_env.emplace_back("DISPLAY", (*display)->name());
    } else {
      options.unset_env.push_back("DISPLAY");
    }
    return options;
  }

  // Waits until `read()` holds `text`.
  template <typename Read>
  bool wait_for(Read read, const std::string& text, std::chrono::seconds limit = 60s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The shell has run its setup and opens the window; the page then loads (the first start
  // shows the wizard, which calls no command).
  bool wait_for_window(std::chrono::seconds limit = 60s) const {
    const bool started =
        wait_for([this] { return log_text(); }, "INFO nollo: Resource path", limit);
    if (started) std::this_thread::sleep_for(1s);
    return started;
  }

  // Sends SIGTERM (as a desktop session ending the program does) and returns the exit status.
  int quit(platform::process::Child& app) const {
    app.signal(SIGTERM);
    auto status = app.wait_for(30s);
    if (!status || !status->has_value()) {
      app.signal(SIGKILL);
      (void)app.wait();
      return -1;
    }
    return **status;
  }

  // The command names of the direct children of `pid`, one per line.
  static std::string child_names(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    std::string names;
    for (pid_t child; children >> child;) {
      names += read_file("/proc/" + std::to_string(child) + "/comm");
    }
    return names;
  }

  std::string stdout_text() const { return read_file(dir_ / "stdout.txt"); }
  std::string stderr_text() const { return read_file(dir_ / "stderr.txt"); }
  std::string log_text() const {
    return read_file(
        state_home_ / "Zorv" /
        ("app.log." + platform::log::format_utc_date(std::chrono::system_clock::now())));
  }

  platform::testing::TempDir dir_;
  std::filesystem::path state_home_ = dir_ / "state";
};

TEST_F(AppStart, ShowsThePageLogsTheStartAndQuitsCleanly) {
  auto app = platform::process::spawn(ZORV_EXECUTABLE, {}, options());
  ASSERT_TRUE(app.has_value()) << app.error().message;
  ASSERT_TRUE(wait_for_window()) << "stdout:\n" << stdout_text() << "\nstderr:\n" << stderr_text();
  EXPECT_EQ(quit(*app), 0) << stderr_text();

  EXPECT_EQ(stdout_text().rfind("Tracing initialized successfully.\n", 0), 0u) << stdout_text();
  EXPECT_EQ(stdout_text().find(" INFO "), std::string::npos)
      << "INFO lines stay off the console by default";
  const std::string log = log_text();
  std::size_t at = 0;
  for (const std::string& line : std::vector<std::string>{
           "INFO nollo: Tracing initialized successfully.\n", "INFO nollo: Initializing pool...\n",
           "INFO nollo: SQL pool initialized and migrations applied.\n",
           "INFO nollo: Application initialized successfully.\n",
           "INFO nollo: Application started: Running on Linux",
           "INFO nollo: Resource path: \"" + std::string(ZORV_RESOURCE_DIR) + "\"\n"}) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << log;
    at = found + line.size();
  }
}

TEST_F(AppStart, RunsWithoutLoggingWhenTheLogFolderCannotBeMade) {
  std::ofstream(dir_ / "state-file") << "not a folder";
  state_home_ = dir_ / "state-file";
  auto app = platform::process::spawn(ZORV_EXECUTABLE, {}, options());
  ASSERT_TRUE(app.has_value()) << app.error().message;
  ASSERT_TRUE(wait_for([this] { return stderr_text(); }, "Failed to initialize tracing.\n"))
      << stderr_text();
  // No log file to watch: the window is up once the web view's process runs.
  ASSERT_TRUE(wait_for([&] { return child_names(app->pid()); }, "WebKit")) << stderr_text();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(quit(*app), 0);
  EXPECT_EQ(stderr_text().rfind("Failed to initialize tracing.\n", 0), 0u) << stderr_text();
  EXPECT_EQ(stdout_text().find("Tracing initialized"), std::string::npos);
}

TEST_F(AppStart, CatalogueThatCannotBeOpenedEndsTheProcessBeforeTheWindow) {
  // The application-data directory is a file, so the catalogue's folder cannot be made.
  std::ofstream(dir_ / "data-file") << "not a folder";
  auto opts = options();
  for (auto& [name, value] : opts.set_env) {
    if (name == "XDG_DATA_HOME") value = (dir_ / "data-file").string();
  }
  auto app = platform::process::spawn(ZORV_EXECUTABLE, {}, opts);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  auto status = app->wait_for(30s);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ(**status, 1);
  EXPECT_EQ(stderr_text().rfind("Failed to initialize SQL pool: ", 0), 0u) << stderr_text();
  EXPECT_EQ(stdout_text().find("entered DB get"), std::string::npos) << "no window opened";
  EXPECT_EQ(log_text().find("Application initialized successfully."), std::string::npos);
}

TEST_F(AppStart, NoDisplayEndsWithTheShellError) {
  auto app = platform::process::spawn(ZORV_EXECUTABLE, {}, options(/*with_display=*/false));
  ASSERT_TRUE(app.has_value()) << app.error().message;
  auto status = app->wait_for(30s);
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ(**status, 1);
  const std::string expected =
      "Error: Error while running the application shell\n\nCaused by:\n"
      "    cannot open a display (is DISPLAY set?)\n";
  const std::string err = stderr_text();
  ASSERT_GE(err.size(), expected.size()) << err;
  EXPECT_EQ(err.substr(err.size() - expected.size()), expected) << err;
}

}  // namespace
