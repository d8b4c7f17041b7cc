/*
 * Runs the folder_walker graph over real files in temporary folders and checks what it leaves in
 * the test's catalogue: file rows with their statuses, content chunks, and the answer handed back
 * to the caller. Fixtures build the executor in SetUp, tests write a tree and add it by path, and
 * the catalogue is then read back through fetch_files. The log capture is shared by the whole
 * process, so SetUp empties it before a test counts messages. Later fixtures repeat this for the
 * demo download, for an action that outlives its time limit, and for the executor held in the
 * process's cell.
 */
#include "nollo/ingest/indexing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nodrin/quote.hpp"
#include "nodrin/tests/log_capture.hpp"
#include "nodrin/tests/test_actions.hpp"
#include "nollo/dag_executor.hpp"
#include "nollo/fileops/fetch_files.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/models/files.hpp"
#include "nollo/resources.hpp"
#include "nollo/tests/indexing_fixture.hpp"
#include "nollo/tests/once_cells.hpp"
#include "nollo/tests/unreadable.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fetch_files = nollo::fileops::fetch_files;
namespace ingest = nollo::ingest;
using nodrin::testing::LogCapture;
using nollo::models::files::File;
using platform::http::testing::LoopbackServer;
using platform::http::testing::Reply;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// graph run sees it whole. The parent folder must exist already; binary mode keeps the bytes as
// given.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A Markdown document well over 2000 bytes with two sections.
std::string markdown(const std::string& topic) {
  // For "guide" the first section's sentences come to 1710 bytes and the second's to 1310; with
  // the headings and line ends the document has 3044 bytes. The length matters: the tests expect
  // no row for a very short file such as `tiny.md`.
  std::string text = "# " + topic + "\n\n";
  for (int i = 0; i < 40; ++i)
    text += "The " + topic + " paragraph number " + std::to_string(i) + " says little. ";
  text += "\n\n## Details\n\n";
  for (int i = 0; i < 40; ++i)
    text += "More about " + topic + " in sentence " + std::to_string(i) + ". ";
  return text + "\n";
}

// Keeps the order of the rows, so a caller may compare with ElementsAre where the order is fixed
// and UnorderedElementsAre where it is not.
std::vector<std::string> names(const std::vector<File>& files) {
  std::vector<std::string> out;
  for (const File& file : files) out.push_back(file.name);
  return out;
}

// The real graph file, actions and extractors over the test's own catalogue.
class Indexing : public nollo::testing::IndexingTest {
 protected:
  // The base SetUp comes first because the executor is built over its pool. Building it logs the
  // "Registered action" lines, and taking the log afterwards drops them, so a test that counts
  // messages starts from none.
  void SetUp() override {
    IndexingTest::SetUp();
    executor_ = executor();
    LogCapture::instance().take();
  }

  // An error here does not mean that nothing was stored: the embed node fails without a semantic
  // service after the earlier nodes have written their rows. Tests that look at the rows alone
  // therefore discard the result.
  nollo::Result<std::optional<std::string>> add_parent_folder(const std::string& selected) {
    return ingest::add_parent_folder(executor_, files(), selected);
  }

  // Maps bare file names to statuses, the added folder itself included. Two files of the same name
  // in different subfolders would collapse into one entry, so the trees below give their files
  // distinct names.
  std::map<std::string, std::string> statuses_under(const std::string& added) {
    std::map<std::string, std::string> out;
    auto stored = fetch_files::get_all_children_by_root_folder(files(), added);
    EXPECT_TRUE(stored.has_value());
    for (const File& file : *stored) out[file.name] = file.to_scan;
    return out;
  }

  std::string docs() const { return (dir_ / "docs").string(); }

