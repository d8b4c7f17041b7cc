#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "nodrin/tests/log_capture.hpp"
#include "nollo/fileops/fetch_files.hpp"
#include "nollo/fileops/list_files.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/models/files.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "nollo/tests/unreadable.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace list_files = nollo::fileops::list_files;
using nodrin::testing::LogCapture;
using nollo::models::files::File;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

void write_bytes(const fs::path& path, std::size_t size, char fill = 'a') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

nodrin::ValueMap path_input(const std::string& path) { return {{"path", nodrin::DataValue(path)}}; }

class WalkFolder : public nollo::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    LogCapture::instance().take();
  }

  std::string root() const { return (dir_ / "docs").string(); }

  void walk(const std::string& path) {
    ASSERT_OK_AND_ASSIGN(nodrin::ValueMap out,
                         nollo::ingest::walk_folder(files(), path_input(path)));
    EXPECT_TRUE(out.empty());
  }

  /// Stored rows of the walk of `added`, by path relative to the temporary folder.
  std::map<std::string, File> rows(const std::string& added) {
    std::map<std::string, File> out;
    auto stored = nollo::fileops::fetch_files::get_all_children_by_root_folder(files(), added);
    EXPECT_TRUE(stored.has_value());
    for (File& file : *stored) {
      out.emplace(fs::path(file.path).lexically_relative(dir_.path()).string(), std::move(file));
    }
    return out;
  }

  std::vector<std::string> names(const std::map<std::string, File>& rows) {
    std::vector<std::string> out;
    for (const auto& [name, row] : rows) out.push_back(name);
    return out;
  }

  platform::testing::TempDir dir_;
};

TEST_F(WalkFolder, RecordsFoldersAndLargerFilesWithTheirFields) {
  fs::create_directories(dir_ / "docs/sub/deeper");
  fs::create_directories(dir_ / "docs/.hidden");
  write_bytes(dir_ / "docs/small.md", 2000);
  write_bytes(dir_ / "docs/notes.md", 2001);
  write_bytes(dir_ / "docs/sub/deeper/big.bin", 3 << 20, 'z');
  write_bytes(dir_ / "docs/.hidden/secret.txt", 5000);
  std::ofstream(dir_ / "docs/sub/paper.pdf", std::ios::binary) << "%PDF-1.4\n"
                                                               << std::string(4000, ' ');
  walk(root());

  auto stored = rows(root());
  EXPECT_THAT(names(stored), UnorderedElementsAre("docs", "docs/.hidden", "docs/.hidden/secret.txt",
                                                  "docs/notes.md", "docs/sub", "docs/sub/deeper",
                                                  "docs/sub/deeper/big.bin", "docs/sub/paper.pdf"));
  const File& top = stored.at("docs");
  EXPECT_EQ(top.parent_path, std::nullopt);
  EXPECT_TRUE(top.is_folder);
  EXPECT_EQ(top.size, 0);
  EXPECT_EQ(top.hash, std::nullopt);
  EXPECT_EQ(top.mime_type, std::nullopt);
  EXPECT_EQ(top.added_path, root());
  EXPECT_EQ(top.name, "docs");

  const File& deep = stored.at("docs/sub/deeper");
  EXPECT_EQ(deep.parent_path, root() + "/sub");
  EXPECT_TRUE(deep.is_folder);

  const File& notes = stored.at("docs/notes.md");
  EXPECT_FALSE(notes.is_folder);
  EXPECT_EQ(notes.size, 2001);
  EXPECT_EQ(notes.parent_path, root());
  EXPECT_EQ(notes.mime_type, "text/markdown");
  EXPECT_EQ(notes.matcher_type, std::nullopt);
  ASSERT_TRUE(notes.hash.has_value());
  EXPECT_EQ(notes.hash->size(), 64u);
  EXPECT_EQ(notes.to_scan, "FileQueued");
  ASSERT_TRUE(notes.updated_at.has_value());
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "docs/notes.md").c_str(), &info), 0);
  EXPECT_EQ(notes.updated_at->to_time_point(),
            std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                  std::chrono::nanoseconds(info.st_mtim.tv_nsec)));

  const File& pdf = stored.at("docs/sub/paper.pdf");
  EXPECT_EQ(pdf.matcher_type, "Archive");
  EXPECT_EQ(pdf.mime_type, "application/pdf");
  EXPECT_EQ(pdf.extension, "pdf");
  EXPECT_EQ(stored.at("docs/sub/deeper/big.bin").size, 3 << 20);
  EXPECT_EQ(stored.at("docs/sub/deeper/big.bin").mime_type, "application/octet-stream");
  EXPECT_THAT(LogCapture::instance().take_messages("Completed"),
              ElementsAre("Completed Folder walk"));
}

