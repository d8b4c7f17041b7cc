/*
 * Starts real programs, mostly /bin/sh with a one-line script, and checks what comes back through
 * exit statuses, files, pipes and signals. A Child does not wait when destroyed, so the tests wait
 * explicitly, and they look at output files only once the writer has ended. The restart test is
 * the exception: its second process is not a child of this one, so it polls a file instead.
 */
#include "platform/process/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::process::SpawnOptions;

// A file that is missing or cannot be opened reads as an empty string, which lets the restart test
// poll before the file exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CurrentExe, IsThisTestProgram) {
  ASSERT_OK_AND_ASSIGN(auto exe, platform::process::current_exe());
  EXPECT_TRUE(exe.is_absolute());
  // Tied to the name the build gives this test executable; renaming the target means changing it
  // here.
  EXPECT_EQ(exe.filename(), "platform_process_tests");
}

TEST(Spawn, WritesOutputAndReportsExitStatus) {
  platform::testing::TempDir dir;
  SpawnOptions options;
  options.stdout_path = dir / "out.txt";
  options.working_dir = dir.path();
  options.set_env = {{"PROBE_VALUE", "from the parent"}};
  const std::vector<std::string> args = {"-c", "pwd; echo \"$PROBE_VALUE\"; exit 7"};
  ASSERT_OK_AND_ASSIGN(auto child, platform::process::spawn("/bin/sh", args, options));
  ASSERT_OK_AND_ASSIGN(int status, child.wait());
  EXPECT_EQ(status, 7);
  // The shell's pwd prints the directory with symbolic links resolved, so the expected path is
  // resolved too.
  EXPECT_EQ(read_file(dir / "out.txt"),
            std::filesystem::canonical(dir.path()).string() + "\nfrom the parent\n");
}

TEST(Spawn, UnsetVariablesAreGoneInTheChild) {
  ::setenv("PROBE_SECRETISH", "x", 1);
  SpawnOptions options;
  options.pipe_stdout = true;
  options.unset_env = {"PROBE_SECRETISH"};
  // The form ${NAME-unset} falls back only when the variable does not exist. One that was merely
  // emptied would print "[]", so the test tells removal from blanking.
  const std::vector<std::string> args = {"-c", "echo \"[${PROBE_SECRETISH-unset}]\""};
  ASSERT_OK_AND_ASSIGN(auto child, platform::process::spawn("/bin/sh", args, options));
  EXPECT_EQ(child.read_stdout(std::chrono::steady_clock::now() + 10s), "[unset]\n");
  EXPECT_EQ(child.wait().value(), 0);
}

TEST(Spawn, MissingProgramIsAnError) {
  EXPECT_ERROR_CONTAINS(platform::process::spawn("/nonexistent/program", {}),
                        "cannot start /nonexistent/program");
}

TEST(Spawn, WaitForTimesOutAndSignalEndsTheGroup) {
  SpawnOptions options;
  // signal() reaches the whole group only for a child with its own session; otherwise the
  // background sleep would be left running.
  options.new_session = true;
  // The shell's own child is in the same new process group, so the signal reaches both.
  const std::vector<std::string> args = {"-c", "sleep 30 & wait"};
  ASSERT_OK_AND_ASSIGN(auto child, platform::process::spawn("/bin/sh", args, options));
  ASSERT_OK_AND_ASSIGN(auto early, child.wait_for(50ms));
  EXPECT_FALSE(early.has_value());
  child.signal(SIGTERM);
  ASSERT_OK_AND_ASSIGN(auto status, child.wait_for(10s));
  // An empty optional never equals a number, so this also fails if the wait timed out. SIGTERM is
  // 15 on Linux, giving 143.
  EXPECT_EQ(status, 128 + SIGTERM);
}