  // docs/{guide.md, notes.txt, paper.pdf, tiny.md, sub/{deep.md}}
  void make_tree() {
    // Creates `docs` and `docs/sub` in one call; write_text would not create them.
    fs::create_directories(dir_ / "docs/sub");
    write_text(dir_ / "docs/guide.md", markdown("guide"));
    write_text(dir_ / "docs/sub/deep.md", markdown("deep"));
    // Plain text long enough to be recorded but not of a type that is read, so it ends as
    // MimeFailed.
    write_text(dir_ / "docs/notes.txt", std::string(3000, 'n'));
    // The header makes the file pass for a PDF, but no document follows, so it gets past the type
    // check and fails in extraction: ContentWriteFailed instead of MimeFailed.
    write_text(dir_ / "docs/paper.pdf", "%PDF-1.4\n" + std::string(3000, ' '));
    // Seven bytes, too short to be recorded: the tests expect no row for it, which leaves six rows
    // for the whole tree.
    write_text(dir_ / "docs/tiny.md", "# tiny\n");
  }

  platform::testing::TempDir dir_;
  nodrin::DagExecutor executor_;
};

// Builds a second executor beside the fixture's. SetUp has emptied the log, so the three messages
// at the end belong to this build alone, and ElementsAre also fixes their order.
TEST_F(Indexing, TheGraphFileLoadsWithTheThreeActions) {
  ASSERT_OK_AND_ASSIGN(nodrin::DagExecutor executor,
                       ingest::build_indexing_executor(ZORV_RESOURCE_DIR, services()));
  const nodrin::BuiltGraph& graph = executor.dags().at("folder_walker");
  std::vector<std::string> actions;
  for (const nodrin::Node& node : graph.nodes) actions.push_back(node.action);
  EXPECT_THAT(actions, ElementsAre("walk_folder", "extract_content", "embed_content"));
  EXPECT_THAT(
      LogCapture::instance().take_messages("Registered action"),
      ElementsAre("Registered action: \"walk_folder\"", "Registered action: \"extract_content\"",
                  "Registered action: \"embed_content\""));
}

// The bracket opens a YAML list that is never closed. The message is the bare parser failure;
// nollo::get_dag_executor puts "Failed to load YAML file: " in front of the same text, as a later
// test shows.
TEST_F(Indexing, ABrokenGraphFileIsReportedByItsShortForm) {
  platform::testing::TempDir resources;
  fs::create_directories(resources / "resources/shared/dags");
  write_text(resources / nollo::ingest::kGraphFile, "name: [broken\n");
  auto built = ingest::build_indexing_executor(resources.path(), services());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message(), "Failed to parse YAML");
}

TEST_F(Indexing, AddParentFolderWalksExtractsAndReportsTheEmbedNodesFailure) {
  make_tree();
  auto added = add_parent_folder(docs());
  ASSERT_FALSE(added.has_value()) << "the embed node has no semantic service here";
  EXPECT_THAT(added.error().message(), HasSubstr("No semantic service"));

  // The rows outlive the failed run. Folders stay at FileQueued, since there is nothing in them to
  // extract, and the map has no entry for `tiny.md`.
  EXPECT_EQ(statuses_under(docs()),
            (std::map<std::string, std::string>{{"docs", "FileQueued"},
                                                {"sub", "FileQueued"},
                                                {"guide.md", "ContentWritten"},
                                                {"deep.md", "ContentWritten"},
                                                {"notes.txt", "MimeFailed"},
                                                {"paper.pdf", "ContentWriteFailed"}}));
  // Chunks are written by the extract node before the embed node fails, so they remain in their
  // first status.
  EXPECT_GT(scalar("SELECT count(*) AS n FROM content WHERE status = 'InitialWrite'"), 0);

  ASSERT_OK_AND_ASSIGN(auto roots, fetch_files::get_root_folders(files()));
  EXPECT_THAT(names(roots), ElementsAre("docs"));
  // Lists direct children only: `deep.md` is missing here and appears under `docs/sub`.
  ASSERT_OK_AND_ASSIGN(auto top, fetch_files::get_child_files_folders(files(), docs()));
  EXPECT_THAT(names(top), UnorderedElementsAre("guide.md", "notes.txt", "paper.pdf", "sub"));
  ASSERT_OK_AND_ASSIGN(auto nested, fetch_files::get_child_files_folders(files(), docs() + "/sub"));
  EXPECT_THAT(names(nested), ElementsAre("deep.md"));
  // The parent path is compared as it was stored, so a trailing slash finds nothing. Callers must
  // pass the path in the form the catalogue holds.
  ASSERT_OK_AND_ASSIGN(auto with_slash,
                       fetch_files::get_child_files_folders(files(), docs() + "/"));
  EXPECT_THAT(with_slash, IsEmpty());
  // Asking for the children of no path gives the same rows, in the same order, as asking for the
  // roots.
  ASSERT_OK_AND_ASSIGN(auto null_path, fetch_files::get_child_files_folders(files(), std::nullopt));
  EXPECT_EQ(null_path, roots);
}