TEST_F(WalkFolder, LinksLoopsOddNamesAndSpecialFilesNeverBreakTheWalk) {
  fs::create_directories(dir_ / "docs/real");
  write_bytes(dir_ / "docs/real/target.md", 4000);
  fs::create_symlink(dir_ / "docs/real/target.md", dir_ / "docs/link.md");
  fs::create_directory_symlink(dir_ / "docs", dir_ / "docs/real/up");
  fs::create_symlink(dir_ / "docs/nowhere", dir_ / "docs/dangling.md");
  fs::create_symlink(dir_ / "docs/loop_b", dir_ / "docs/loop_a");
  fs::create_symlink(dir_ / "docs/loop_a", dir_ / "docs/loop_b");
  ASSERT_EQ(::mkfifo((dir_ / "docs/pipe").c_str(), 0644), 0);
  write_bytes(dir_ / "docs/caf\xE9.md", 3000);
  fs::create_directories(dir_ /
                         "docs/bad\xFF"
                         "dir/inner");
  write_bytes(dir_ /
                  "docs/bad\xFF"
                  "dir/inner/deep.md",
              3000);
  walk(root());

  auto stored = rows(root());
  EXPECT_THAT(names(stored), UnorderedElementsAre("docs", "docs/real", "docs/real/target.md",
                                                  "docs/link.md", "docs/real/up"));
  EXPECT_EQ(stored.at("docs/link.md").hash, stored.at("docs/real/target.md").hash);
  EXPECT_FALSE(stored.at("docs/link.md").is_folder);
  EXPECT_TRUE(stored.at("docs/real/up").is_folder);

  const auto lines = LogCapture::instance().take_messages("Failed to get");
  EXPECT_THAT(lines, Contains(::testing::StartsWith("Failed to get metadata for path: \"" + root() +
                                                    "/dangling.md\", error: ")));
  EXPECT_THAT(lines, Contains(::testing::HasSubstr("loop_a")));
  EXPECT_THAT(lines, Contains("Failed to get file name for path: \"" + root() + "/caf\\xE9.md\""));
  EXPECT_THAT(lines, Contains("Failed to get file name for path: \"" + root() + "/bad\\xFFdir\""));
}

TEST_F(WalkFolder, UnreadableEntriesAreLeftOutAndTheRestStored) {
  fs::create_directories(dir_ / "docs/locked");
  write_bytes(dir_ / "docs/locked/inside.md", 3000);
  write_bytes(dir_ / "docs/sealed.md", 3000);
  write_bytes(dir_ / "docs/open.md", 3000);
  nollo::testing::DacOverrideOff no_override;
  if (!no_override.effective(dir_.path())) GTEST_SKIP() << "mode bits do not bind this process";
  ::chmod((dir_ / "docs/sealed.md").c_str(), 0);
  ::chmod((dir_ / "docs/locked").c_str(), 0);
  walk(root());
  ::chmod((dir_ / "docs/locked").c_str(), 0755);

  EXPECT_THAT(names(rows(root())), UnorderedElementsAre("docs", "docs/locked", "docs/open.md"));
  const auto lines = LogCapture::instance().take_messages();
  EXPECT_THAT(lines, Contains(::testing::StartsWith("Failed to read directory entry, error: ")));
  EXPECT_THAT(lines,
              Contains(::testing::StartsWith("Failed to hash file: \"" + root() + "/sealed.md\"")));
}