// The child writes to the passed descriptor; the parent reads what it wrote once the child,
// holding the last copy of the write end, has ended. A source numbered like its target (9 to
// 9) still reaches the child open.
TEST(Spawn, PassesDescriptorsUnderTheirNewNumbers) {
  // With -1 the pipe keeps the number it was given and is passed as 3; with 9 the source and the
  // target are the same number.
  for (const int source : {-1, 9}) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int write_end = fds[1];
    if (source >= 0) {
      // Close-on-exec is set here on purpose. Duplicating a descriptor onto its own number with
      // dup2 changes nothing and leaves that flag set, so spawn has to treat this case separately
      // for the child to see it open.
      ASSERT_EQ(::dup3(fds[1], source, O_CLOEXEC), source);
      ::close(fds[1]);
      write_end = source;
    }
    SpawnOptions options;
    options.pass_fds = {{write_end, source >= 0 ? source : 3}};
    const std::string target = std::to_string(source >= 0 ? source : 3);
    const std::vector<std::string> args = {"-c", "echo passed >&" + target};
    ASSERT_OK_AND_ASSIGN(auto child, platform::process::spawn("/bin/sh", args, options));
    ::close(write_end);
    // Waiting before reading cannot block the child: the 7 bytes of "passed\n" fit in the pipe's
    // buffer.
    EXPECT_EQ(child.wait().value(), 0);
    char buffer[64] = {};
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "passed\n")
        << "source " << source;
  }
}

TEST(Spawn, PassedDescriptorsNeedANumberAboveTheStandardStreams) {
  SpawnOptions options;
  // Source 0 is an ordinary descriptor; it is the target 2, below the minimum of 3, that must be
  // refused.
  options.pass_fds = {{0, 2}};
  EXPECT_ERROR_CONTAINS(platform::process::spawn("/bin/true", {}, options), "3 or more");
}

// A signal and an exit status of 128 + its number read alike from wait(); end_signal tells
// them apart.
TEST(Spawn, EndSignalTellsASignalFromAnExitStatus) {
  // $$ is the shell's own process id, so the shell itself dies of the signal. SIGSEGV is 11, and
  // 128 + 11 is the 139 that the second script returns as a plain exit status.
  const std::vector<std::string> killed = {"-c", "kill -SEGV $$"};
  ASSERT_OK_AND_ASSIGN(auto crashed, platform::process::spawn("/bin/sh", killed));
  EXPECT_EQ(crashed.wait().value(), 128 + SIGSEGV);
  EXPECT_EQ(crashed.end_signal(), SIGSEGV);
  const std::vector<std::string> exits = {"-c", "exit 139"};
  ASSERT_OK_AND_ASSIGN(auto exited, platform::process::spawn("/bin/sh", exits));
  // Uses wait_for where the first half used wait, so end_signal is checked after both ways of
  // waiting.
  ASSERT_OK_AND_ASSIGN(auto status, exited.wait_for(10s));
  EXPECT_EQ(status, 139);
  EXPECT_EQ(exited.end_signal(), 0);
}

TEST(Restart, StartsTheSameProgramWithTheSameArgumentsThenExits) {
  platform::testing::TempDir dir;
  const auto state = dir / "state.txt";
  // The probe takes its first argument as the state file and logs all of them joined by "|". The
  // empty last argument therefore shows up as a trailing "|", which proves that it survived the
  // restart.
  const std::vector<std::string> args = {state.string(), "with space", "--flag=1", ""};
  ASSERT_OK_AND_ASSIGN(auto first, platform::process::spawn(PROCESS_PROBE_PATH, args));
  ASSERT_OK_AND_ASSIGN(int status, first.wait());
  EXPECT_EQ(status, 0);

  std::vector<std::string> lines;
  // Up to 500 rounds of 10 ms, about 5 seconds. The second run was started by the first, so this
  // process cannot wait for it.
  for (int i = 0; i < 500 && lines.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    lines = lines_of(read_file(state));
  }
  ASSERT_EQ(lines.size(), 2u) << read_file(state);
  const std::string expected_args = state.string() + "|with space|--flag=1|";
  EXPECT_EQ(lines[0], std::to_string(first.pid()) + " " + expected_args);
  EXPECT_THAT(lines[1], ::testing::EndsWith(" " + expected_args));
  EXPECT_NE(lines[1], lines[0]) << "the second run is a new process";
}

}  // namespace
