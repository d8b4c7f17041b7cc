/*
 * Checks what start-up says and shows: the line chosen from a description of the platform, the
 * text an error and its causes are reported as, and the shell's configuration. The platform cases
 * are a table run through one parameterised test, while the other tests call their function
 * directly. Texts are compared whole, so a change of wording, spacing or line breaks fails here.
 */
#include "nollo/startup.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PlatformCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* description;
  const char* line;  // null: no line
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the
// struct's raw bytes.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class PlatformLine : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformLine, PicksTheLineBySubstring) {
  const auto line = nollo::platform_line(GetParam().description);
  // A null expectation is compared as nullopt, since comparing a string with a null pointer is
  // undefined.
  if (GetParam().line == nullptr) {
    EXPECT_EQ(line, std::nullopt);
  } else {
    EXPECT_EQ(line, GetParam().line);
  }
}

// MacTestedFirst names two systems and must get the Mac's line, which pins the order of the tests.
// UnknownSystem has a 64-bit Intel architecture but no system with a line, so the architecture
// alone must not pick one.
INSTANTIATE_TEST_SUITE_P(
    Systems, PlatformLine,
    ::testing::Values(
        PlatformCase{"AppleSilicon", "Mac OS 14.4.1 [64-bit] arm64",
                     "Application started: Running on Apple Silicon (M series)."},
        PlatformCase{"IntelMac", "Mac OS 13.0 [64-bit] x86_64",
                     "Application started: Running on Intel series."},
        PlatformCase{"WindowsIntel", "Windows 10 Pro [64-bit] x86_64",
                     "Application started: Running on Windows Intel series. x86"},
        PlatformCase{"WindowsArm", "Windows 11 Home [64-bit] aarch64",
                     "Application started: Running on Windows 11. x64"},
        PlatformCase{"LinuxIntel",
                     "Linux: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64, 64-bit, x86_64",
                     "Application started: Running on Linux Intel series. x86"},
        PlatformCase{"LinuxArm", "Linux: Ubuntu 24.04, kernel 6.8.0, 64-bit, aarch64",
                     "Application started: Running on Linux 11. x64"},
        PlatformCase{"MacTestedFirst", "macos on linux x86_64",
                     "Application started: Running on Intel series."},
        PlatformCase{"CaseDoesNotMatter", "LINUX ARM64",
                     "Application started: Running on Linux 11. x64"},
        PlatformCase{"UnknownSystem", "FreeBSD 14.0 [64-bit] amd64", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Each context becomes the new headline and pushes the earlier message down among the causes. A
// single cause is indented without a number; two or more are numbered from 0, outermost first, so
// the root comes last.
TEST(ErrorReport, MessageThenCauses) {
  EXPECT_EQ(nollo::error_report(nollo::Error("plain")), "Error: plain\n");
  EXPECT_EQ(nollo::error_report(nollo::Error("cannot open a display")
                                    .context("Error while running the application shell")),
            "Error: Error while running the application shell\n\nCaused by:\n"
            "    cannot open a display\n");
  EXPECT_EQ(nollo::error_report(nollo::Error("root").context("middle").context("top")),
            "Error: top\n\nCaused by:\n    0: middle\n    1: root\n");
}

TEST(ShellConfig, OneMainWindowShowingTheEmbeddedIndexPage) {
  const auto config = nollo::shell_config();
  EXPECT_EQ(config.product_name, "Zorv");
  EXPECT_EQ(config.version, "0.0.1");
  EXPECT_EQ(config.identifier, "com.zorv.app");
  EXPECT_EQ(config.description, "Nollo Assistant");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Zorv");
  EXPECT_EQ(window.page, "index.html");
  EXPECT_EQ(window.width, 1200);
  EXPECT_EQ(window.height, 800);
  EXPECT_EQ(window.min_width, 1000);
  EXPECT_EQ(window.min_height, 700);
  EXPECT_FALSE(window.file_drop);
  bool has_index = false;
  // The window names its page by path, so an embedded asset of exactly that path must exist.
  for (const auto& asset : config.assets) has_index = has_index || asset.path == "index.html";
  EXPECT_TRUE(has_index);
}

}  // namespace