TEST_F(Indexing, TheRealGraphOverAHostileTreeStoresWhatItCanAndKeepsItOnTheNextRun) {
  fs::create_directories(dir_ / "docs/a/b/c");
  write_text(dir_ / "docs/a/b/c/deep.md", markdown("deep"));
  write_text(dir_ / "docs/a/small.md", "# small\n");
  // resize_file needs an existing file, so an empty one is created first. It then grows to 64 <<
  // 20 = 67108864 bytes, which read back as zeros and match no type that is read.
  std::ofstream(dir_ / "docs/a/b/huge.bin").close();
  fs::resize_file(dir_ / "docs/a/b/huge.bin", 64ull << 20);  // sparse: only samples are read
  // The two links point at each other, so neither resolves to a file, and neither gets a row. The
  // first is created dangling, which create_symlink allows.
  fs::create_symlink(dir_ / "docs/loop_b", dir_ / "docs/loop_a");
  fs::create_symlink(dir_ / "docs/loop_a", dir_ / "docs/loop_b");
  // A link to an ancestor: a walk that followed it would come round to `docs` again. It gets a row
  // of its own, like a folder.
  fs::create_directory_symlink(dir_ / "docs", dir_ / "docs/a/back_to_top");
  // The name holds Latin-1 bytes that are not valid UTF-8. No row is expected for it, and the rest
  // of the tree must still be stored.
  write_text(dir_ / "docs/r\xE9sum\xE9.md", markdown("latin1"));
  write_text(dir_ / "docs/sealed.md", markdown("sealed"));

  // A process that may override file permissions could read `sealed.md` even with its mode
  // cleared. The guard gives that up while it lives, so it must last through both runs; where it
  // has no effect the file stays readable and its row is expected.
  nollo::testing::DacOverrideOff no_override;
  const bool unreadable = no_override.effective(dir_.path());
  if (unreadable) fs::permissions(dir_ / "docs/sealed.md", fs::perms::none);
  auto first = add_parent_folder(docs());
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error().message(), HasSubstr("No semantic service"));

  // `small.md`, the two looping links and the Latin-1 name are left out on purpose: comparing the
  // whole map proves that they have no row.
  std::map<std::string, std::string> expected = {
      {"docs", "FileQueued"},        {"a", "FileQueued"},
      {"b", "FileQueued"},           {"c", "FileQueued"},
      {"deep.md", "ContentWritten"}, {"huge.bin", "MimeFailed"},
      {"back_to_top", "FileQueued"}, {"sealed.md", "ContentWritten"}};
  if (unreadable) expected.erase("sealed.md");  // no sample hash, so not recorded
  EXPECT_EQ(statuses_under(docs()), expected);
  ASSERT_OK_AND_ASSIGN(auto huge, fetch_files::get_child_files_folders(files(), docs() + "/a/b"));
  // The two are the folder `c` and `huge.bin`.
  ASSERT_EQ(huge.size(), 2u);

  // Whole rows are kept, not just names, so the comparison below also notices a changed id, status
  // or other compared field.
  ASSERT_OK_AND_ASSIGN(auto before, fetch_files::get_all_children_by_root_folder(files(), docs()));
  const auto chunks = scalar("SELECT count(*) AS n FROM content");
  EXPECT_GT(chunks, 0);
  (void)add_parent_folder(docs());
  ASSERT_OK_AND_ASSIGN(auto after, fetch_files::get_all_children_by_root_folder(files(), docs()));
  // The second run may return the rows in another order; sorting both lists by id makes the
  // comparison independent of it.
  std::sort(before.begin(), before.end(), [](auto& x, auto& y) { return x.id < y.id; });
  std::sort(after.begin(), after.end(), [](auto& x, auto& y) { return x.id < y.id; });
  EXPECT_EQ(after, before);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), chunks);
}

