#include "platform/dirs/dirs.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.hpp"

namespace {

using platform::testing::ScopedEnv;

struct DirCase {
  const char* name;
  const char* xdg;
  const char* home;
  std::optional<std::string> expected;
};

class DataDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDir, FollowsTheXdgRules) {
  const DirCase& c = GetParam();
  ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
  ScopedEnv home("HOME", c.home);
  auto dir = platform::dirs::data_dir();
  if (!c.expected) {
    // Without HOME the password database may still name a home folder.
    if (dir) { EXPECT_TRUE(dir->is_absolute()); }
    return;
  }
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->string(), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(DirCase{"xdg_set", "/tmp/data", "/home/u", "/tmp/data"},
                      DirCase{"xdg_empty", "", "/home/u", "/home/u/.local/share"},
                      DirCase{"xdg_relative_ignored", "rel/data", "/home/u", "/home/u/.local/share"},
                      DirCase{"no_xdg", nullptr, "/home/u", "/home/u/.local/share"},
                      DirCase{"nothing", nullptr, nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogDir, UsesTheStateHome) {
  ScopedEnv xdg("XDG_STATE_HOME", "/tmp/state");
  EXPECT_EQ(platform::dirs::log_dir()->string(), "/tmp/state");
  ScopedEnv unset("XDG_STATE_HOME", nullptr);
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(platform::dirs::log_dir()->string(), "/home/u/.local/state");
}

}  // namespace
