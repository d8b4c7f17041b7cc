/*
 * Checks the file repository against a real SQLite catalogue: what it stores, lists, re-queues and
 * refuses. Rows built by folder and document go in through batch_insert, mostly by way of
 * add_docs. The tests then look at them through stored, which searches the listing of the added
 * root /docs, or through raw SQL where the stored form itself matters. Raw SQL also sets up states
 * the repository would not write, such as a refusing trigger or a value of the wrong type. The
 * last tests open a catalogue with an earlier layout and read rows whose values do not fit.
 */
#include "nollo/models/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "nollo/models/content.hpp"
#include "nollo/pool.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace nollo::models::files {
namespace {

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the case types.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using namespace std::chrono_literals;
using datetime::DateTime;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Joins a day and the time since its midnight: 2023-12-21 with 5h + 1ms is 05:00:00.001 on that
// day.
DateTime at(std::chrono::sys_days day, std::chrono::nanoseconds time) {
  return DateTime{day, time};
}

// The name is what follows the last slash, so "/docs/sub" gives "sub". A null parent makes the row
// a root. The status is queued for folders too, so a listing of files to extract cannot tell them
// apart by status alone.
File folder(std::string path, std::optional<std::string> parent, std::string added) {
  File file;
  file.path = path;
  file.name = path.substr(path.rfind('/') + 1);
  file.parent_path = std::move(parent);
  file.added_path = std::move(added);
  file.is_folder = true;
  file.size = 0;
  file.to_scan = std::string(kFileQueued);
  return file;
}

// Starts from a folder row and overwrites what differs. The hash comes from the name, so a.md has
// "hash-of-a.md"; a null size stands for a file whose size is not known.
File document(std::string path, std::string parent, std::string added,
              std::optional<std::int64_t> size) {
  File file = folder(std::move(path), std::move(parent), std::move(added));
  file.is_folder = false;
  file.size = size;
  file.hash = "hash-of-" + file.name;
  file.matcher_type = "Text";
  file.mime_type = "text/markdown";
  file.extension = "md";
  return file;
}

// Keeps the order of the rows, so that ElementsAre on the result also checks sorting.
std::vector<std::string> paths(const std::vector<File>& files) {
  std::vector<std::string> out;
  for (const File& file : files) out.push_back(file.path);
  return out;
}

class FileRepositoryTest : public nollo::testing::CatalogueTest {
 protected:
  // Builds a new repository over the same pool at each call, so nothing a test sees can depend on
  // state held in an earlier repository object.
  FileRepository repo() const { return FileRepository(pool()); }

  // /docs with a.md, b.md and the folder sub holding c.md.
  void add_docs() {
    // Parents stand before their children, and the sizes (5000, 3000, none) are not in ascending
    // order, so a listing by size has to sort. Other tests count on these being five rows.
    std::vector<File> files = {folder("/docs", std::nullopt, "/docs"),
                               document("/docs/a.md", "/docs", "/docs", 5000),
                               folder("/docs/sub", "/docs", "/docs"),
                               document("/docs/sub/c.md", "/docs/sub", "/docs", 3000),
                               document("/docs/b.md", "/docs", "/docs", std::nullopt)};
    ASSERT_OK(repo().batch_insert(files));
  }