TEST_F(Indexing, ASecondRunKeepsEveryRowAndChunk) {
  make_tree();
  (void)add_parent_folder(docs());
  ASSERT_OK_AND_ASSIGN(auto first, fetch_files::get_all_children_by_root_folder(files(), docs()));
  const auto chunks = scalar("SELECT count(*) AS n FROM content");
  (void)add_parent_folder(docs());
  // The tree gives six rows: `docs`, `sub`, `guide.md`, `deep.md`, `notes.txt` and `paper.pdf`.
  // Matching exactly those six, field by field, rules out both duplicates and rows written anew
  // under another id.
  ASSERT_OK_AND_ASSIGN(auto second, fetch_files::get_all_children_by_root_folder(files(), docs()));
  EXPECT_THAT(second,
              UnorderedElementsAre(first[0], first[1], first[2], first[3], first[4], first[5]));
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), chunks);
}

// A file that cannot be extracted is told once, by the run that tried it, with its name and
// reason; later runs, of its folder or of another, leave it alone until it changes.
TEST_F(Indexing, AFailedFileIsToldOnceByTheRunThatTriedIt) {
  fs::create_directories(dir_ / "letters");
  fs::create_directories(dir_ / "notes");
  const fs::path broken = dir_ / "letters/garbage.docx";
  write_text(broken, std::string(3000, 'g'));  // no ZIP archive
  write_text(dir_ / "letters/kept.md", markdown("kept"));
  write_text(dir_ / "notes/lighthouse.md", markdown("lighthouse"));
  const std::string letters = (dir_ / "letters").string();
  const std::string notes = (dir_ / "notes").string();
  // Stops just before the reason, whose text comes from the extractor. The reason is read from the
  // stored row further down and the closing bracket added there.
  const std::string named = "1 file could not be extracted (\"" + broken.string() + "\": ";

  // No semantic service here: every answer also names the embed node's failure.
  auto first = add_parent_folder(letters);
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(first.error().message(), HasSubstr(named));
  EXPECT_EQ(statuses_under(letters).at("garbage.docx"), "ContentWriteFailed");
  EXPECT_EQ(statuses_under(letters).at("kept.md"), "ContentWritten");
  ASSERT_OK_AND_ASSIGN(auto rows, fetch_files::get_child_files_folders(files(), letters));
  // The reason in the answer must be the one kept in the row's `failure`, so a reader of the
  // catalogue and the caller see the same text.
  const auto row = std::ranges::find(rows, "garbage.docx", &File::name);
  ASSERT_NE(row, rows.end());
  EXPECT_THAT(first.error().message(), HasSubstr(named + row->failure.value_or("<none>") + ")"));

  // First another folder, then the same one again: neither run may repeat the report, although the
  // failed row is still in the catalogue.
  for (const std::string& later : {notes, letters}) {
    auto again = add_parent_folder(later);
    ASSERT_FALSE(again.has_value());
    EXPECT_THAT(again.error().message(), Not(HasSubstr("could not be extracted"))) << later;
  }
  EXPECT_EQ(statuses_under(notes).at("lighthouse.md"), "ContentWritten");
  // One message for the three runs so far. Taking the messages also removes them, so the same
  // count at the end covers the last run alone.
  EXPECT_THAT(LogCapture::instance().take_messages("Could not extract"), ::testing::SizeIs(1));

  // Only the modification time moves, by one hour; the bytes stay the same. That is enough for the
  // file to count as changed, so it is tried again, fails again and is told again.
  fs::last_write_time(broken, fs::last_write_time(broken) + 1h);
  auto touched = add_parent_folder(letters);
  ASSERT_FALSE(touched.has_value());
  EXPECT_THAT(touched.error().message(), HasSubstr(named));
  EXPECT_THAT(LogCapture::instance().take_messages("Could not extract"), ::testing::SizeIs(1));
}

