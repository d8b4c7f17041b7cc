/*
 * Drives the extraction queue over files stored in a test catalogue and checks what it prints,
 * logs, returns and writes back. The usual path is to store rows under the root /q, hand run() a
 * table from MIME type to extractor, then read the statuses and failure reasons back from the
 * catalogue. Many extractors here are lambdas that block, fail, throw or request a stop; later
 * tests use the default ones on real files. Extractors run on several threads at once, so what
 * they share is kept under a mutex or in atomics. The log is shared by the whole process, so tests
 * empty it before they match its lines.
 */
#include "nollo/ingest/extraction_queue.hpp"

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nodrin/tests/log_capture.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "nollo/version.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nodrin::testing::LogCapture;
using nollo::ingest::ExtractorTable;
using nollo::ingest::FailedFile;
using Failed = std::vector<FailedFile>;
using nollo::models::files::File;
using nollo::models::files::FileRepository;
using nollo::text_process::StatusSink;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kMarkdown = "text/markdown";

// The warn lines of the extraction code since the last take.
std::vector<std::string> warnings() {
  return LogCapture::instance().take_messages("nollo::fileops::list_files",
                                              platform::log::Level::kWarn);
}

// The added path is /q whatever the path is, so a file that really lies in a temporary directory
// is still found by statuses() and failures(), which list by that root.
File row(const std::string& path, std::optional<std::string> mime, std::int64_t size,
         bool folder = false) {
  File file;
  file.path = path;
  // For "/q/a.md" the last slash is at 2, so the name is "a.md". Without a slash rfind gives npos,
  // and npos + 1 wraps to 0, which keeps the whole path.
  file.name = path.substr(path.rfind('/') + 1);
  file.parent_path = path == "/q" ? std::nullopt : std::optional<std::string>("/q");
  file.added_path = "/q";
  file.is_folder = folder;
  file.size = folder ? 0 : size;
  file.mime_type = std::move(mime);
  // Folders get the queued status too, so a test that lists folders as never selected does not
  // pass merely because their status differs.
  file.to_scan = "FileQueued";
  return file;
}

class ExtractionQueue : public nollo::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // Drops what the base set-up logged; a test that matches the complete list of messages would
    // otherwise see those lines as well.
    LogCapture::instance().take();
  }

  void store(std::vector<File> files) {
    // The root folder's row goes in first, ahead of the files that name it as their parent. The
    // vector is a copy, so the caller's list keeps its length.
    files.insert(files.begin(), row("/q", std::nullopt, 0, /*folder=*/true));
    // The parameter hides the fixture's files() method, hence the this-> in front of it.
    ASSERT_OK(this->files().batch_insert(files));
  }

  std::map<std::string, std::string> statuses() {
    std::map<std::string, std::string> out;
    auto stored = files().list_by_added_root_folder("/q");
    EXPECT_TRUE(stored.has_value());
    // The map is keyed by bare name, so two files of the same name in one test would overwrite
    // each other. The root appears as well, under "q".
    for (const File& file : *stored) out[file.name] = file.to_scan;
    return out;
  }

  // The stored failure of each file that has one.
  std::map<std::string, std::string> failures() {
    std::map<std::string, std::string> out;
    auto stored = files().list_by_added_root_folder("/q");
    EXPECT_TRUE(stored.has_value());
    for (const File& file : *stored)
      if (file.failure) out[file.name] = *file.failure;
    return out;
  }

  // Runs the queue and returns what it printed; the files it tried and could not extract go to
  // `result`, the paths of those whose type it does not read to `unsupported`.
  std::string run(const ExtractorTable& table, nollo::Result<Failed>* result = nullptr,
                  std::stop_token stop = {}, std::vector<std::string>* unsupported = nullptr) {
    ::testing::internal::CaptureStdout();
    // Capture ends right after the run, before its outcome is examined, so messages from failing
    // expectations are not swallowed into the returned text.
    auto done = nollo::ingest::run_extraction_queue(files(), table, stop);
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (done && unsupported != nullptr) {
      for (const File& file : done->unsupported) unsupported->push_back(file.path);
    }
    // A caller that passes `result` judges success or failure itself. Without it the run is
    // expected to succeed, and an error fails the test here.
    if (result != nullptr) {
      *result = done ? nollo::Result<Failed>(done->failed) : std::unexpected(done.error());
    } else {
      EXPECT_OK(done);
    }
    return printed;
  }

  // An extractor that records the files it was given, in start order.
  nollo::ingest::Extractor recording(std::vector<std::string>& started, std::mutex& mutex) {
    // Both arguments are captured by reference and must outlive the run. The lock is needed
    // because tasks call the extractor from several threads, and an unguarded push_back would be a
    // data race.
    return [&started, &mutex](const std::string& path, std::int64_t,
                              const StatusSink&) -> nollo::Result<void> {
      std::lock_guard lock(mutex);
      started.push_back(path.substr(path.rfind('/') + 1));
      return {};
    };
  }
};