  // Finds only rows added under /docs. A path that is not listed records a failure and gives a
  // default File, so the test goes on to its remaining checks.
  File stored(std::string_view path) {
    auto all = repo().list_by_added_root_folder("/docs");
    EXPECT_TRUE(all.has_value());
    auto it = std::ranges::find(*all, path, &File::path);
    EXPECT_NE(it, all->end()) << path;
    return it == all->end() ? File{} : *it;
  }
};

TEST_F(FileRepositoryTest, RowsRoundTripWithTheirJsonForm) {
  File file = document("/docs/a.md", "/docs", "/docs", 2048);
  // One time has a fraction and the other has whole seconds: the JSON below must show ".001" for
  // the first and no fraction for the second.
  file.created_at = at(std::chrono::sys_days(std::chrono::year(2023) / 12 / 21), 5h + 1ms);
  file.updated_at = at(std::chrono::sys_days(std::chrono::year(2024) / 1 / 2), 3h + 4min + 5s);
  std::vector<File> batch = {folder("/docs", std::nullopt, "/docs"), file};
  ASSERT_OK(repo().batch_insert(batch));

  File back = stored("/docs/a.md");
  EXPECT_GT(back.id, 0);
  // The catalogue assigns the id, so it is copied over before the whole rows are compared.
  file.id = back.id;
  EXPECT_EQ(back, file);
  // The column holds a space between date and time, where the JSON form has a "T".
  EXPECT_EQ(text("SELECT created_at AS t FROM files WHERE path = '/docs/a.md'"),
            "2023-12-21 05:00:00.001");
  // Compares the dumped text rather than parsed values, so the order of the keys and the explicit
  // null for failure are checked as well.
  EXPECT_EQ(
      nlohmann::ordered_json(back).dump(),
      fmt::format(R"({{"id":{},"parent_path":"/docs","added_path":"/docs","name":"a.md",)"
                  R"("path":"/docs/a.md","is_folder":false,"hash":"hash-of-a.md",)"
                  R"("matcher_type":"Text","mime_type":"text/markdown","extension":"md",)"
                  R"("size":2048,"to_scan":"FileQueued","created_at":"2023-12-21T05:00:00.001",)"
                  R"("updated_at":"2024-01-02T03:04:05","failure":null}})",
                  back.id));
  nlohmann::ordered_json root = stored("/docs");
  EXPECT_TRUE(root["parent_path"].is_null());
  EXPECT_TRUE(root["hash"].is_null());
  EXPECT_TRUE(root["is_folder"].get<bool>());
  EXPECT_EQ(scalar("SELECT is_folder AS n FROM files WHERE path = '/docs'"), 1);
}

TEST_F(FileRepositoryTest, AddingAgainKeepsStoredRowsAndAddsNewOnes) {
  add_docs();
  // Moves the row away from its inserted status first; otherwise an insert that reset the status
  // would go unnoticed.
  ASSERT_OK_AND_ASSIGN(std::uint64_t changed,
                       repo().file_update_status(stored("/docs/a.md").id, kContentWritten));
  EXPECT_EQ(changed, 1u);
  File before = stored("/docs/a.md");

  // Same path as a stored row, but with size 9999 and the queued status, so overwriting either
  // would show in the comparison with before.
  File changed_a = document("/docs/a.md", "/docs", "/docs", 9999);
  std::vector<File> again = {folder("/docs", std::nullopt, "/docs"), changed_a,
                             document("/docs/new.md", "/docs", "/docs", 10)};
  ASSERT_OK(repo().batch_insert(again));
  EXPECT_EQ(stored("/docs/a.md"), before);
  EXPECT_EQ(stored("/docs/new.md").to_scan, kFileQueued);
  // Five rows from add_docs and new.md.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 6);
}

TEST_F(FileRepositoryTest, MissingParentFailsTheWholeBatch) {
  // The first two rows are valid by themselves; only the third names a parent that has no row. The
  // count of 0 shows that the valid ones were not kept either.
  std::vector<File> batch = {folder("/docs", std::nullopt, "/docs"),
                             document("/docs/a.md", "/docs", "/docs", 1),
                             document("/elsewhere/b.md", "/elsewhere", "/docs", 1)};
  auto result = repo().batch_insert(batch);
  EXPECT_ERROR_CONTAINS(result, "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 0);
}

TEST_F(FileRepositoryTest, ListsByParentPath) {
  add_docs();
  std::vector<File> more = {folder("/other", std::nullopt, "/other")};
  ASSERT_OK(repo().batch_insert(more));
  // Roots have a NULL parent, which an SQL "=" never matches, so a null argument needs a
  // comparison of its own.
  ASSERT_OK_AND_ASSIGN(auto roots, repo().list_by_parent_path(std::nullopt));
  EXPECT_THAT(paths(roots), UnorderedElementsAre("/docs", "/other"));
  ASSERT_OK_AND_ASSIGN(auto children, repo().list_by_parent_path("/docs"));
  // Direct children only: c.md lies in /docs/sub and is not listed.
  EXPECT_THAT(paths(children), UnorderedElementsAre("/docs/a.md", "/docs/sub", "/docs/b.md"));
  ASSERT_OK_AND_ASSIGN(auto none, repo().list_by_parent_path("/nowhere"));
  EXPECT_TRUE(none.empty());
}

TEST_F(FileRepositoryTest, ListsQueuedFilesSmallestFirstWithoutFolders) {
  add_docs();
  ASSERT_OK_AND_ASSIGN(auto queued, repo().list_by_to_extract(kFileQueued));
  // The unknown size comes first, then 3000, then 5000. Both folders are queued as well and must
  // be left out.
  EXPECT_THAT(paths(queued), ElementsAre("/docs/b.md", "/docs/sub/c.md", "/docs/a.md"));

  std::vector<std::int64_t> ids = {stored("/docs/b.md").id, stored("/docs/a.md").id};
  ASSERT_OK(repo().bulk_update_status(ids, kMimeFailed));
  ASSERT_OK_AND_ASSIGN(auto rest, repo().list_by_to_extract(kFileQueued));
  EXPECT_THAT(paths(rest), ElementsAre("/docs/sub/c.md"));
  EXPECT_EQ(stored("/docs/a.md").to_scan, kMimeFailed);
}

TEST_F(FileRepositoryTest, StatusUpdateOfAnUnknownIdChangesNothing) {
  add_docs();
  // An id without a row is not an error; the caller learns of it from the count of 0.
  ASSERT_OK_AND_ASSIGN(std::uint64_t changed, repo().file_update_status(424242, kContentWritten));
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files WHERE to_scan = 'ContentWritten'"), 0);
}

TEST_F(FileRepositoryTest, StatusUpdatesLeaveUpdatedAtAlone) {
  add_docs();
  // A time far in the past makes a refreshed updated_at visible, which a row written moments ago
  // might not.
  exec("UPDATE files SET updated_at = '2020-01-01 00:00:00'");
  ASSERT_OK(repo().file_update_status(stored("/docs/a.md").id, kContentWritten));
  EXPECT_EQ(text("SELECT updated_at AS t FROM files WHERE path = '/docs/a.md'"),
            "2020-01-01 00:00:00");
}

TEST_F(FileRepositoryTest, FailedBulkUpdateRollsBackEveryRow) {
  add_docs();
  std::int64_t blocked = stored("/docs/sub/c.md").id;
  // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open, so changes
  // made by earlier statements go away only if the bulk update rolls back.
  exec(
      fmt::format("CREATE TRIGGER refuse BEFORE UPDATE ON files WHEN old.id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                  blocked));
  // The refused id stands between two others, so a row updated before it and one updated after it
  // would both be caught.
  std::vector<std::int64_t> ids = {stored("/docs/a.md").id, blocked, stored("/docs/b.md").id};
  EXPECT_ERROR_CONTAINS(repo().bulk_update_status(ids, kMimeFailed), "refused");
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files WHERE to_scan = 'MimeFailed'"), 0);
}

// A failed file keeps its reason and its chunks until it changes; the walk's re-queue of the
// changed file clears the reason.
TEST_F(FileRepositoryTest, AFailedFileKeepsItsReasonUntilItIsQueuedAgain) {
  add_docs();
  const File a = stored("/docs/a.md");
  content::Content kept;
  kept.text = "Kept, though the rest of the file could not be read.";
  kept.hash = "hash-of-kept";
  ::testing::internal::CaptureStdout();
  // The chunk is tied to the file by source_type and source_id. Whatever the insert prints is
  // captured and dropped.
  auto inserted = content::insert_content_db(
      pool(), content::ContentDB{.source_type = "files", .contents = {kept}, .source_id = a.id});
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_OK(inserted);
  ASSERT_OK_AND_ASSIGN(std::uint64_t changed,
                       repo().mark_failed(a.id, "Could not read markdown file: bad byte"));
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(stored("/docs/a.md").to_scan, kContentWriteFailed);
  EXPECT_EQ(stored("/docs/a.md").failure, "Could not read markdown file: bad byte");
  EXPECT_EQ(nlohmann::ordered_json(stored("/docs/a.md"))["failure"],
            "Could not read markdown file: bad byte");
  // Marking the file failed must not delete the chunk already stored for it.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 1);
  ASSERT_OK_AND_ASSIGN(auto queued, repo().list_by_to_extract(kFileQueued));
  EXPECT_THAT(paths(queued), ElementsAre("/docs/b.md", "/docs/sub/c.md"));
  EXPECT_EQ(*repo().mark_failed(424242, "no such row"), 0u);

  // The copy was read before mark_failed, so it is still queued and has no failure; only the size
  // differs, 6000 instead of 5000.
  File touched = a;
  touched.size = 6000;
  ASSERT_OK(repo().apply_walk({.removed = {}, .requeued = {touched}, .added = {}}));
  EXPECT_EQ(stored("/docs/a.md").to_scan, kFileQueued);
  EXPECT_EQ(stored("/docs/a.md").failure, std::nullopt);
}

// Failures recorded by an older version, or before versions were recorded, are queued again
// for this one; this version's and a newer one's stay; a re-queued row keeps no failure.
TEST_F(FileRepositoryTest, RequeuesTheFailuresOfOlderVersions) {
  add_docs();
  ASSERT_OK(repo().mark_failed(stored("/docs/a.md").id, "old reason", "0.0.1"));
  ASSERT_OK(repo().mark_failed(stored("/docs/b.md").id, "same reason", "0.2.0"));
  // "1.0" has fewer parts than "0.2.0" and still counts as newer, so this row must stay failed.
  ASSERT_OK(repo().mark_failed(stored("/docs/sub/c.md").id, "newer reason", "1.0"));
  // Written with raw SQL to leave failure_version NULL, the state of a failure recorded without a
  // version.
  exec("INSERT INTO files (name, path, added_path, parent_path, is_folder, to_scan, failure) "
       "VALUES ('d.pdf', '/docs/d.pdf', '/docs', '/docs', 0, 'ContentWriteFailed', 'unversioned')");
  ASSERT_OK_AND_ASSIGN(auto requeued, repo().requeue_failed_before("0.2.0"));
  EXPECT_THAT(requeued, ::testing::UnorderedElementsAre(stored("/docs/a.md").id,
                                                        stored("/docs/d.pdf").id));
  for (const char* path : {"/docs/a.md", "/docs/d.pdf"}) {
    EXPECT_EQ(stored(path).to_scan, kFileQueued) << path;
    EXPECT_EQ(stored(path).failure, std::nullopt) << path;
  }
  // b.md and c.md keep their versions. Re-queuing a.md cleared its version along with the reason.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM files WHERE failure_version IS NOT NULL"), 2);
  EXPECT_EQ(stored("/docs/b.md").to_scan, kContentWriteFailed);
  EXPECT_EQ(stored("/docs/sub/c.md").to_scan, kContentWriteFailed);
  // A second call finds nothing, since the re-queued rows no longer count as failed and the others
  // are not older.
  EXPECT_THAT(*repo().requeue_failed_before("0.2.0"), ::testing::IsEmpty());
}

// A catalogue written before failures were kept opens (the new column is added) and its rows
// read as before, with no failure.
TEST(FileRepositoryOnAnEarlierCatalogue, OpensAndReadsItsRowsWithoutAFailure) {
  platform::testing::TempDir dir;
  nollo::testing::write_earlier_catalogue(
      dir.path(), 1,
      "INSERT INTO files (name, path, added_path, is_folder, size, to_scan, created_at, "
      "updated_at) VALUES ('a.pdf', '/a.pdf', '/a.pdf', 0, 3000, 'ContentWriteFailed', "
      "'2024-01-02 03:04:05', '2024-01-02 03:04:05')");
  // A fatal failure inside the helper returns only from the helper, so the test has to stop here
  // itself.
  if (HasFatalFailure()) return;
  ::testing::internal::CaptureStdout();
  auto pool = nollo::open_catalogue(dir.path());
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_OK(pool);
  const FileRepository repo(*pool);
  // This file was added by itself, so its own path is its added root.
  ASSERT_OK_AND_ASSIGN(auto rows, repo.list_by_added_root_folder("/a.pdf"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].to_scan, kContentWriteFailed);
  // A failed status can come without a reason, so readers of these rows must not expect one.
  EXPECT_EQ(rows[0].failure, std::nullopt);
  // Writing a reason shows that the added column can be used on the old rows, not just read as
  // null.
  ASSERT_OK(repo.mark_failed(rows[0].id, "Failed to extract text from PDF: encrypted"));
  ASSERT_OK_AND_ASSIGN(auto marked, repo.list_by_added_root_folder("/a.pdf"));
  EXPECT_EQ(marked[0].failure, "Failed to extract text from PDF: encrypted");
}

// tamper is SQL run after add_docs to spoil one row; message is a part of the error that the next
// fetch must give.
struct BadRowCase {
  const char* name;
  const char* tamper;
  const char* message;
};

class FileRowReading : public FileRepositoryTest,
                       public ::testing::WithParamInterface<BadRowCase> {};

// One unreadable row makes the listing an error, rather than being skipped or returned with a
// default value.
TEST_P(FileRowReading, AValueThatDoesNotFitFailsTheWholeFetch) {
  add_docs();
  exec(GetParam().tamper);
  EXPECT_ERROR_CONTAINS(repo().list_by_added_root_folder("/docs"), GetParam().message);
}

// SQLite lets a column hold a value of another type, so these updates succeed and the mismatch
// comes to light only on reading: 'big' stays TEXT in an INTEGER column and x'00' stays a BLOB.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileRowReading,
    ::testing::Values(
        BadRowCase{"DateTimeText",
                   "UPDATE files SET created_at = 'yesterday' WHERE path = '/docs/a.md'",
                   "\"created_at\": \"yesterday\" is not a date-time"},
        BadRowCase{"SizeText", "UPDATE files SET size = 'big' WHERE path = '/docs/a.md'",
                   "\"size\": expected INTEGER, found TEXT"},
        BadRowCase{"NameBlob", "UPDATE files SET name = x'00' WHERE path = '/docs/a.md'",
                   "\"name\": expected TEXT, found BLOB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nollo::models::files