// A path that was never added gives an empty list, not an error.
TEST_F(Indexing, BeforeAnyFolderIsAddedTheListsAreEmpty) {
  ASSERT_OK_AND_ASSIGN(auto roots, fetch_files::get_root_folders(files()));
  EXPECT_THAT(roots, IsEmpty());
  ASSERT_OK_AND_ASSIGN(auto children,
                       fetch_files::get_child_files_folders(files(), std::string("/x")));
  EXPECT_THAT(children, IsEmpty());
}

// The path is checked before the graph starts: no row is written, not even for the folder, and no
// action is executed. The answer ends in the system's own text for a missing path.
TEST_F(Indexing, AMissingPathIsRefusedBeforeAnyRun) {
  auto added = add_parent_folder((dir_ / "absent").string());
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(),
            "Cannot add \"" + (dir_ / "absent").string() + "\": No such file or directory");
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 0);
  EXPECT_THAT(LogCapture::instance().take_messages("Executing action"), IsEmpty());
}

// `docs` itself is never added here, so the subfolder and the file have no catalogued parent and
// both count as roots.
TEST_F(Indexing, ASingleFileIsListedAmongTheTopLevelRows) {
  make_tree();
  (void)add_parent_folder(docs() + "/sub");
  (void)add_parent_folder(docs() + "/notes.txt");
  ASSERT_OK_AND_ASSIGN(auto roots, fetch_files::get_root_folders(files()));
  EXPECT_THAT(names(roots), UnorderedElementsAre("sub", "notes.txt"));
}

// Each answer names the files of its own run: the runs take turns.
TEST_F(Indexing, TwoCommandsAtOnceBothCompleteEachNamingItsOwnFiles) {
  fs::create_directories(dir_ / "one");
  fs::create_directories(dir_ / "two");
  write_text(dir_ / "one/a.txt", std::string(3000, 'a'));
  write_text(dir_ / "two/b.txt", std::string(3000, 'b'));
  // Each thread writes its own result, and both are joined before either is read, so the results
  // need no lock.
  nollo::Result<std::optional<std::string>> first, second;
  std::thread a([&] { first = add_parent_folder((dir_ / "one").string()); });
  std::thread b([&] { second = add_parent_folder((dir_ / "two").string()); });
  a.join();
  b.join();
  // The expected answer is compared whole, so a file of the other run would show. Nor is there a
  // word about embedding: with no text extracted, the missing semantic service is not an error.
  const auto not_read = [](const fs::path& file) {
    return "1 file was not read: its type is not one that is read (" +
           nodrin::quoted(file.string()) +
           ": text/plain); Markdown, PDF, DOCX, EPUB and HTML files are read";
  };
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), not_read(dir_ / "one/a.txt"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), not_read(dir_ / "two/b.txt"));
  EXPECT_EQ(statuses_under((dir_ / "one").string()).at("a.txt"), "MimeFailed");
  EXPECT_EQ(statuses_under((dir_ / "two").string()).at("b.txt"), "MimeFailed");
}

// The demo folder lies in the application-data folder, which the test points at a folder of its
// own.
class DemoFile : public Indexing {
 protected:
  // Uses the same executor and catalogue as add_parent_folder, so the helpers for rows and
  // statuses work on the demo folder too.
  nollo::Result<void> add_demo_file(const std::string& url) {
    return ingest::add_demo_file(executor_, files(), url);
  }

  fs::path demo_folder() const { return data_home_.path() / "zorv/demo"; }
  fs::path demo_file() const { return demo_folder() / "demo.pdf"; }