TEST_F(WalkFolder, AChosenFileIsOneTopLevelRowUnlessItIsSmall) {
  fs::create_directories(dir_ / "docs");
  write_bytes(dir_ / "docs/one.md", 2500);
  write_bytes(dir_ / "docs/tiny.md", 100);
  const std::string one = root() + "/one.md";
  walk(one);
  walk(root() + "/tiny.md");

  auto stored = rows(one);
  ASSERT_EQ(stored.size(), 1u);
  const File& row = stored.begin()->second;
  EXPECT_EQ(row.path, one);
  EXPECT_EQ(row.added_path, one);
  EXPECT_EQ(row.parent_path, std::nullopt);
  EXPECT_FALSE(row.is_folder);
  EXPECT_TRUE(rows(root() + "/tiny.md").empty());
  EXPECT_THAT(LogCapture::instance().take_messages("Completed"),
              ElementsAre("Completed Folder walk", "Completed Folder walk"));
}

TEST_F(WalkFolder, AMissingPathStoresNothingAndSucceeds) {
  walk((dir_ / "absent").string());
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 0);
  EXPECT_THAT(LogCapture::instance().take_messages("Failed to read directory entry"),
              ElementsAre(::testing::HasSubstr("No such file or directory")));
}

TEST_F(WalkFolder, TrailingSeparatorsAreDroppedFromTheChosenFolder) {
  fs::create_directories(dir_ / "docs/sub");
  walk(root() + "//");
  auto stored = rows(root());
  EXPECT_THAT(names(stored), UnorderedElementsAre("docs", "docs/sub"));
  EXPECT_EQ(stored.at("docs").path, root());
  EXPECT_EQ(stored.at("docs/sub").parent_path, root());
}

TEST_F(WalkFolder, ASecondWalkAddsNewPathsAndKeepsExistingRows) {
  fs::create_directories(dir_ / "docs");
  write_bytes(dir_ / "docs/kept.md", 3000);
  write_bytes(dir_ / "docs/changed.md", 3000);
  walk(root());
  exec("UPDATE files SET to_scan = 'ContentWritten'");
  const auto before = rows(root());

  write_bytes(dir_ / "docs/new.md", 3000);
  write_bytes(dir_ / "docs/changed.md", 6000, 'b');
  LogCapture::instance().take();
  walk(root());

  const auto after = rows(root());
  EXPECT_THAT(names(after),
              UnorderedElementsAre("docs", "docs/kept.md", "docs/changed.md", "docs/new.md"));
  EXPECT_EQ(after.at("docs/kept.md"), before.at("docs/kept.md"));
  EXPECT_EQ(after.at("docs/changed.md"), before.at("docs/changed.md"));
  EXPECT_EQ(after.at("docs/new.md").to_scan, "FileQueued");
  EXPECT_THAT(LogCapture::instance().take_messages("Child path not found"),
              ElementsAre("Child path not found \"" + root() + "/new.md\"",
                          "Child path not found \"" + root() + "/new.md\""));
}

TEST_F(WalkFolder, ThePathInputMustBeText) {
  for (const nodrin::ValueMap& inputs :
       {nodrin::ValueMap{}, nodrin::ValueMap{{"path", nodrin::DataValue(std::int64_t{4})}}}) {
    auto walked = nollo::ingest::walk_folder(files(), inputs);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().message(), "Input path not found.");
  }
}

struct ParentCase {
  std::string name;
  std::string path;
  std::string root;
  std::optional<std::string> parent;
  friend void PrintTo(const ParentCase& c, std::ostream* out) { *out << c.name; }
};

class ParentPath : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentPath, IsAbsentOnlyForTheRootItself) {
  EXPECT_EQ(list_files::get_parent_path(GetParam().path, GetParam().root), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParentPath,
    ::testing::Values(
        ParentCase{"RootItself", "/home/u/docs", "/home/u/docs", std::nullopt},
        ParentCase{"RootWithTrailingSeparator", "/home/u/docs/", "/home/u/docs", std::nullopt},
        ParentCase{"RootWithRepeatsAndDot", "/home/u//docs/.", "/home/u/docs", std::nullopt},
        ParentCase{"DirectChild", "/home/u/docs/a.md", "/home/u/docs", "/home/u/docs"},
        ParentCase{"NestedChild", "/home/u/docs/sub/a.md", "/home/u/docs/", "/home/u/docs/sub"},
        ParentCase{"TrailingSeparatorOnAnEntry", "/home/u/docs/", "/home/u/docs/a", "/home/u"},
        ParentCase{"ChildOfTheFileSystemRoot", "/a.md", "/x", "/"},
        ParentCase{"InvalidUtf8Replaced", "/home/caf\xE9/a.md", "/home", "/home/caf\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
