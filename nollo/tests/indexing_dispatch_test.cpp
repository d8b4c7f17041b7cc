// The indexing and browsing commands as the page calls them: argument reading through the
// dispatcher, the real graph file and catalogue behind them, and the JSON form of the replies.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/resources.hpp"
#include "nollo/tests/once_cells.hpp"
#include "nollo/tests/recording_window.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using nollo::commands::Reply;

// The commands read the catalogue, the resource folder and the executor from the process's
// cells, which each test empties (the catalogue opens in an application-data folder of its own).
class IndexingDispatch : public nollo::testing::ProcessServicesTest {
 protected:
  IndexingDispatch()
      : dispatcher_(nollo::commands::application_commands(keychain_), tasks_.get_executor()) {}

  void SetUp() override { record_build_resources(); }

  Reply call(const std::string& name, json args) {
    return dispatcher_.call(name, std::move(args), window_);
  }

  // Declaration order matters: the dispatcher is built from the keychain and the pool's executor,
  // so both come first and are destroyed after it.
  platform::keychain::MemoryKeychain keychain_;
  asio::thread_pool tasks_{2};
  nollo::commands::Dispatcher dispatcher_;
  std::shared_ptr<nollo::testing::RecordingWindow> window_ =
      std::make_shared<nollo::testing::RecordingWindow>();
  platform::testing::TempDir dir_;
};

TEST_F(IndexingDispatch, AddedFolderIsListedWithFileRowsInFieldOrder) {
  fs::create_directories(dir_ / "docs");
  // 3000 bytes pass the walk's size floor, so the file reaches the type check.
  std::ofstream(dir_ / "docs/notes.txt") << std::string(3000, 'n');
  const std::string docs = (dir_ / "docs").string();

  // A file of a type that is not read is catalogued all the same, and the answer names it.
  const Reply added = call("add_parent_folder", {{"selected", docs}});
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error(), "1 file was not read: its type is not one that is read (\"" + docs +
                               "/notes.txt\": text/plain); Markdown, PDF, DOCX, EPUB and HTML "
                               "files are read");

  const Reply roots = call("get_root_folders", json::object());
  ASSERT_TRUE(roots.has_value()) << roots.error();
  ASSERT_EQ(roots->size(), 1u);
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order they were inserted, so this compares the order of the
  // fields as well as their names.
  for (const auto& [key, value] : (*roots)[0].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "parent_path", "added_path", "name", "path",
                                      "is_folder", "hash", "matcher_type", "mime_type", "extension",
                                      "size", "to_scan", "created_at", "updated_at", "failure"}));
  EXPECT_EQ((*roots)[0]["path"], docs);
  EXPECT_EQ((*roots)[0]["parent_path"], json(nullptr));

  const Reply children = call("get_child_files_folders", {{"path", docs}});
  ASSERT_TRUE(children.has_value()) << children.error();
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ((*children)[0]["name"], "notes.txt");
  // The command returned an error, yet the row was written: the error reports the outcome and does
  // not undo the walk.
  EXPECT_EQ((*children)[0]["to_scan"], "MimeFailed");

  // A null path and a missing one both ask for the top level and must give what get_root_folders
  // gave.
  for (const json& top_level : {json{{"path", nullptr}}, json::object()}) {
    const Reply listed = call("get_child_files_folders", top_level);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(*listed, *roots);
  }
}

TEST_F(IndexingDispatch, AFailedNodeReachesThePageAsTheCommandsError) {
  fs::create_directories(dir_ / "docs");
  std::string text = "# Notes\n\n";
  // About 3900 bytes of Markdown, past the size floor and of a type that is read, so the run goes
  // on as far as the embedding node.
  for (int i = 0; i < 100; ++i)
    text += "A sentence about the notes, number " + std::to_string(i) + ". ";
  std::ofstream(dir_ / "docs/notes.md") << text;
  const Reply added = call("add_parent_folder", {{"selected", (dir_ / "docs").string()}});
  ASSERT_FALSE(added.has_value());
  // The build folder holds no embedding model, so the semantic service cannot be built.
  EXPECT_THAT(added.error(), ::testing::StartsWith("Node execution failed: Node 'embed' execution "
                                                   "failed: Failed to load model "));
}