  // Returns the whole file byte for byte, or an empty string when it cannot be opened.
  std::string read_demo() const {
    std::ifstream in(demo_file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Compares the full path, since another root could also be called "demo". The tests use it to
  // tell whether the graph ran on the folder.
  bool demo_folder_catalogued() {
    auto roots = fetch_files::get_root_folders(files());
    return roots && std::ranges::any_of(
                        *roots, [&](const File& f) { return f.path == demo_folder().string(); });
  }

  // Starts each test from a demo folder holding `content` as an earlier download.
  void earlier_download(const std::string& content) {
    fs::create_directories(demo_folder());
    write_text(demo_file(), content);
  }

  // Must stay above the environment variable, whose initializer reads this path; members are built
  // in the order of their declaration. Both are in place before SetUp builds the executor.
  platform::testing::TempDir data_home_;
  platform::testing::ScopedEnv xdg_data_home_{"XDG_DATA_HOME", data_home_.path().string()};
  LoopbackServer server_;
};

TEST_F(DemoFile, ADownloadedDocumentIsStoredAndIndexed) {
  earlier_download("old");
  const std::string body = "%PDF-1.4\n" + std::string(5000, 'p');
  server_.route("/demo.pdf", Reply::with(200, body));
  ::testing::internal::CaptureStdout();
  auto added = add_demo_file(server_.url("/demo.pdf"));
  // The captured output is fetched before the first assertion: a failing ASSERT returns from the
  // test and would leave the capture switched on.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The served body does not load as a PDF: the answer names it, and where to read more.
  ASSERT_FALSE(added.has_value());
  EXPECT_THAT(added.error().message(), ::testing::StartsWith("1 file could not be extracted (\"" +
                                                             demo_file().string() + "\": "));
  // The new body, 5009 bytes, has replaced the earlier "old".
  EXPECT_EQ(read_demo(), body);
  EXPECT_THAT(printed,
              HasSubstr("File downloaded successfully to \"" + demo_file().string() + "\""));
  EXPECT_TRUE(demo_folder_catalogued());
  EXPECT_EQ(statuses_under(demo_folder().string()).at("demo.pdf"), "ContentWriteFailed")
      << "the served body does not load as a PDF";
  // No partly downloaded file may stay behind in the folder.
  EXPECT_FALSE(fs::exists(demo_folder() / "demo.pdf.part"));
}

// An error status is a complete answer from the server, so the run goes on with the file from the
// earlier download, while the caller is still told of the 404. Without any answer, as in the next
// test, the graph is not run.
TEST_F(DemoFile, AnErrorStatusKeepsTheEarlierFileIndexesAnywayAndFails) {
  earlier_download("earlier demo");
  ::testing::internal::CaptureStdout();
  auto added = add_demo_file(server_.url("/missing.pdf"));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(), "Failed to download the file: 404");
  EXPECT_THAT(printed, HasSubstr("Failed to download the file: 404\n"));
  EXPECT_EQ(read_demo(), "earlier demo");
  EXPECT_TRUE(demo_folder_catalogued());
}

TEST_F(DemoFile, NoResponseFailsWithoutAGraphRun) {
  // Nothing listens on this port, so the connection fails before any status arrives.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/d.pdf";
  auto added = add_demo_file(url);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(), "Failed to download the file");
  // The message stays short; the underlying transport error travels as the cause.
  EXPECT_NE(added.error().cause(), nullptr);
  EXPECT_FALSE(demo_folder_catalogued());
}

TEST_F(DemoFile, ATransferCutOffKeepsTheEarlierFileAndRunsNoGraph) {
  earlier_download("earlier demo");
  Reply cut = Reply::with(200, "%PDF-1.4 partial");
  // The status is 200 but the body breaks off 10000 bytes early, so success cannot be judged by
  // the status. The fragment must not replace the earlier file, nor be left beside it.
  cut.missing_bytes = 10000;
  server_.route("/cut.pdf", cut);
  auto added = add_demo_file(server_.url("/cut.pdf"));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(), "Failed to download the file");
  EXPECT_EQ(read_demo(), "earlier demo");
  EXPECT_FALSE(fs::exists(demo_folder() / "demo.pdf.part"));
  EXPECT_FALSE(demo_folder_catalogued());
}

}  // namespace

