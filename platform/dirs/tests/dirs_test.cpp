#include "platform/dirs/dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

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
    if (dir) {
      EXPECT_TRUE(dir->is_absolute());
    }
    return;
  }
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->string(), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(DirCase{"xdg_set", "/tmp/data", "/home/u", "/tmp/data"},
                      DirCase{"xdg_empty", "", "/home/u", "/home/u/.local/share"},
                      DirCase{"xdg_relative_ignored", "rel/data", "/home/u",
                              "/home/u/.local/share"},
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

namespace fs = std::filesystem;

constexpr fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kUserFile = fs::perms::owner_read | fs::perms::owner_write;

struct PrivateCase {
  const char* name;
  bool exists;  // made beforehand, open to everyone
};
void PrintTo(const PrivateCase& c, std::ostream* os) { *os << c.name; }

class PrivatePaths : public ::testing::TestWithParam<PrivateCase> {
 protected:
  void SetUp() override { umask_ = ::umask(022); }
  void TearDown() override { ::umask(umask_); }
  platform::testing::TempDir dir_;
  mode_t umask_ = 0;
};

TEST_P(PrivatePaths, FolderBecomesTheUsersOwn) {
  const fs::path folder = dir_ / "state" / "Zorv";
  if (GetParam().exists) {
    fs::create_directories(folder);
    fs::permissions(folder, kOpen);
  }
  ASSERT_TRUE(platform::dirs::create_private_folder(folder).has_value());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  // The parents are the user's folders, not the application's: they keep the usual mode.
  EXPECT_EQ(fs::status(dir_ / "state").permissions(), kOpen);
}

TEST_P(PrivatePaths, FileBecomesTheUsersAloneAndKeepsItsBytes) {
  const fs::path file = dir_ / "database.db";
  if (GetParam().exists) {
    std::ofstream(file) << "kept";
    fs::permissions(file, kUserFile | fs::perms::group_read | fs::perms::others_read);
  }
  ASSERT_TRUE(platform::dirs::make_private_file(file).has_value());
  EXPECT_EQ(fs::status(file).permissions(), kUserFile);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), GetParam().exists ? "kept" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivatePaths,
                         ::testing::Values(PrivateCase{"New", false},
                                           PrivateCase{"Existing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivatePaths, AFileWhereTheFolderShouldBeFails) {
  platform::testing::TempDir dir;
  std::ofstream(dir / "taken") << "x";
  EXPECT_FALSE(platform::dirs::create_private_folder(dir / "taken" / "Zorv").has_value());
}

}  // namespace