TEST_F(ExtractionQueue, NothingQueuedPrintsZeroAndLogsBothLines) {
  // Even with no rows and no extractors the run succeeds and prints its summary line.
  EXPECT_EQ(run({}), "0 tasks failed.\n");
  EXPECT_THAT(LogCapture::instance().take_messages(),
              ElementsAre("Start Content Extraction", "Completed Content Extraction"));
}

TEST_F(ExtractionQueue, FilesStartSmallestFirstAndFoldersAreNeverSelected) {
  // The rows are stored out of size order, so insertion order would not pass. The folder has size
  // 0 and a type that has an extractor; if folders were selected, it would be among the first to
  // start.
  store({row("/q/d", kMarkdown, 40000), row("/q/a", kMarkdown, 10000),
         row("/q/c", kMarkdown, 30000), row("/q/b", kMarkdown, 20000),
         row("/q/sub", kMarkdown, 0, /*folder=*/true)});
  std::vector<std::string> started;
  std::mutex mutex;
  std::condition_variable changed;
  // Each task holds its slot until three have started, so a fourth can only start after one of
  // the first three has ended, however late the threads are scheduled.
  auto slow_first = [&, record = recording(started, mutex)](
                        const std::string& path, std::int64_t id, const StatusSink& status) {
    // record() takes the mutex and gives it back before it returns; holding it across this call
    // would deadlock, since the mutex is not recursive.
    auto done = record(path, id, status);
    std::unique_lock lock(mutex);
    changed.notify_all();
    // The time limit lets the test fail instead of hang if fewer than three tasks run together.
    // The fourth task finds the count already at 4 and passes straight through.
    changed.wait_for(lock, 10s, [&] { return started.size() >= 3; });
    return done;
  };
  run({{kMarkdown, slow_first}});
  ASSERT_EQ(started.size(), 4u);
  // Three start at once (in any order among them); the fourth only after one of them ends.
  EXPECT_THAT(std::vector<std::string>(started.begin(), started.begin() + 3),
              ::testing::UnorderedElementsAre("a", "b", "c"));
  // Sizes are 10000 to 40000 for a to d, so d is the largest and has to come last.
  EXPECT_EQ(started[3], "d");
}