namespace {

// Left-over work: a node whose action ignores the stop request is left running after its
// time-out; the next run waits for it instead of overlapping it.
class IndexingLeftOvers : public nollo::testing::IndexingTest {
 protected:
  // What the action shares with the test; its own, so a left-over run may outlive the fixture.
  struct Latch {
    // Guards both fields below. `changed` serves both directions: the action announces that it has
    // started, and the test announces the release.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    // Never set back to false, so an action that starts after the release passes straight through.
    bool released = false;
  };

  // "folder_walker" with one node, "hold", whose zero time limit passes at once.
  void SetUp() override {
    IndexingTest::SetUp();
    // The grace is what a released action has to end in; long enough for a loaded machine
    // (the first run, whose action never ends, waits for all of it).
    executor_ = nodrin::DagExecutor({.retry_pause = 1ms, .stop_grace = 2s});
    // The action disregards its stop token and waits on the latch alone, so neither the time-out
    // nor the grace can end it. It holds its own copy of the shared pointer, which keeps the latch
    // alive as long as the action runs.
    executor_.register_action(std::make_shared<nodrin::testing::ScriptedAction>(
        "hold", [latch = latch_](const nodrin::Node&, const nodrin::ValueMap&, std::stop_token) {
          std::unique_lock lock(latch->mutex);
          ++latch->started;
          latch->changed.notify_all();
          latch->changed.wait(lock, [&] { return latch->released; });
          return nodrin::ValueMap{};
        }));
    fs::create_directories(resources_ / "resources/shared/dags");
    // One try, so a timed-out run starts the action once and `started` counts runs. The graph must
    // be called "folder_walker", the name that the indexing commands run.
    write_text(resources_ / ingest::kGraphFile,
               "name: folder_walker\ndescription: d\nnodes:\n"
               "  - id: hold\n    dependencies: []\n    inputs: []\n    outputs: []\n"
               "    action: hold\n    failure: f\n    onfailure: false\n    description: d\n"
               "    timeout: 0\n    try_count: 1\n");
    ASSERT_OK(executor_.load_yaml_file((resources_ / ingest::kGraphFile).string()));
  }

  // Also covers a test that stops at a failed assertion: without it the waiting action would never
  // end. A second release does no harm.
  void TearDown() override { release(); }

  void release() {
    std::lock_guard lock(latch_->mutex);
    latch_->released = true;
    latch_->changed.notify_all();
  }

  int started() {
    std::lock_guard lock(latch_->mutex);
    return latch_->started;
  }

  // The count of started actions once it reaches `count` (or after a generous wait): a timed-out
  // run may return before its action's thread has begun.
  int started_at_least(int count) {
    // After 60 seconds the count is returned as it stands, so a missing start shows up as a failed
    // comparison instead of a test that hangs.
    std::unique_lock lock(latch_->mutex);
    latch_->changed.wait_for(lock, 60s, [&] { return latch_->started >= count; });
    return latch_->started;
  }

  // Declared before the executor, so the latch exists when SetUp hands it to the action.
  std::shared_ptr<Latch> latch_ = std::make_shared<Latch>();
  platform::testing::TempDir resources_;
  nodrin::DagExecutor executor_;
};

TEST_F(IndexingLeftOvers, TheNextRunWaitsForAnActionLeftRunningAfterItsTimeOut) {
  ::testing::internal::CaptureStdout();
  // The chosen paths must exist; the scripted action does not walk them.
  const std::string folder = resources_.path().string();
  // The zero limit passes at once, then the grace of two seconds runs out in full because the
  // action is still held, and the run returns with the time-out.
  auto first = ingest::add_parent_folder(executor_, files(), folder);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "Node execution failed: Node 'hold' execution timed out");
  EXPECT_EQ(started_at_least(1), 1);

