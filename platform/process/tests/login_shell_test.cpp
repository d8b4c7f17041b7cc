#include "platform/process/login_shell.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process/os_info.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// A stand-in login shell: a script run with the arguments the real shell would get, the last
// being the command to run.
struct FakeShell {
  const char* name;
  const char* body;  // shell code; "$4" is the command the caller asked for
  // Empty when login_shell_path must report nothing at all.
  std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name when a test fails,
// instead of the raw bytes of the struct.
void PrintTo(const FakeShell& shell, std::ostream* os) { *os << shell.name; }

class LoginShellPath : public ::testing::TestWithParam<FakeShell> {
 protected:
  std::filesystem::path write_shell(const std::string& body) {
    const auto path = dir_ / "fake-shell";
    // The stream is a temporary, so the file is closed by the end of this statement. Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  platform::testing::TempDir dir_;
};

TEST_P(LoginShellPath, ReportsThePathOrNothing) {
  const auto shell = write_shell(GetParam().body);
  EXPECT_EQ(platform::process::login_shell_path(shell, 1s), GetParam().expected);
}

// The banner case prints PATH lines before and after the command's own output, and neither may be
// taken for the answer. FailingShell does run the command, but its exit status of 3 makes the
// result empty; the subshell keeps an exit inside the command from skipping that line. The hanging
// case sleeps 30 seconds against a limit of 1, and exec puts sleep in the script's own process.
INSTANTIATE_TEST_SUITE_P(
    FakeShells, LoginShellPath,
    ::testing::Values(
        FakeShell{"ReportsItsPath", "PATH=/opt/tools/bin:/usr/bin; export PATH; eval \"$4\"",
                  "/opt/tools/bin:/usr/bin"},
        FakeShell{"IgnoresBannerLines",
                  "echo 'PATH=/from/banner'; PATH=/usr/local/bin:/usr/bin; export PATH; "
                  "eval \"$4\"; echo 'PATH=/after/end'",
                  "/usr/local/bin:/usr/bin"},
        FakeShell{"FailingShell", "PATH=/x:/usr/bin; export PATH; (eval \"$4\"); exit 3",
                  std::nullopt},
        FakeShell{"NoPathReported", "unset PATH; /usr/bin/env -u PATH /bin/sh -c \"$4\"",
                  std::nullopt},
        FakeShell{"PrintsNothing", "exit 0", std::nullopt},
        FakeShell{"HangsPastTheTimeOut", "exec sleep 30", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterized cases are registered as FakeShells/LoginShellPath, so these plain tests can
// share the suite name without using the fixture.
TEST(LoginShellPath, MissingShellReportsNothing) {
  EXPECT_EQ(platform::process::login_shell_path("/nonexistent/zsh", 1s), std::nullopt);
}

TEST(LoginShellPath, RealShellReportsAPath) {
  auto path = platform::process::login_shell_path("/bin/bash", 10s);
  ASSERT_TRUE(path.has_value());
  EXPECT_NE(path->find("/usr/bin"), std::string::npos) << *path;
}

TEST(ImportLoginShellPath, FailureLeavesPathAlone) {
  ::setenv("PATH", "/kept/bin:/usr/bin:/bin", 1);
  EXPECT_FALSE(platform::process::import_login_shell_path("/nonexistent/zsh", 1s));
  EXPECT_STREQ(std::getenv("PATH"), "/kept/bin:/usr/bin:/bin");
}

// An unset SHELL and an empty one both select the fallback; a non-empty value wins over it.
TEST(LoginShell, ShellVariableElseFallback) {
  ::unsetenv("SHELL");
  EXPECT_EQ(platform::process::login_shell("/bin/zsh"), "/bin/zsh");
  ::setenv("SHELL", "", 1);
  EXPECT_EQ(platform::process::login_shell("/bin/zsh"), "/bin/zsh");
  ::setenv("SHELL", "/usr/bin/fish", 1);
  EXPECT_EQ(platform::process::login_shell("/bin/zsh"), "/usr/bin/fish");
}

TEST(OsDescription, NamesTheSystemAndArchitecture) {
  std::string text = platform::process::os_description();
  // The cast matters because std::tolower is undefined for negative values, which a plain char may
  // hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(text.find("linux"), std::string::npos) << text;
#if defined(__x86_64__) || defined(__i386__)
  // Matches x86_64 as well as i386 and i686.
  EXPECT_NE(text.find("86"), std::string::npos) << text;
#endif
}

struct OsRelease {
  const char* name;
  const char* text;
  const char* expected;
};

void PrintTo(const OsRelease& c, std::ostream* os) { *os << c.name; }

class OsReleaseName : public ::testing::TestWithParam<OsRelease> {};

TEST_P(OsReleaseName, Reads) {
  EXPECT_EQ(platform::process::os_release_name(GetParam().text), GetParam().expected);
}

// PRETTY_NAME wins even when NAME comes first. Without it, NAME and VERSION are joined by a space,
// so Fedora and 39 (Workstation) give "Fedora 39 (Workstation)". Quotes of either kind are
// removed, a backslash escape yields the bare character, and empty text gives an empty name.
INSTANTIATE_TEST_SUITE_P(
    Files, OsReleaseName,
    ::testing::Values(
        OsRelease{"PrettyName",
                  "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                  "Debian GNU/Linux 12 (bookworm)"},
        OsRelease{"NameAndVersion", "# comment\nNAME=Fedora\nVERSION='39 (Workstation)'\n",
                  "Fedora 39 (Workstation)"},
        OsRelease{"Escapes", "PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        OsRelease{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
