/*
 * Walks small real directory trees and checks which entries come out, in what order and depth, and
 * how links, skipped directories and errors are handled. The helper walk() drains a walker and
 * sorts its items into entries and errors, and the tests compare the entries as paths relative to
 * the root. The order of siblings is left open, so tests with several siblings compare without
 * order or check only that parents precede children.
 */
#include "nollo/fileops/dir_walk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "nollo/tests/unreadable.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nollo::fileops::dir_walk::DirWalk;
using nollo::fileops::dir_walk::Entry;
using nollo::fileops::dir_walk::WalkError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

struct Walked {
  std::vector<Entry> entries;
  std::vector<WalkError> errors;

  // The relation is worked out on the path text alone, without resolving links, so an entry
  // reached through a link keeps the link's name. The root itself becomes ".".
  std::vector<std::string> relative(const fs::path& root) const {
    std::vector<std::string> out;
    for (const Entry& e : entries)
      out.push_back(fs::path(e.path).lexically_relative(root).string());
    return out;
  }
};

Walked walk(const std::string& root, const std::string& skip = "") {
  Walked out;
  DirWalk walker(root);
  while (auto item = walker.next()) {
    if (auto* error = std::get_if<WalkError>(&*item)) {
      out.errors.push_back(*error);
      // An error is one item among others; the walk ends only when next() gives nothing.
      continue;
    }
    const Entry& entry = std::get<Entry>(*item);
    out.entries.push_back(entry);
    // The skip has to come right after the directory was yielded and before the next call to
    // next(), while it is still the current one. Only the last path component is compared, so a
    // match counts at any depth.
    if (!skip.empty() && fs::path(entry.path).filename() == skip) walker.skip_current_dir();
  }
  return out;
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

class DirWalkTest : public ::testing::Test {
 protected:
  // root/a/{x, b/{y}}, root/c/{z}, root/.hidden/{h}, root/top
  DirWalkTest() {
    fs::create_directories(dir_ / "root/a/b");
    fs::create_directories(dir_ / "root/c");
    fs::create_directories(dir_ / "root/.hidden");
    touch(dir_ / "root/a/x");
    touch(dir_ / "root/a/b/y");
    touch(dir_ / "root/c/z");
    touch(dir_ / "root/.hidden/h");
    touch(dir_ / "root/top");
  }
  fs::path root() const { return dir_ / "root"; }
  platform::testing::TempDir dir_;
};

TEST_F(DirWalkTest, EachDirectoryComesBeforeItsContentsAndSubtreesStayTogether) {
  const Walked walked = walk(root().string());
  EXPECT_THAT(walked.errors, IsEmpty());
  const auto names = walked.relative(root());
  // The root, its three directories and top, then x, b and y under a, z under c and h under
  // .hidden make ten.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), ".");
  EXPECT_EQ(walked.entries.front().depth, 0u);
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < names.size(); ++i) position[names[i]] = i;
  for (const auto& [name, at] : position) {
    const std::string parent = fs::path(name).parent_path().string();
    // Entries directly under the root, and "." itself, have an empty parent path and are passed
    // over; "a/b/y" must come after "a/b".
    if (!parent.empty()) {
      EXPECT_LT(position.at(parent), at) << name;
    }
  }
  // Depth first: the entries under a come in one block right after it.
  const std::size_t a = position.at("a");
  // a and its three descendants fill four places in a row. A breadth-first walk would put entries
  // of other directories among them.
  std::vector<std::string> block(names.begin() + a, names.begin() + a + 4);
  EXPECT_THAT(block, UnorderedElementsAre("a", "a/x", "a/b", "a/b/y"));
  EXPECT_EQ(walked.entries[position.at("a/b/y")].depth, 3u);
}

TEST_F(DirWalkTest, LinksBelowTheRootAreYieldedButNotEnteredWhileALinkRootIsFollowed) {
  // The link points back to an ancestor, so a walk that entered it would go round in a loop. It
  // adds just one entry, 11 instead of 10.
  fs::create_directory_symlink(root(), root() / "a/loop");
  fs::create_directory_symlink(root() / "c", dir_ / "via");
  const auto names = walk(root().string()).relative(root());
  EXPECT_EQ(std::count(names.begin(), names.end(), "a/loop"), 1);
  EXPECT_EQ(names.size(), 11u);

  // When the root itself is a link its target is listed, with paths that still start at the link.
  const auto through_link = walk((dir_ / "via").string()).relative(dir_ / "via");
  EXPECT_THAT(through_link, ElementsAre(".", "z"));
}

TEST_F(DirWalkTest, SkippingADirectoryLeavesOutItsContents) {
  const auto names = walk(root().string(), "a").relative(root());
  EXPECT_THAT(names, UnorderedElementsAre(".", "a", "c", "c/z", ".hidden", ".hidden/h", "top"));
}

TEST_F(DirWalkTest, AChosenFileIsAOneEntryWalk) {
  const Walked walked = walk((root() / "top").string());
  ASSERT_EQ(walked.entries.size(), 1u);
  EXPECT_FALSE(walked.entries[0].is_dir);
}

TEST_F(DirWalkTest, AMissingRootIsOneError) {
  const Walked walked = walk((dir_ / "absent").string());
  EXPECT_THAT(walked.entries, IsEmpty());
  ASSERT_EQ(walked.errors.size(), 1u);
  EXPECT_THAT(walked.errors[0].message, ::testing::HasSubstr("No such file or directory"));
}

TEST_F(DirWalkTest, AnUnreadableDirectoryIsYieldedThenReportedAndTheWalkGoesOn) {
  // Has to stay alive during the walk. Where mode bits still do not bind the process the directory
  // would be readable, so the test is skipped.
  nollo::testing::DacOverrideOff no_override;
  if (!no_override.effective(dir_.path())) GTEST_SKIP() << "mode bits do not bind this process";
  ::chmod((root() / "a").c_str(), 0);
  // The mode is put back right after the walk and before the assertions, so a failed ASSERT cannot
  // return early and leave an unreadable directory behind.
  const Walked walked = walk(root().string());
  ::chmod((root() / "a").c_str(), 0755);
  const auto names = walked.relative(root());
  // a is still listed, because its name comes from reading the root; only x, b and y are lost, and
  // they cost one error in all.
  EXPECT_THAT(names, UnorderedElementsAre(".", "a", "c", "c/z", ".hidden", ".hidden/h", "top"));
  ASSERT_EQ(walked.errors.size(), 1u);
  EXPECT_THAT(walked.errors[0].message, ::testing::HasSubstr("Permission denied"));
}

}  // namespace