TEST_F(IndexingDispatch, PathsThatCannotBeWalkedAndEntriesThatCannotBeReadAreTheAnswer) {
  // Relative, empty and absent paths are each refused with a message of their own. They leave no
  // rows behind, or the count at the end of the test would be above two.
  for (const auto& [selected, error] : std::vector<std::pair<std::string, std::string>>{
           {"docs", "Cannot add \"docs\": not an absolute path"},
           {"", "No folder or file was chosen"},
           {(dir_ / "absent").string(),
            "Cannot add \"" + (dir_ / "absent").string() + "\": No such file or directory"}}) {
    const Reply added = call("add_parent_folder", {{"selected", selected}});
    ASSERT_FALSE(added.has_value()) << selected;
    EXPECT_EQ(added.error(), error);
  }
  fs::create_directories(dir_ / "docs");
  // The byte E9 starts a three-byte UTF-8 sequence, but a dot follows it, so the name is invalid.
  // The file system must accept such names for this file to exist.
  std::ofstream(dir_ / "docs/caf\xE9.txt") << std::string(3000, 'n');
  std::ofstream(dir_ / "docs/notes.txt") << std::string(3000, 'n');
  const std::string docs = (dir_ / "docs").string();
  const Reply added = call("add_parent_folder", {{"selected", docs}});
  ASSERT_FALSE(added.has_value());
  // The bad byte is written out as the four characters \xE9, which keeps the reply valid text. The
  // answer goes on after the semicolon, so only its start is compared.
  EXPECT_THAT(added.error(),
              ::testing::StartsWith("1 file or folder could not be read (\"" + docs +
                                    "/caf\\xE9.txt\": the name is not valid UTF-8); "));
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 2);  // the folder and notes.txt
}

// Bytes that do not compress, so that a small package still passes the walk's size floor.
std::string noise(std::size_t n) {
  std::string out;
  std::uint32_t state = 9;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps at 2^32 by definition, which is the modulus this generator relies
    // on. The top byte is taken because the low bits of such a generator repeat after short
    // periods.
    state = state * 1664525u + 1013904223u;
    out.push_back(static_cast<char>(state >> 24));
  }
  return out;
}

// Files that fail are not reported as success: the answer names each with its reason, each is
// marked failed with that reason, and the good file is extracted.
TEST_F(IndexingDispatch, FailedFilesAreNamedInTheAnswer) {
  fs::create_directories(dir_ / "docs");
  // E9 followed by a newline is not valid UTF-8, so this file fails on its text rather than on its
  // type.
  std::ofstream(dir_ / "docs/bad.md") << "# Caf\xE9\n\n" << std::string(3000, 'x');
  std::string lol = "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
  std::string previous = "a";
  // Each entity is ten references to the one before. Starting from 10 bytes, e0 stands for 100 and
  // e8 for 10^10, so this small file must be refused without being expanded in full.
  for (int i = 0; i < 9; ++i) {
    const std::string name = "e" + std::to_string(i);
    // Ten ampersands hold the place of the references; rfind finds this newest run because the
    // earlier ones have been replaced already, and a finished entity never has two ampersands in a
    // row.
    lol += "<!ENTITY " + name + " \"" + std::string(10, '&') + "\">";
    std::string refs;
    for (int k = 0; k < 10; ++k) refs += "&" + previous + ";";
    lol.replace(lol.rfind(std::string(10, '&')), 10, refs);
    previous = name;
  }
  lol += "]><w:document><w:body><w:p><w:r><w:t>&" + previous +
         ";</w:t></w:r></w:p></w:body></w:document>";
  nollo::testing::write_zip(dir_ / "docs/laughs.docx",
                            {{"word/document.xml", lol}, {"pad.bin", noise(3000)}});
  // The XML stops with three elements still open, so it is not well-formed.
  nollo::testing::write_zip(
      dir_ / "docs/torn.docx",
      {{"word/document.xml", "<w:document><w:body><w:p>"}, {"pad.bin", noise(3000)}});
  std::ofstream(dir_ / "docs/good.md") << "# Good\n\n" << std::string(3000, 'g');

  const Reply added = call("add_parent_folder", {{"selected", (dir_ / "docs").string()}});
  ASSERT_FALSE(added.has_value());
  EXPECT_THAT(added.error(), ::testing::HasSubstr("; 3 files could not be extracted (\""));
  auto listed = call("get_child_files_folders", {{"path", (dir_ / "docs").string()}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::map<std::string, std::string> status;
  for (const auto& row : *listed) {
    status[row["name"]] = row["to_scan"];
    if (row["name"] == "good.md") continue;
    // The reason in the answer must be the very text stored in the row, so the two cannot drift
    // apart.
    EXPECT_THAT(added.error(), ::testing::HasSubstr("\"" + row["path"].get<std::string>() +
                                                    "\": " + row["failure"].get<std::string>()));
  }
  // A std::map sorts by name, so the order of the listing does not matter. good.md reaches
  // ContentWritten although the command as a whole returns an error.
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"bad.md", "ContentWriteFailed"},
                                                        {"good.md", "ContentWritten"},
                                                        {"laughs.docx", "ContentWriteFailed"},
                                                        {"torn.docx", "ContentWriteFailed"}}));
}

}  // namespace
