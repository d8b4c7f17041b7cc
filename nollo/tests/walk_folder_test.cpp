/*
 * Builds small file trees in a temporary folder, walks them with nollo::ingest::walk_folder and
 * compares the stored rows, the reported failures and the captured log lines with what is on disk.
 * The fixture's walk() returns the failure list of one walk, and rows() reads the catalogue back,
 * keyed by relative path. remover() takes the place of the vector store: it notes the ids it is
 * given, or fails on demand. Tests of changes walk, keep the rows, alter the tree and walk again.
 * The last cases check get_parent_path on plain strings, without a disk.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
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
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Opening without append truncates, so a call on an existing file replaces its content. The tests
// use this to change a file's size between two walks. The folder must exist already.
void write_bytes(const fs::path& path, std::size_t size, char fill = 'a') {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

nodrin::ValueMap path_input(const std::string& path) { return {{"path", nodrin::DataValue(path)}}; }

// Gives each test a catalogue from CatalogueTest and a temporary folder of its own. A test creates
// the tree itself, because SetUp makes no "docs" folder.
class WalkFolder : public nollo::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // The log capture is shared by the whole process, so lines from earlier tests and from the
    // catalogue's setup are dropped here. Otherwise the exact matches on log lines below would
    // count them too.
    LogCapture::instance().take();
  }

  // Absolute and without a trailing separator, the form in which the walk stores paths. The
  // expected paths and messages are built by appending to it.
  std::string root() const { return (dir_ / "docs").string(); }

  /// Walks `path` and returns the entries the walk reported it could not catalogue.
  std::vector<std::string> walk(const std::string& path) {
    auto out = nollo::ingest::walk_folder(files(), remover(), path_input(path));
    // gtest evaluates the streamed text only when the check fails, so error() is not called on a
    // successful result. A failed walk also returns an empty list below, but the test has failed
    // by then.
    EXPECT_TRUE(out.has_value()) << out.error().to_string();
    if (!out) return {};
    // The walk puts this key in its output only when it left something out, and then it is the
    // only key. An absent key therefore means an empty list.
    const auto failures = out->find(std::string(nollo::ingest::kWalkFailures));
    if (failures == out->end()) return {};
    EXPECT_EQ(out->size(), 1u);
    const auto* list = failures->second.get_if<std::vector<std::string>>();
    EXPECT_NE(list, nullptr);
    return list != nullptr ? *list : std::vector<std::string>{};
  }

  /// Records the file ids whose vectors the walk removes; fails while `vectors_fail_` is set.
  list_files::VectorRemover remover() {
    // The lambda holds the fixture's pointer and reads vectors_fail_ when it is called, not when
    // it is made. The ids are copied out because a span only views the caller's memory. A failing
    // call records nothing.
    return [this](std::span<const std::int64_t> ids) -> nollo::Result<void> {
      if (vectors_fail_) return std::unexpected(nollo::Error("the vector table is locked"));
      purged_.insert(purged_.end(), ids.begin(), ids.end());
      return {};
    };
  }

  /// A content row of file `source_id`.
  void add_chunk(std::int64_t source_id, const std::string& hash) {
    // The doubled braces are fmt's escape and reach SQL as '{}'. The hash is pasted into the
    // statement as it is, so it must not hold a single quote.
    exec(fmt::format(
        "INSERT INTO content (hash, title, header, source_id, source_type, text, status, "
        "chunk_number, metadata) VALUES ('{}', 't', '[]', {}, 'files', 'x', 'ContentEmbedded', 0, "
        "'{{}}')",
        hash, source_id));
  }

  // Counts by file id alone, so it also works for a file whose own row has been removed.
  std::int64_t chunks_of(std::int64_t source_id) {
    return scalar(fmt::format("SELECT count(*) AS n FROM content WHERE source_id = {}", source_id));
  }

  /// Stored rows of the walk of `added`, by path relative to the temporary folder.
  std::map<std::string, File> rows(const std::string& added) {
    // For a file stored as dir_/docs/a.md the key is "docs/a.md". The row of the walked folder
    // itself is included, under "docs".
    std::map<std::string, File> out;
    auto stored = nollo::fileops::fetch_files::get_all_children_by_root_folder(files(), added);
    EXPECT_TRUE(stored.has_value());
    for (File& file : *stored) {
      // The key is a finished string before emplace moves the file into the map, so reading
      // file.path in the same call is sound.
      out.emplace(fs::path(file.path).lexically_relative(dir_.path()).string(), std::move(file));
    }
    return out;
  }

  // The parameter hides the member function rows() inside this body. The names come out in the
  // map's sorted order.
  std::vector<std::string> names(const std::map<std::string, File>& rows) {
    std::vector<std::string> out;
    for (const auto& [name, row] : rows) out.push_back(name);
    return out;
  }

  platform::testing::TempDir dir_;
  // Ids from all walks of one test, in the order they were handed over. It is not cleared between
  // walks.
  std::vector<std::int64_t> purged_;
  bool vectors_fail_ = false;
};

// Folders get a row whatever they hold, hidden ones included, but a file needs more than 2000
// bytes: small.md with exactly 2000 is left out without a failure, and notes.md with 2001 is
// stored.
TEST_F(WalkFolder, RecordsFoldersAndLargerFilesWithTheirFields) {
  fs::create_directories(dir_ / "docs/sub/deeper");
  fs::create_directories(dir_ / "docs/.hidden");
  write_bytes(dir_ / "docs/small.md", 2000);
  write_bytes(dir_ / "docs/notes.md", 2001);
  // 3 << 20 is 3 * 1048576 = 3145728 bytes.
  write_bytes(dir_ / "docs/sub/deeper/big.bin", 3 << 20, 'z');
  write_bytes(dir_ / "docs/.hidden/secret.txt", 5000);
  // The header line has 9 bytes and the padding 4000, so the file is 4009 bytes long and passes
  // the size limit.
  std::ofstream(dir_ / "docs/sub/paper.pdf", std::ios::binary) << "%PDF-1.4\n"
                                                               << std::string(4000, ' ');
  EXPECT_THAT(walk(root()), IsEmpty());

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
  // Seconds and nanoseconds are both compared, so the modification time has to come back from the
  // catalogue in full precision. A row that kept whole seconds only would not match a file time
  // with a fraction.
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

// A link is stored under its own name with the data of its target. A link to a folder gets a
// folder row but is not entered: "up" leads back to docs, and following it would go round in
// circles.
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
  // The literal is split because a hex escape takes in every hex digit that follows. Unsplit, the
  // "d" of "dir" would become part of the escape. The "." after \xE9 above ends that escape by
  // itself.
  fs::create_directories(dir_ /
                         "docs/bad\xFF"
                         "dir/inner");
  // This file's own name is valid, but the walk does not enter a folder whose name is not. It gets
  // no row, and only the folder is reported.
  write_bytes(dir_ /
                  "docs/bad\xFF"
                  "dir/inner/deep.md",
              3000);
  const auto failures = walk(root());

  auto stored = rows(root());
  EXPECT_THAT(names(stored), UnorderedElementsAre("docs", "docs/real", "docs/real/target.md",
                                                  "docs/link.md", "docs/real/up"));
  EXPECT_EQ(stored.at("docs/link.md").hash, stored.at("docs/real/target.md").hash);
  EXPECT_FALSE(stored.at("docs/link.md").is_folder);
  EXPECT_TRUE(stored.at("docs/real/up").is_folder);

  // The messages show a byte that is not valid UTF-8 as a written escape: a backslash, "x" and two
  // hex digits. That is why the expected texts below double the backslash.
  const auto lines = LogCapture::instance().take_messages("Failed to get");
  EXPECT_THAT(lines, Contains(::testing::StartsWith("Failed to get metadata for path: \"" + root() +
                                                    "/dangling.md\", error: ")));
  EXPECT_THAT(lines, Contains(::testing::HasSubstr("loop_a")));
  EXPECT_THAT(lines, Contains("Failed to get file name for path: \"" + root() + "/caf\\xE9.md\""));
  EXPECT_THAT(lines, Contains("Failed to get file name for path: \"" + root() + "/bad\\xFFdir\""));
  // Each entry left out for a reason of its own is reported; the pipe is no document.
  EXPECT_THAT(failures,
              UnorderedElementsAre(StartsWith("\"" + root() + "/dangling.md\": No such file"),
                                   StartsWith("\"" + root() + "/loop_a\": "),
                                   StartsWith("\"" + root() + "/loop_b\": "),
                                   "\"" + root() + "/caf\\xE9.md\": the name is not valid UTF-8",
                                   "\"" + root() + "/bad\\xFFdir\": the name is not valid UTF-8"));
}

// On a first walk an unreadable file gets no row, since it cannot be hashed. An unreadable folder
// does get its row, but nothing below it is seen.
TEST_F(WalkFolder, UnreadableEntriesAreLeftOutAndTheRestStored) {
  fs::create_directories(dir_ / "docs/locked");
  write_bytes(dir_ / "docs/locked/inside.md", 3000);
  write_bytes(dir_ / "docs/sealed.md", 3000);
  write_bytes(dir_ / "docs/open.md", 3000);
  // Has to be made before the walk, on the same thread, and stay alive until the walk is over.
  // Without it a test run as root could read both locked entries and would see no failure.
  nollo::testing::DacOverrideOff no_override;
  if (!no_override.effective(dir_.path())) GTEST_SKIP() << "mode bits do not bind this process";
  ::chmod((dir_ / "docs/sealed.md").c_str(), 0);
  ::chmod((dir_ / "docs/locked").c_str(), 0);
  // The folder's mode is put back right after the walk, because an ordinary user could not empty a
  // mode 000 folder when the temporary folder is deleted.
  const auto failures = walk(root());
  ::chmod((dir_ / "docs/locked").c_str(), 0755);

  EXPECT_THAT(names(rows(root())), UnorderedElementsAre("docs", "docs/locked", "docs/open.md"));
  const auto lines = LogCapture::instance().take_messages();
  EXPECT_THAT(lines, Contains(::testing::StartsWith("Failed to read directory entry, error: ")));
  EXPECT_THAT(lines,
              Contains(::testing::StartsWith("Failed to hash file: \"" + root() + "/sealed.md\"")));
  // One failure for each entry that could not be read. The file inside the locked folder is not
  // named, because the walk never learns of it.
  EXPECT_THAT(failures, UnorderedElementsAre("\"" + root() + "/sealed.md\": Permission denied",
                                             "\"" + root() + "/locked\": Permission denied"));
}

// Differs from the test above in that a first walk has already stored the rows. Failing to read an
// entry must not look like its deletion, or a passing permission problem would drop chunks and
// vectors.
TEST_F(WalkFolder, AnUnreadableFolderKeepsTheRowsBelowItAndAnUnreadableFileItsRow) {
  fs::create_directories(dir_ / "docs/locked");
  write_bytes(dir_ / "docs/locked/inside.md", 3000);
  write_bytes(dir_ / "docs/sealed.md", 3000);
  EXPECT_THAT(walk(root()), IsEmpty());
  const auto before = rows(root());
  // The four rows are docs, docs/locked, docs/locked/inside.md and docs/sealed.md.
  ASSERT_EQ(before.size(), 4u);
  nollo::testing::DacOverrideOff no_override;
  if (!no_override.effective(dir_.path())) GTEST_SKIP() << "mode bits do not bind this process";
  // The write comes before the chmod, as the file could not be opened for writing at mode 000. The
  // row must still show the old 3000 bytes afterwards, since whole rows are compared.
  write_bytes(dir_ / "docs/sealed.md", 4000);  // changed, and then unreadable
  ::chmod((dir_ / "docs/sealed.md").c_str(), 0);
  ::chmod((dir_ / "docs/locked").c_str(), 0);
  const auto failures = walk(root());
  ::chmod((dir_ / "docs/locked").c_str(), 0755);
  EXPECT_EQ(failures.size(), 2u);
  // Nothing it could not read is taken for gone.
  EXPECT_EQ(rows(root()), before);
  EXPECT_THAT(purged_, IsEmpty());
}

// The chosen file is its own root: added_path is the file and there is no parent. The size limit
// holds here too, so tiny.md is left out without a failure and its walk still completes.
TEST_F(WalkFolder, AChosenFileIsOneTopLevelRowUnlessItIsSmall) {
  fs::create_directories(dir_ / "docs");
  write_bytes(dir_ / "docs/one.md", 2500);
  write_bytes(dir_ / "docs/tiny.md", 100);
  const std::string one = root() + "/one.md";
  EXPECT_THAT(walk(one), IsEmpty());
  EXPECT_THAT(walk(root() + "/tiny.md"), IsEmpty());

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

struct RefusedCase {
  const char* name;
  std::string path;  // "@" stands for the temporary folder
  // The exact message, in which "@" is replaced as well.
  std::string error;
};

// WalkFolder is already a gtest fixture, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class RefusedPath : public WalkFolder, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPath, IsRefusedAndStoresNothing) {
  fs::create_directories(dir_ / "docs");
  ASSERT_EQ(::mkfifo((dir_ / "docs/pipe").c_str(), 0644), 0);
  // The search starts again from the front after each replacement, so it ends only if the
  // temporary folder's path holds no "@" itself.
  auto expand = [&](std::string text) {
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
      text.replace(at, 1, dir_.path().string());
    return text;
  };
  auto walked = nollo::ingest::walk_folder(files(), remover(), path_input(expand(GetParam().path)));
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().message(), expand(GetParam().error));
  // check_chosen_path must refuse with the same words as the walk, so that a path can be checked
  // before a walk is started.
  EXPECT_EQ(list_files::check_chosen_path(expand(GetParam().path)).error().message(),
            expand(GetParam().error));
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 0);
}

// The NUL case passes its length, 9, because a plain C string would end at the NUL and leave
// "@/docs", a folder that exists. The names become part of the test names, so they must be unique
// and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPath,
    ::testing::Values(
        RefusedCase{"Missing", "@/absent", "Cannot add \"@/absent\": No such file or directory"},
        RefusedCase{"Empty", "", "No folder or file was chosen"},
        RefusedCase{"Relative", "docs", "Cannot add \"docs\": not an absolute path"},
        RefusedCase{"DotRelative", "./docs", "Cannot add \"./docs\": not an absolute path"},
        RefusedCase{"Nul", std::string("@/docs\0/x", 9),
                    "Cannot add a path that holds a NUL character"},
        RefusedCase{"Pipe", "@/docs/pipe",
                    "Cannot add \"@/docs/pipe\": neither a folder nor a regular file"},
        RefusedCase{"ThroughAFile", "@/docs/pipe/x",
                    "Cannot add \"@/docs/pipe/x\": Not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored path must equal root() exactly, since a walk with "docs//" and one with "docs" have
// to meet the same rows.
TEST_F(WalkFolder, TrailingSeparatorsAreDroppedFromTheChosenFolder) {
  fs::create_directories(dir_ / "docs/sub");
  walk(root() + "//");
  auto stored = rows(root());
  EXPECT_THAT(names(stored), UnorderedElementsAre("docs", "docs/sub"));
  EXPECT_EQ(stored.at("docs").path, root());
  EXPECT_EQ(stored.at("docs/sub").parent_path, root());
}

TEST_F(WalkFolder, ASecondWalkAddsNewPathsKeepsUnchangedRowsAndRequeuesChangedFiles) {
  fs::create_directories(dir_ / "docs");
  write_bytes(dir_ / "docs/kept.md", 3000);
  write_bytes(dir_ / "docs/changed.md", 3000);
  write_bytes(dir_ / "docs/touched.md", 3000);
  EXPECT_THAT(walk(root()), IsEmpty());
  // Moves all rows out of the queued state. Without this, a row left alone and a row queued again
  // would both read FileQueued. The rows are read after the update so that kept.md can be compared
  // as a whole.
  exec("UPDATE files SET to_scan = 'ContentWritten'");
  const auto before = rows(root());
  add_chunk(before.at("docs/kept.md").id, "k1");
  add_chunk(before.at("docs/changed.md").id, "c1");
  add_chunk(before.at("docs/changed.md").id, "c2");
  add_chunk(before.at("docs/touched.md").id, "t1");

  write_bytes(dir_ / "docs/new.md", 3000);
  write_bytes(dir_ / "docs/changed.md", 6000, 'b');  // new size
  // Content and size stay the same here, so the modification time alone has to queue the file
  // again.
  const auto later = fs::last_write_time(dir_ / "docs/touched.md") + std::chrono::seconds(5);
  fs::last_write_time(dir_ / "docs/touched.md", later);  // same size, new time
  // Drops the first walk's lines, which would otherwise be counted in the exact match at the end.
  LogCapture::instance().take();
  EXPECT_THAT(walk(root()), IsEmpty());

  const auto after = rows(root());
  EXPECT_THAT(names(after), UnorderedElementsAre("docs", "docs/kept.md", "docs/changed.md",
                                                 "docs/touched.md", "docs/new.md"));
  EXPECT_EQ(after.at("docs/kept.md"), before.at("docs/kept.md"));
  EXPECT_EQ(chunks_of(before.at("docs/kept.md").id), 1);
  EXPECT_EQ(after.at("docs/new.md").to_scan, "FileQueued");
  for (const char* changed : {"docs/changed.md", "docs/touched.md"}) {
    const File& row = after.at(changed);
    EXPECT_EQ(row.id, before.at(changed).id) << changed;  // the same row, queued again
    EXPECT_EQ(row.to_scan, "FileQueued") << changed;
    EXPECT_EQ(chunks_of(row.id), 0) << changed;  // its old chunks are gone
  }
  EXPECT_EQ(after.at("docs/changed.md").size, 6000);
  EXPECT_NE(after.at("docs/changed.md").hash, before.at("docs/changed.md").hash);
  EXPECT_NE(after.at("docs/touched.md").updated_at, before.at("docs/touched.md").updated_at);
  // kept.md and new.md are absent: an unchanged file keeps its vectors, and a new one has none to
  // remove.
  EXPECT_THAT(purged_, UnorderedElementsAre(before.at("docs/changed.md").id,
                                            before.at("docs/touched.md").id));
  // One walk logs the missing path twice, so a change in how often the walk looks a path up shows
  // here.
  EXPECT_THAT(LogCapture::instance().take_messages("Child path not found"),
              ElementsAre("Child path not found \"" + root() + "/new.md\"",
                          "Child path not found \"" + root() + "/new.md\""));
}

// A row goes when its path has vanished, and also when the path no longer qualifies: the file is
// now too small, or is a pipe. When a file turns into a folder, the chunks and vectors of the old
// file go and a folder row takes the path.
TEST_F(WalkFolder, EntriesGoneFromTheFolderAreRemovedWithTheirChunksAndVectors) {
  fs::create_directories(dir_ / "docs/sub/deeper");
  write_bytes(dir_ / "docs/stays.md", 3000);
  write_bytes(dir_ / "docs/deleted.md", 3000);
  write_bytes(dir_ / "docs/shrinks.md", 3000);
  write_bytes(dir_ / "docs/piped.md", 3000);
  write_bytes(dir_ / "docs/sub/deeper/inside.md", 3000);
  write_bytes(dir_ / "docs/becomes_folder", 3000);
  EXPECT_THAT(walk(root()), IsEmpty());
  const auto before = rows(root());
  // Folders get a chunk too, so the test also sees whether removing a folder's row takes its
  // content along. The name serves as a hash that differs for each row.
  for (const auto& [name, row] : before) add_chunk(row.id, name);

  fs::remove(dir_ / "docs/deleted.md");
  write_bytes(dir_ / "docs/shrinks.md", 100);  // no longer catalogued
  fs::remove(dir_ / "docs/piped.md");
  ASSERT_EQ(::mkfifo((dir_ / "docs/piped.md").c_str(), 0644), 0);  // no longer a document
  fs::remove_all(dir_ / "docs/sub");
  fs::remove(dir_ / "docs/becomes_folder");
  fs::create_directories(dir_ / "docs/becomes_folder");
  EXPECT_THAT(walk(root()), IsEmpty());

  const auto after = rows(root());
  EXPECT_THAT(names(after), UnorderedElementsAre("docs", "docs/stays.md", "docs/becomes_folder"));
  EXPECT_TRUE(after.at("docs/becomes_folder").is_folder);
  std::vector<std::int64_t> gone;
  for (const char* name : {"docs/deleted.md", "docs/shrinks.md", "docs/piped.md", "docs/sub",
                           "docs/sub/deeper", "docs/sub/deeper/inside.md", "docs/becomes_folder"}) {
    gone.push_back(before.at(name).id);
    EXPECT_EQ(chunks_of(before.at(name).id), 0) << name;
  }
  // The match is exact, so each id must be handed over once, folders included, and that of
  // stays.md not at all.
  EXPECT_THAT(purged_, ::testing::UnorderedElementsAreArray(gone));
  EXPECT_EQ(chunks_of(before.at("docs/stays.md").id), 1);
  // Nine rows were stored and given one chunk each. Seven of them are gone, which leaves two.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 2);  // the folder's and stays.md's
}

// Walking a subfolder has to find rows by where they lie, not by the folder they were added with.
// one.md is updated in place and keeps docs as its added_path, and two.md is removed.
TEST_F(WalkFolder, RowsBelowTheFolderAddedAnotherTimeAreBroughtUpToDateToo) {
  fs::create_directories(dir_ / "docs/sub");
  write_bytes(dir_ / "docs/sub/one.md", 3000);
  write_bytes(dir_ / "docs/sub/two.md", 3000);
  EXPECT_THAT(walk(root()), IsEmpty());
  const auto before = rows(root());
  fs::remove(dir_ / "docs/sub/two.md");
  write_bytes(dir_ / "docs/sub/one.md", 5000);
  EXPECT_THAT(walk(root() + "/sub"), IsEmpty());  // rows whose added_path is the parent's
  const auto after = rows(root());
  EXPECT_THAT(names(after), UnorderedElementsAre("docs", "docs/sub", "docs/sub/one.md"));
  EXPECT_EQ(after.at("docs/sub/one.md").size, 5000);
  EXPECT_EQ(after.at("docs/sub/one.md").added_path, root());
}

// If the vectors cannot be removed, rows and chunks must stay as they were. The old row is what
// lets the next walk see the difference again: updated too early, it would match the disk and the
// stale vectors would remain.
TEST_F(WalkFolder, WhenTheVectorsCannotBeRemovedTheChangesWaitForTheNextWalk) {
  fs::create_directories(dir_ / "docs");
  write_bytes(dir_ / "docs/changed.md", 3000);
  write_bytes(dir_ / "docs/deleted.md", 3000);
  EXPECT_THAT(walk(root()), IsEmpty());
  const auto before = rows(root());
  add_chunk(before.at("docs/changed.md").id, "c1");
  write_bytes(dir_ / "docs/changed.md", 4000);
  fs::remove(dir_ / "docs/deleted.md");
  write_bytes(dir_ / "docs/new.md", 3000);

  vectors_fail_ = true;
  // The 2 are changed.md and deleted.md. The walk itself still succeeds and reports the delay as a
  // single failure entry.
  EXPECT_THAT(walk(root()),
              ElementsAre("2 changed or removed files are indexed again by the next walk: their "
                          "vectors could not be removed (the vector table is locked)"));
  auto waiting = rows(root());
  EXPECT_EQ(waiting.at("docs/changed.md"), before.at("docs/changed.md"));
  EXPECT_EQ(waiting.at("docs/deleted.md"), before.at("docs/deleted.md"));
  EXPECT_EQ(chunks_of(before.at("docs/changed.md").id), 1);
  EXPECT_TRUE(waiting.contains("docs/new.md"));  // new files do not wait

  // Nothing on disk changes before this walk. It finds the pending changes only because the rows
  // still show the old state.
  vectors_fail_ = false;
  EXPECT_THAT(walk(root()), IsEmpty());
  const auto after = rows(root());
  EXPECT_THAT(names(after), UnorderedElementsAre("docs", "docs/changed.md", "docs/new.md"));
  EXPECT_EQ(after.at("docs/changed.md").size, 4000);
  EXPECT_EQ(chunks_of(before.at("docs/changed.md").id), 0);
}

TEST_F(WalkFolder, AFailedInsertFailsTheWalkAndStoresNothing) {
  fs::create_directories(dir_ / "docs");
  write_bytes(dir_ / "docs/one.md", 3000);
  // Makes SQLite abort each insert into files with this text, which has to reach the walk's error
  // message.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'disk is full'); "
      "END");
  // Called directly, because walk() would count a failed walk as a test failure. A database error
  // fails the whole walk and is not listed among the entries left out.
  auto walked = nollo::ingest::walk_folder(files(), remover(), path_input(root()));
  ASSERT_FALSE(walked.has_value());
  EXPECT_THAT(walked.error().message(), StartsWith("Error inserting files: "));
  EXPECT_THAT(walked.error().message(), ::testing::HasSubstr("disk is full"));
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 0);
  EXPECT_THAT(LogCapture::instance().take_messages("Error inserting files"), ::testing::SizeIs(1));
}

// A missing path and one of the wrong type, here the integer 4, are refused with the same message.
TEST_F(WalkFolder, ThePathInputMustBeText) {
  for (const nodrin::ValueMap& inputs :
       {nodrin::ValueMap{}, nodrin::ValueMap{{"path", nodrin::DataValue(std::int64_t{4})}}}) {
    auto walked = nollo::ingest::walk_folder(files(), remover(), inputs);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().message(), "Input path not found.");
  }
}

struct ParentCase {
  std::string name;
  std::string path;
  std::string root;
  std::optional<std::string> parent;
  // gtest finds this through the argument's type and prints the case's name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const ParentCase& c, std::ostream* out) { *out << c.name; }
};

class ParentPath : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentPath, IsAbsentOnlyForTheRootItself) {
  EXPECT_EQ(list_files::get_parent_path(GetParam().path, GetParam().root), GetParam().parent);
}

// Both arguments are compared in a cleaned form, so "/home/u//docs/." is the root "/home/u/docs"
// and has no parent. A path outside the root still gets one: "/home/u/docs/" against
// "/home/u/docs/a" gives "/home/u". In the last case the single byte E9 is not valid UTF-8 and
// comes back as EF BF BD, the encoded replacement character.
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