  nollo::Result<std::optional<std::string>> second;
  // Needs a thread of its own: the call blocks until the first run's action has ended, and the
  // release comes from this thread.
  std::thread next([&] { second = ingest::add_parent_folder(executor_, files(), folder); });
  // Gives the second run time to start its action too early. On a slow machine the pause may be
  // too short to catch that, but it cannot make a correct run fail.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started(), 1) << "the second run started while the first one's action still ran";
  release();
  next.join();
  (void)::testing::internal::GetCapturedStdout();
  // One start for each run; the second came after the release.
  EXPECT_EQ(started(), 2);
  EXPECT_OK(second);  // released by then, the second action completes within its zero limit
}

// The process's executor, through the cell that the commands read.
class IndexingExecutorCell : public nollo::testing::ProcessServicesTest {
 protected:
  void SetUp() override { LogCapture::instance().take(); }
};

TEST_F(IndexingExecutorCell, TheFirstCommandBuildsTheExecutorAndLaterOnesShareIt) {
  // The executor's graph file is looked up under the recorded resource directory, so this has to
  // come before the first command.
  record_build_resources();
  ASSERT_OK_AND_ASSIGN(const nodrin::DagExecutor* first, nollo::get_dag_executor());
  EXPECT_THAT(LogCapture::instance().take_messages("Registered action"), ::testing::SizeIs(3));
  ASSERT_OK_AND_ASSIGN(const nodrin::DagExecutor* second, nollo::get_dag_executor());
  EXPECT_EQ(first, second);
  // The earlier check took the first build's three messages, so an empty list here means that
  // nothing was built again.
  EXPECT_THAT(LogCapture::instance().take_messages("Registered action"), IsEmpty());
}

TEST_F(IndexingExecutorCell, ABrokenGraphFileFailsTheCommandAndTheNextOneTriesAgain) {
  platform::testing::TempDir resources;
  // The path is recorded once and stays the same for the whole test; the retry works because the
  // file below it is replaced.
  ASSERT_TRUE(nollo::RESOURCE_PATH.set(resources.path()));
  fs::create_directories(resources / "resources/shared/dags");
  write_text(resources / ingest::kGraphFile, "name: [broken\n");

  auto broken = nollo::get_dag_executor();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "Failed to load YAML file: Failed to parse YAML");
  EXPECT_THAT(LogCapture::instance().take_messages("Failed to load"),
              ElementsAre("Failed to load YAML file: Failed to parse YAML"));
  // A failed build leaves the cell empty. Were the failure kept, the next command could not
  // succeed without restarting the process.
  EXPECT_EQ(nollo::DAG_EXECUTOR.get(), nullptr);

  // Overwriting has to be asked for: copy_file fails by default when the target exists, and the
  // broken file is still there.
  fs::copy_file(fs::path(ZORV_RESOURCE_DIR) / ingest::kGraphFile, resources / ingest::kGraphFile,
                fs::copy_options::overwrite_existing);
  platform::testing::TempDir docs;
  ASSERT_OK_AND_ASSIGN(const nodrin::DagExecutor* executor, nollo::get_dag_executor());
  // The folder is empty, so the run has no file to extract or embed and succeeds.
  EXPECT_OK(ingest::add_parent_folder(*executor, nollo::models::files::FileRepository(pool()),
                                      docs.path().string()));
  EXPECT_EQ(nollo::DAG_EXECUTOR.get(), executor);
}

// The failure must leave the cell empty here too, so that a later command can still build the
// executor.
TEST_F(IndexingExecutorCell, WithoutARecordedResourceDirectoryTheCommandFails) {
  EXPECT_ERROR_CONTAINS(nollo::get_dag_executor(), "resource directory");
  EXPECT_EQ(nollo::DAG_EXECUTOR.get(), nullptr);
}

}  // namespace