TEST_F(ExtractionQueue, AtMostThreeRunAtOnceAndTheFourthWaitsForAFreeSlot) {
  store({row("/q/a", kMarkdown, 10000), row("/q/b", kMarkdown, 20000),
         row("/q/c", kMarkdown, 30000), row("/q/d", kMarkdown, 40000)});
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, most = 0, ended = 0;
  bool release = false;
  // Holds, for each start in order, how many tasks had ended by then. The first three are 0, as
  // nothing can end before the release; the fourth must be at least 1.
  std::vector<int> ended_before_start;
  auto blocking = [&](const std::string&, std::int64_t, const StatusSink&) -> nollo::Result<void> {
    std::unique_lock lock(mutex);
    ended_before_start.push_back(ended);
    // The count rises under the lock before it is compared, so `most` catches the highest number
    // of tasks that were inside at the same time.
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    --running;
    ++ended;
    return {};
  };
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    // No task can leave before `release` is set, so once three are inside the count cannot fall
    // back below 3 and the wake-up is not missed.
    changed.wait(lock, [&] { return running == 3; });
    std::this_thread::sleep_for(20ms);  // the fourth must not start meanwhile
    EXPECT_EQ(ended_before_start.size(), 3u);
    release = true;
    changed.notify_all();
  });
  run({{kMarkdown, blocking}});
  // The releaser refers to this function's locals and must have ended before they are read without
  // the lock or destroyed.
  releaser.join();
  EXPECT_EQ(most, 3);
  ASSERT_EQ(ended_before_start.size(), 4u);
  EXPECT_GE(ended_before_start[3], 1);
}

TEST_F(ExtractionQueue, StatusesFollowTheDispatch) {
  // Three kinds of file have no extractor here: a type missing from the table, no type at all, and
  // "Text/Markdown", which shows that the lookup is case-sensitive.
  store({row("/q/ok.md", kMarkdown, 3000), row("/q/bad.md", kMarkdown, 3001),
         row("/q/worse.md", kMarkdown, 3002), row("/q/plain.txt", "text/plain", 3003),
         row("/q/blob", std::nullopt, 3004), row("/q/shout.md", "Text/Markdown", 3005),
         row("/q/page.html", "text/html", 3006)});
  const FileRepository catalogue = files();
  auto extractor = [&](const std::string& path, std::int64_t id,
                       const StatusSink&) -> nollo::Result<void> {
    if (path.ends_with("ok.md")) {
      // The extractor records success itself. Returning success without doing so leaves the file
      // queued, as b.pdf shows in a later test.
      if (auto marked = catalogue.file_update_status(id, "ContentWritten"); !marked) {
        return std::unexpected(nollo::Error(marked.error().to_string()));
      }
      return {};
    }
    return std::unexpected(nollo::Error("cannot read").context("Could not read markdown file"));
  };
  nollo::Result<Failed> failed;
  std::vector<std::string> unsupported;
  const std::string printed =
      run({{kMarkdown, extractor}, {"text/html", extractor}}, &failed, {}, &unsupported);
  EXPECT_EQ(printed, "3 tasks failed.\n");
  // The files of types without an extractor are handed back, smallest first, for the answer.
  EXPECT_THAT(unsupported,
              ::testing::UnorderedElementsAre("/q/plain.txt", "/q/blob", "/q/shout.md"));
  // A file that failed is marked with its reason, so that later runs leave it alone.
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"q", "FileQueued"},
                                                            {"ok.md", "ContentWritten"},
                                                            {"bad.md", "ContentWriteFailed"},
                                                            {"worse.md", "ContentWriteFailed"},
                                                            {"page.html", "ContentWriteFailed"},
                                                            {"plain.txt", "MimeFailed"},
                                                            {"blob", "MimeFailed"},
                                                            {"shout.md", "MimeFailed"}}));
  // The stored reason is the full chain, outermost context first, and not merely the outermost
  // message.
  const std::string reason = "Could not read markdown file: cannot read";
  EXPECT_EQ(failures(), (std::map<std::string, std::string>{
                            {"bad.md", reason}, {"worse.md", reason}, {"page.html", reason}}));
  ASSERT_OK(failed);
  std::vector<std::string> tried;
  // Files without an extractor must not appear here: three were tried and failed, and the printed
  // count of 3 leaves out the three that were unsupported.
  for (const FailedFile& file : *failed) tried.push_back(file.path);
  EXPECT_THAT(tried, ::testing::UnorderedElementsAre("/q/bad.md", "/q/worse.md", "/q/page.html"));
  // Run again: nothing is tried, as nothing changed.
  EXPECT_EQ(run({{kMarkdown, extractor}, {"text/html", extractor}}), "0 tasks failed.\n");
}

