// The application started in a process group of its own (as a terminal starts it) and that
// group signalled as a whole in the middle of an add (Ctrl+C, a session's SIGTERM, a closed
// terminal's SIGHUP): the signal reaches the application alone, which quits as the window
// shell does on it, no file is failed, and the next start catches up on every file.
//
// The application is this program started again as a child process (the "child" test below,
// which does nothing unless the parent hands it a folder), with its own data folder; like the
// shell, it ends a second after the signal, so that a worker the signal reached is seen ending.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/chunker/english_text.hpp"
#include "nollo/dag_executor.hpp"
#include "nollo/ingest/catch_up.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/ingest/worker_extractors.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFolderVariable = "ZORV_GROUP_SIGNAL_FOLDER";
constexpr const char* kCatchUpVariable = "ZORV_GROUP_SIGNAL_CATCH_UP";

std::atomic<int> signalled = 0;

// Quits a second after SIGINT, SIGTERM or SIGHUP, as the shell's event loop does once the
// signal reaches it, while the run's threads go on.
void quit_on_signals() {
  struct sigaction action {};
  action.sa_handler = [](int signal) { signalled = signal; };
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  std::thread([] {
    while (signalled == 0) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(1s);
    platform::process::exit_now(0);
  }).detach();
}

// The child: one add of the folder it is given, or the catch-up of the next start.
TEST(GroupSignalChild, AddsTheFolderItIsGiven) {
  const char* folder = std::getenv(kFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "run by GroupSignal only";
  quit_on_signals();
  (void)nollo::RESOURCE_PATH.set(fs::path(ZORV_RESOURCE_DIR));
  auto executor = nollo::get_dag_executor();
  auto pool = nollo::get_pool();
  ASSERT_TRUE(executor.has_value() && pool.has_value());
  const nollo::models::files::FileRepository files(**pool);
  // The embedding stage has no model here, so the runs report it; the rows matter.
  if (std::getenv(kCatchUpVariable) != nullptr) {
    (void)nollo::ingest::catch_up(**executor, files);
  } else {
    (void)nollo::ingest::add_parent_folder(**executor, files, folder);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The workers still running whose environment holds `variable`.
std::size_t workers_with(const std::string& variable) {
  std::size_t found = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string cmdline = read_file(entry.path() / "cmdline");
    if (cmdline.substr(0, cmdline.find('\0')) != ZORV_EXTRACT_WORKER_PATH) continue;
    const std::string environment = '\0' + read_file(entry.path() / "environ");
    found += environment.find('\0' + variable + '\0') != std::string::npos;
  }
  return found;
}

class GroupSignal : public ::testing::TestWithParam<int> {
 protected:
  // The child in a session and process group of its own, its output in `out`.
  platform::process::Child start(bool catch_up, const fs::path& out) {
    platform::process::SpawnOptions options;
    options.new_session = true;
    options.null_stdin = true;
    options.stdout_path = out;
    options.discard_stderr = true;
    options.set_env = {{kFolderVariable, (root_ / "docs").string()},
                       {"XDG_DATA_HOME", (root_ / "data").string()},
                       {"ZORV_EXTRACT_WORKER", ZORV_EXTRACT_WORKER_PATH}};
    if (catch_up) options.set_env.emplace_back(kCatchUpVariable, "1");
    const std::vector<std::string> args = {"--gtest_filter=GroupSignalChild.*"};
    auto child = platform::process::spawn(fs::read_symlink("/proc/self/exe"), args, options);
    EXPECT_TRUE(child.has_value()) << child.error().message;
    return std::move(*child);
  }

  // Each file's to_scan and failure, by name.
  std::map<std::string, std::string> statuses() {
    auto pool = nollo::open_catalogue(root_ / "data");
    EXPECT_TRUE(pool.has_value());
    std::map<std::string, std::string> out;
    auto rows = nollo::models::files::FileRepository(*pool).list_under((root_ / "docs").string());
    EXPECT_TRUE(rows.has_value());
    for (const auto& file : *rows) {
      if (!file.is_folder) out[file.name] = file.to_scan + (file.failure ? ": " + *file.failure : "");
    }
    return out;
  }

  platform::testing::TempDir root_;
};

TEST_P(GroupSignal, InTheMiddleOfAnAddFailsNoFileAndTheNextStartCatchesUp) {
  fs::create_directories(root_ / "docs");
  fs::create_directories(root_ / "data");
  // A small note, stored first, then six that take their workers a while.
  nollo::testing::write_file(root_ / "docs/a-note.md", "# Note\n\n" + zorv::bench::english_text(3000, 39));
  for (int i = 0; i < 6; ++i) {
    nollo::testing::write_file(root_ / "docs" / ("book" + std::to_string(i) + ".md"),
                               "# Book\n\n" + zorv::bench::english_text(6'000'000, 40 + i));
  }
  const std::string data = "XDG_DATA_HOME=" + (root_ / "data").string();
  {
    const fs::path out = root_ / "add.txt";
    auto app = start(/*catch_up=*/false, out);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (read_file(out).find("length ") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(read_file(out).find("length "), std::string::npos) << read_file(out);
    ASSERT_EQ(read_file(out).find("Executing node: embed"), std::string::npos)
        << "the add ended before the signal";
    EXPECT_GT(workers_with(data), 0u);
    ::kill(-app.pid(), GetParam());
    auto ended = app.wait_for(30s);
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ(**ended, 0);
  }
  // The application gone, its workers leave too.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (workers_with(data) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(workers_with(data), 0u);
  std::size_t written = 0;
  for (const auto& [name, status] : statuses()) {
    EXPECT_TRUE(status == "ContentWritten" || status == "FileQueued") << name << ": " << status;
    written += status == "ContentWritten";
  }
  EXPECT_LT(written, 7u) << "the signal came after the add";
  {
    auto next = start(/*catch_up=*/true, root_ / "catch-up.txt");
    auto ended = next.wait_for(120s);
    ASSERT_TRUE(ended.has_value() && ended->has_value());
  }
  const auto after = statuses();
  for (const auto& [name, status] : after) EXPECT_EQ(status, "ContentWritten") << name;
  EXPECT_EQ(after.size(), 7u) << ::testing::PrintToString(after);
}

INSTANTIATE_TEST_SUITE_P(Signals, GroupSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

}  // namespace