// Calls the step for a single file directly, with no queue or catalogue, from two threads that
// append to the same lists.
TEST(ExtractFile, FailuresCarryTheIdAndTheOutermostMessage) {
  nollo::ingest::ExtractionLists lists;
  const ExtractorTable table = {
      {kMarkdown, [](const std::string&, std::int64_t, const StatusSink&) -> nollo::Result<void> {
         return std::unexpected(nollo::Error("bad byte").context("Could not read markdown file"));
       }}};
  std::vector<std::thread> tasks;
  for (std::int64_t id : {7, 8}) {
    tasks.emplace_back(
        [&, id] { nollo::ingest::extract_file(table, kMarkdown, "/x.md", id, lists, {}); });
  }
  for (auto& task : tasks) task.join();
  // This type is not in the table, so the ID goes to the unsupported list and no failure is added.
  // It runs after the joins, in this thread.
  nollo::ingest::extract_file(table, "application/octet-stream", "/x.bin", 9, lists, {});
  std::vector<std::string> failures;
  for (const FailedFile& failed : lists.failures.items()) {
    // entry() gives the ID with the outermost message only, while `reason` holds the whole chain
    // down to "bad byte".
    failures.push_back(failed.entry());
    EXPECT_EQ(failed.reason, "Could not read markdown file: bad byte");
    EXPECT_FALSE(failed.stays_queued);
  }
  // The two threads may finish in either order, so the entries are sorted before they are
  // compared.
  std::sort(failures.begin(), failures.end());
  EXPECT_THAT(failures, ElementsAre("File ID 7: Could not read markdown file",
                                    "File ID 8: Could not read markdown file"));
  EXPECT_THAT(lists.unsupported.items(), ElementsAre(9));
}

struct EscapeCase {
  const char* name;
  // Throws from inside the extractor. The type std::function<void()> lets each case throw
  // something different, including a value that is no std::exception.
  std::function<void()> escape;
  const char* reason;
  // Memory running out in this process is the machine's fault: the file stays queued.
  bool stays_queued = false;
};
// GoogleTest calls this to show a parameter in its output; without it the struct would be printed
// as raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class ExtractionQueueEscapes : public ExtractionQueue,
                               public ::testing::WithParamInterface<EscapeCase> {};

// What escapes an extractor is a failure like any other: counted, logged with the path and the
// reason, and the file is marked failed, or left queued for a fault that is not the file's.
TEST_P(ExtractionQueueEscapes, AreCountedAndLogged) {
  store({row("/q/a.md", kMarkdown, 3000)});
  LogCapture::instance().take();
  auto escaping = [](const std::string&, std::int64_t, const StatusSink&) -> nollo::Result<void> {
    // Each case throws here, so the successful return below is not reached.
    GetParam().escape();
    return {};
  };
  nollo::Result<Failed> failed;
  EXPECT_EQ(run({{kMarkdown, escaping}}, &failed), "1 tasks failed.\n");
  ASSERT_OK(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_EQ((*failed)[0].stays_queued, GetParam().stays_queued);
  // A file left queued must also have no stored reason, since a recorded failure would contradict
  // the status.
  if (GetParam().stays_queued) {
    EXPECT_EQ(statuses().at("a.md"), "FileQueued");
    EXPECT_THAT(failures(), IsEmpty());
  } else {
    EXPECT_EQ(statuses().at("a.md"), "ContentWriteFailed");
    EXPECT_THAT(failures().at("a.md"), ::testing::HasSubstr(GetParam().reason));
  }
  const auto warned = warnings();
  // One failure gives exactly one warning, so the reason is not logged a second time on its way
  // up.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_THAT(warned[0], ::testing::StartsWith("Could not extract \"/q/a.md\" (file ID "));
  EXPECT_THAT(warned[0], ::testing::HasSubstr(GetParam().reason));
}

// The int case carries no text of its own, so only the general wording is expected. Running out of
// memory is the one case that leaves the file queued.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractionQueueEscapes,
    ::testing::Values(EscapeCase{"Exception", [] { throw std::runtime_error("parser bug"); },
                                 "Extraction ended abnormally: parser bug"},
                      EscapeCase{"AllocationFailure", [] { throw std::bad_alloc(); },
                                 "Ran out of memory", /*stays_queued=*/true},
                      EscapeCase{"SomethingElse", [] { throw 42; }, "Extraction ended abnormally"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RecordedVersionCase {
  const char* name;
  std::optional<std::string> version;  // of the failure; none: recorded before versions were
  bool tried;
};
void PrintTo(const RecordedVersionCase& c, std::ostream* os) { *os << c.name; }

class ExtractionQueueAfterAnUpgrade : public ExtractionQueue,
                                      public ::testing::WithParamInterface<RecordedVersionCase> {};

// A run of a newer version tries a file that an older one failed once more; failing again,
// the file is marked by this version, and the next run leaves it alone.
TEST_P(ExtractionQueueAfterAnUpgrade, TriesAFailureOfAnOlderVersionOnce) {
  const RecordedVersionCase& c = GetParam();
  store({row("/q/a.md", kMarkdown, 3000)});
  // The earlier failure is written straight into the table. A version is quoted but NULL is not:
  // quoting it would store the text 'NULL', which is a version and not its absence.
  exec(fmt::format("UPDATE files SET to_scan = 'ContentWriteFailed', failure = 'the old reason', "
                   "failure_version = {} WHERE name = 'a.md'",
                   c.version ? "'" + *c.version + "'" : std::string("NULL")));
  // Atomic because the extractor increments it on the queue's threads while the test reads it on
  // its own.
  std::atomic<int> tried = 0;
  auto still_failing = [&](const std::string&, std::int64_t,
                           const StatusSink&) -> nollo::Result<void> {
    ++tried;
    return std::unexpected(nollo::Error("still unreadable"));
  };
  EXPECT_EQ(run({{kMarkdown, still_failing}}), c.tried ? "1 tasks failed.\n" : "0 tasks failed.\n");
  EXPECT_EQ(tried.load(), c.tried ? 1 : 0);
  EXPECT_EQ(statuses().at("a.md"), "ContentWriteFailed");
  // A file that was not tried keeps its old reason and version; one that was tried has both
  // replaced.
  EXPECT_EQ(failures().at("a.md"), c.tried ? "still unreadable" : "the old reason");
  EXPECT_EQ(text("SELECT failure_version AS t FROM files WHERE name = 'a.md'"),
            c.tried ? std::string(nollo::kAppVersion) : c.version.value_or(""));
  // Where the first run tried the file, its failure now carries this version, so the counter stays
  // at 1. Without the new version being stored it would reach 2.
  EXPECT_EQ(run({{kMarkdown, still_failing}}), "0 tasks failed.\n");
  EXPECT_EQ(tried.load(), c.tried ? 1 : 0);
}

// The "999.0" case shows that versions are compared by order and not just for difference: a
// failure recorded by a later version is left alone too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractionQueueAfterAnUpgrade,
    ::testing::Values(RecordedVersionCase{"BeforeVersionsWereRecorded", std::nullopt, true},
                      RecordedVersionCase{"ByAnOlderVersion", "0.0.0", true},
                      RecordedVersionCase{"ByThisVersion", std::string(nollo::kAppVersion), false},
                      RecordedVersionCase{"ByANewerVersion", "999.0", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A catalogue of the schema before failures kept their version opens, and its failed file is
// tried again by the next run, which stores it this time.
TEST(ExtractionQueueOnAnUpgradedCatalogue, TriesItsFailedFilesAgain) {
  platform::testing::TempDir dir;
  nollo::testing::write_earlier_catalogue(
      dir.path(), 3,
      "INSERT INTO files (name, path, added_path, is_folder, mime_type, size, to_scan, failure) "
      "VALUES ('a.pdf', '/a.pdf', '/a.pdf', 0, 'application/pdf', 3000, 'ContentWriteFailed', "
      "'a bug, mended since')");
  // A fatal assertion inside a helper returns only from the helper, so the test has to check and
  // stop here itself.
  if (HasFatalFailure()) return;
  ::testing::internal::CaptureStdout();
  auto pool = nollo::open_catalogue(dir.path());
  ASSERT_OK(pool);
  const FileRepository files(*pool);
  auto stores = [&](const std::string&, std::int64_t id, const StatusSink&) -> nollo::Result<void> {
    if (auto marked = files.file_update_status(id, "ContentWritten"); !marked) {
      return std::unexpected(nollo::Error(marked.error().to_string()));
    }
    return {};
  };
  auto ran = nollo::ingest::run_extraction_queue(files, {{"application/pdf", stores}});
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_OK(ran);
  // The file was added on its own, so its own path serves as the root to list by.
  ASSERT_OK_AND_ASSIGN(auto rows, files.list_by_added_root_folder("/a.pdf"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].to_scan, "ContentWritten");
  // Storing the file successfully also clears the reason left by the earlier failure.
  EXPECT_EQ(rows[0].failure, std::nullopt);
}

TEST_F(ExtractionQueue, AStatusTheExtractorRecordsIsAppliedAndTheFileCounted) {
  store({row("/q/scan.pdf", "application/pdf", 3000), row("/q/b.pdf", "application/pdf", 3001)});
  auto undecodable = [](const std::string& path, std::int64_t id,
                        const StatusSink& status) -> nollo::Result<void> {
    // Returns success without recording any status. The queue does not fill one in, so the file is
    // still FileQueued at the end.
    if (path.ends_with("b.pdf")) return {};
    // The failure is reported twice, through the status callback and through the returned error,
    // yet the file is counted once and logged once.
    status(id, "ContentWriteFailed");
    return std::unexpected(
        nollo::Error("all 3 pages failed to decode").context("No text could be decoded"));
  };
  LogCapture::instance().take();
  EXPECT_EQ(run({{"application/pdf", undecodable}}), "1 tasks failed.\n");
  EXPECT_EQ(statuses().at("scan.pdf"), "ContentWriteFailed");
  EXPECT_EQ(failures().at("scan.pdf"), "No text could be decoded: all 3 pages failed to decode");
  EXPECT_EQ(statuses().at("b.pdf"), "FileQueued");
  EXPECT_THAT(
      warnings(),
      ElementsAre(::testing::EndsWith("No text could be decoded: all 3 pages failed to decode")));
}

TEST_F(ExtractionQueue, AFileDeletedAfterTheWalkIsCountedAndLoggedWithItsReason) {
  store({row("/q/gone.md", kMarkdown, 3000)});
  LogCapture::instance().take();
  // The real Markdown extractor.
  nollo::Result<Failed> failed;
  // Goes through the default extractors, so the reason checked below comes from a real attempt to
  // open a path that does not exist.
  EXPECT_EQ(run(nollo::ingest::default_extractors(pool(), nollo::testing::test_splitter_source()),
                &failed),
            "1 tasks failed.\n");
  // value_or turns a failed run into an empty list, so the size check fails cleanly instead of
  // reading a value that is not there.
  EXPECT_EQ(failed.value_or(Failed{}).size(), 1u);
  EXPECT_EQ(statuses().at("gone.md"), "ContentWriteFailed");
  EXPECT_THAT(
      warnings(),
      ElementsAre("Could not extract \"/q/gone.md\" (file ID " +
                  std::to_string(scalar("SELECT id AS n FROM files WHERE name = 'gone.md'")) +
                  "): Could not read markdown file: No such file or directory"));
}

// A file name cannot forge a log line: its line break is written escaped, inside the quotes.
TEST_F(ExtractionQueue, AFileNamedLikeALogLineStaysOnItsLine) {
  store({row("/q/x.md\n2024-01-01T00:00:00.000000Z ERROR nollo: forged", kMarkdown, 3000)});
  LogCapture::instance().take();
  EXPECT_EQ(run(nollo::ingest::default_extractors(pool(), nollo::testing::test_splitter_source())),
            "1 tasks failed.\n");
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1u);
  // Looks for a real line break. The escaped form is a backslash followed by an n, which the next
  // expectation spells "\\n" in source.
  EXPECT_EQ(warned[0].find('\n'), std::string::npos) << warned[0];
  EXPECT_THAT(warned[0], ::testing::StartsWith(
                             "Could not extract \"/q/x.md\\n2024-01-01T00:00:00.000000Z ERROR "
                             "nollo: forged\" (file ID "));
}

TEST_F(ExtractionQueue, AStopLetsRunningTasksFinishAndStartsNoMore) {
  std::vector<File> files;
  // Eight files are more than the three slots hold, so five would still be waiting when the first
  // task asks for the stop.
  for (int i = 0; i < 8; ++i) files.push_back(row("/q/f" + std::to_string(i), kMarkdown, 3000 + i));
  store(files);
  std::stop_source stop;
  std::atomic<int> calls = 0;
  auto first_stops = [&](const std::string&, std::int64_t,
                         const StatusSink&) -> nollo::Result<void> {
    // The increment is atomic, so exactly one task sees 1 and requests the stop, whichever thread
    // it runs on.
    if (++calls == 1) stop.request_stop();
    std::this_thread::sleep_for(5ms);
    return {};
  };
  nollo::Result<Failed> result;
  run({{kMarkdown, first_stops}}, &result, stop.get_token());
  // A stopped run returns an error instead of a list of failures, so a caller can tell it from a
  // run that completed.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Content extraction stopped");
  // At most the three tasks that hold slots may have started; a fourth would mean that a freed
  // slot was filled after the stop.
  EXPECT_LE(calls.load(), 3);
}

// A fault of the application's own, not of the file: the catalogue refuses the chunks, or the
// splitter cannot be loaded. Every format fails its task alike; the file stays queued for the
// next run, unmarked, and nothing of it is stored.
struct OwnFaultCase {
  const char* name;
  const char* file;
  const char* mime;
  std::function<void(const std::filesystem::path&)> write;
  bool no_splitter = false;
};
void PrintTo(const OwnFaultCase& c, std::ostream* os) { *os << c.name; }

// prose("Page") begins "Page sentence number 0. Page sentence number 1. " and goes on to number
// 59.
std::string prose(const std::string& lead) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += lead + " sentence number " + std::to_string(i) + ". ";
  return text;
}

std::function<void(const std::filesystem::path&)> text_file(std::string bytes) {
  // The bytes are captured by value, because the returned function is kept in a test parameter and
  // runs long after this call has ended.
  return [bytes](const std::filesystem::path& at) { nollo::testing::write_file(at, bytes); };
}

void pdf_file(const std::filesystem::path& at) {
  std::filesystem::copy_file(std::filesystem::path(ZORV_TEST_DATA_DIR) / "outline.pdf", at);
}

void docx_file(const std::filesystem::path& at) {
  // The archive holds just the document part, with one paragraph and one text run.
  nollo::testing::write_zip(
      at, {{"word/document.xml",
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:body><w:p><w:r><w:t>" +
                prose("Word") + "</w:t></w:r></w:p></w:body></w:document>"}});
}

class ExtractionQueueOwnFaults : public ExtractionQueue,
                                 public ::testing::WithParamInterface<OwnFaultCase> {
 protected:
  // GoogleTest builds a new fixture for each case, so two cases that both write notes.md get
  // separate directories.
  platform::testing::TempDir dir_;
};

TEST_P(ExtractionQueueOwnFaults, FailTheTaskAndLeaveTheFileQueued) {
  const OwnFaultCase& c = GetParam();
  const std::filesystem::path path = dir_ / c.file;
  c.write(path);
  store({row(path.string(), c.mime, 3000)});
  nollo::SplitterSource splitter = nollo::testing::test_splitter_source();
  if (c.no_splitter) {
    // No trigger is installed in this branch, so the reason checked below can come only from the
    // splitter.
    splitter = []() -> nollo::Result<nollo::SharedSplitter> {
      return std::unexpected(nollo::Error("the tokenizer file is missing"));
    };
  } else {
    // The trigger aborts each insert into content, which makes the catalogue refuse the chunks
    // after the file itself was read without trouble.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON content BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
  }
  ::testing::internal::CaptureStderr();
  nollo::Result<Failed> failed;
  const std::string printed = run(nollo::ingest::default_extractors(pool(), splitter), &failed);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ::testing::EndsWith("1 tasks failed.\n"));
  ASSERT_OK(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_TRUE((*failed)[0].stays_queued);
  EXPECT_THAT((*failed)[0].reason,
              ::testing::HasSubstr(c.no_splitter ? "the tokenizer file is missing" : "refused"));
  // The row's name is the last part of the temporary path, which is the file name of the case.
  EXPECT_EQ(statuses().at(c.file), "FileQueued");
  EXPECT_THAT(failures(), IsEmpty());
  // Counts the rows of the whole table, so a partly stored document would show up here.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractionQueueOwnFaults,
    ::testing::Values(OwnFaultCase{"PdfStoreRefused", "paper.pdf", "application/pdf", pdf_file},
                      OwnFaultCase{"HtmlStoreRefused", "page.html", "text/html",
                                   text_file("<html><head><title>Page</title></head><body><p>" +
                                             prose("Page") + "</p></body></html>")},
                      OwnFaultCase{"MarkdownStoreRefused", "notes.md", kMarkdown,
                                   text_file("# Notes\n\n" + prose("Note"))},
                      OwnFaultCase{
                          "DocxStoreRefused", "letter.docx",
                          "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                          docx_file},
                      OwnFaultCase{"MarkdownWithoutSplitter", "notes.md", kMarkdown,
                                   text_file("# Notes\n\n" + prose("Note")), /*no_splitter=*/true}),
    [](const auto& info) { return std::string(info.param.name); });

// An extractor may store part of a file's text and still fail (a page that cannot be read):
// what it stored stays, and the file is marked failed with that reason.
TEST_F(ExtractionQueue, ChunksStoredBeforeAFailureStayAndTheFileIsMarkedFailed) {
  store({row("/q/partly.pdf", "application/pdf", 3000)});
  // The extractor holds this sink by reference, so it has to live until the run is over.
  const auto sink = nollo::text_process::catalogue_sink(pool());
  auto partly = [&sink](const std::string&, std::int64_t id,
                        const StatusSink&) -> nollo::Result<void> {
    nollo::models::content::Content kept;
    kept.text = "The first page reads well.";
    kept.hash = "hash-of-the-first-page";
    // A refusal here would give a different reason from the one expected below, so it cannot pass
    // for the intended failure.
    if (auto stored = sink(nollo::text_process::make_content_db(id, {kept})); !stored) {
      return std::unexpected(nollo::Error(stored.error().to_string()));
    }
    return std::unexpected(nollo::Error("Pages 2 and 3 could not be read"));
  };
  EXPECT_THAT(run({{"application/pdf", partly}}), ::testing::EndsWith("1 tasks failed.\n"));
  EXPECT_EQ(statuses().at("partly.pdf"), "ContentWriteFailed");
  EXPECT_EQ(failures().at("partly.pdf"), "Pages 2 and 3 could not be read");
  // The one chunk is still there: marking the file failed does not undo what was stored before.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 1);
}

}  // namespace
