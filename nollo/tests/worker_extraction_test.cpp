// The extraction queue with its files extracted in worker processes: a file whose extraction
// passes its time or memory limit, crashes its worker or sends it what is not a message fails
// alone, with its reason, while the plain files beside it are stored as in this process; the
// application's own faults (no worker, no descriptors, a stop) leave the file queued.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nodrin/tests/log_capture.hpp"
#include "nollo/ingest/extraction_queue.hpp"
#include "nollo/ingest/worker_extractors.hpp"
#include "nollo/models/content.hpp"
#include "nollo/models/files.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "nollo/tests/sanitized.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nodrin::testing::LogCapture;
using nollo::ingest::ExtractorTable;
using nollo::ingest::FailedFile;
using nollo::ingest::WorkerSettings;
using nollo::models::files::File;
using Failed = std::vector<FailedFile>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kMarkdown = "text/markdown";
constexpr std::uint64_t kMiB = 1 << 20;

// A plain file takes milliseconds in a worker; a misbehaving one passes these at once.
WorkerSettings test_workers(std::filesystem::path program = ZORV_TEST_WORKER_PATH) {
  WorkerSettings settings;
  settings.program = std::move(program);
  settings.resource_dir = ZORV_RESOURCE_DIR;
  settings.limits.memory_floor = 64 * kMiB;
  settings.limits.memory_ceiling = 64 * kMiB;
  settings.limits.time_base = 1500ms;
  settings.limits.time_per_mb = 0ms;
  settings.threads = 2;
  for (const char* mime :
       {"text/x-test-hang", "text/x-test-hog", "text/x-test-crash", "text/x-test-throw",
        "text/x-test-garbage", "text/x-test-descriptors", "text/x-test-log", "text/x-test-once",
        "text/x-test-large"}) {
    settings.mime_types.emplace_back(mime);
  }
  return settings;
}

std::uint64_t proc_status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

// Resets the process's peak resident size, so that the next reading is this test's.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string notes(const std::string& topic) {
  std::string text = "# " + topic + "\n\n";
  for (int i = 0; i < 40; ++i)
    text += "A sentence about " + topic + " number " + std::to_string(i) + ".\n";
  return text;
}

class WorkerExtraction : public nollo::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    LogCapture::instance().take();
  }

  // A file written in the test folder, and its catalogue row, queued.
  File add(const std::string& name, const std::string& mime, const std::string& bytes) {
    nollo::testing::write_file(folder_ / name, bytes);
    return row_of(name, mime);
  }

  // The queued catalogue row of a file in the test folder.
  File row_of(const std::string& name, const std::string& mime) {
    const std::filesystem::path path = folder_ / name;
    File file;
    file.path = path.string();
    file.name = name;
    file.added_path = folder_.path().string();
    file.parent_path = folder_.path().string();
    file.mime_type = mime;
    file.size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    file.to_scan = "FileQueued";
    return file;
  }

  void store(std::vector<File> files) {
    File root;
    root.path = root.added_path = folder_.path().string();
    root.name = "folder";
    root.is_folder = true;
    root.size = 0;
    root.to_scan = "FileQueued";
    files.insert(files.begin(), root);
    ASSERT_OK(this->files().batch_insert(files));
  }

  // Plain Markdown files that every case stores beside its own.
  std::vector<File> plain_files() {
    return {add("a.md", kMarkdown, notes("harbours")), add("b.md", kMarkdown, notes("tides")),
            add("c.md", kMarkdown, notes("lighthouses"))};
  }

  std::map<std::string, std::string> statuses() {
    std::map<std::string, std::string> out;
    auto stored = files().list_under(folder_.path().string());
    EXPECT_TRUE(stored.has_value());
    for (const File& file : *stored)
      if (!file.is_folder) out[file.name] = file.to_scan;
    return out;
  }

  std::map<std::string, std::string> failures() {
    std::map<std::string, std::string> out;
    auto stored = files().list_under(folder_.path().string());
    EXPECT_TRUE(stored.has_value());
    for (const File& file : *stored)
      if (file.failure) out[file.name] = *file.failure;
    return out;
  }

  // The stored chunks of each file: (chunk number, title, header, text, hash), in id order.
  std::map<std::string, std::vector<std::string>> chunks() {
    std::map<std::string, std::vector<std::string>> out;
    auto rows = nollo::models::content::get_content_by_status(pool(), "InitialWrite");
    EXPECT_TRUE(rows.has_value());
    auto stored = files().list_under(folder_.path().string());
    std::map<std::int64_t, std::string> names;
    for (const File& file : *stored) names[file.id] = file.name;
    for (const auto& row : *rows) {
      out[names[row.source_id]].push_back(
          fmt::format("{}|{}|{}|{}|{}", row.chunk_number, row.title,
                      nollo::models::content::serialize_header(row.header), row.text, row.hash));
    }
    return out;
  }

  std::string run(const ExtractorTable& table, nollo::Result<Failed>* result = nullptr,
                  std::stop_token stop = {}) {
    ::testing::internal::CaptureStdout();
    auto done = nollo::ingest::run_extraction_queue(files(), table, stop);
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (result != nullptr) {
      *result = done ? nollo::Result<Failed>(done->failed) : std::unexpected(done.error());
    } else {
      EXPECT_OK(done);
    }
    return printed;
  }

  // The line the queue logs for each failed file.
  std::string warning_for(const File& file, const std::string& reason) {
    const auto id = scalar("SELECT id AS n FROM files WHERE path = '" + file.path + "'");
    return "Could not extract \"" + file.path + "\" (file ID " + std::to_string(id) +
           "): " + reason;
  }

  std::vector<std::string> warnings() {
    return LogCapture::instance().take_messages("nollo::fileops::list_files",
                                                platform::log::Level::kWarn);
  }

  platform::testing::TempDir folder_;
};

struct MisbehavingCase {
  const char* name;
  const char* mime;
  const char* reason;
};
void PrintTo(const MisbehavingCase& c, std::ostream* os) { *os << c.name; }

class MisbehavingFiles : public WorkerExtraction,
                         public ::testing::WithParamInterface<MisbehavingCase> {};

// The other files of the run are stored while the bad one's worker runs to its end; the
// application's own memory stays that of a plain run (the memory case takes 2 GiB without a
// limit).
TEST_P(MisbehavingFiles, FailAloneWithTheirReason) {
  const MisbehavingCase& c = GetParam();
  if (nollo::testing::kSanitized && c.mime == std::string_view("text/x-test-hog")) {
    GTEST_SKIP() << nollo::testing::kNoAddressSpaceLimit;
  }
  const File bad = add("bad.bin", c.mime, std::string(2500, 'x'));
  std::vector<File> rows = plain_files();
  rows.push_back(bad);
  store(rows);
  LogCapture::instance().take();
  const std::uint64_t resident = proc_status_bytes("VmRSS:");
  reset_peak_memory();

  nollo::Result<Failed> failed;
  EXPECT_THAT(run(nollo::ingest::worker_extractors(pool(), test_workers()), &failed),
              ::testing::EndsWith("\n1 tasks failed.\n"));

  EXPECT_LT(proc_status_bytes("VmHWM:"), resident + 200 * kMiB);
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"a.md", "ContentWritten"},
                                                            {"b.md", "ContentWritten"},
                                                            {"c.md", "ContentWritten"},
                                                            {"bad.bin", "ContentWriteFailed"}}));
  EXPECT_EQ(failures(), (std::map<std::string, std::string>{{"bad.bin", c.reason}}));
  ASSERT_OK(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_EQ((*failed)[0].reason, c.reason);
  EXPECT_FALSE((*failed)[0].stays_queued);
  EXPECT_THAT(warnings(), ElementsAre(warning_for(bad, c.reason)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisbehavingFiles,
    ::testing::Values(
        MisbehavingCase{"Hangs", "text/x-test-hang",
                        "its extraction passed the time limit of 1.5 s"},
        MisbehavingCase{"TakesAllMemory", "text/x-test-hog",
                        "its extraction passed the memory limit of 64.0 MiB"},
        MisbehavingCase{"Crashes", "text/x-test-crash", "the extractor stopped with signal 11"},
        MisbehavingCase{"Throws", "text/x-test-throw", "Extraction ended abnormally: parser bug"},
        MisbehavingCase{"SendsAFrameOf4GiB", "text/x-test-garbage",
                        "the extractor sent a damaged message: a frame announces 4294967295 "
                        "bytes, more than 1 GiB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A real extractor's allocations meet the limit as the misbehaving one's do.
TEST_F(WorkerExtraction, ARealDocumentPastItsMemoryLimitFails) {
  if (nollo::testing::kSanitized) GTEST_SKIP() << nollo::testing::kNoAddressSpaceLimit;
  std::string big = "# Notes\n\n";
  while (big.size() < 6'000'000) big += "A long line of notes that goes on and on. ";
  const File heavy = add("heavy.md", kMarkdown, big);
  store({heavy});
  WorkerSettings settings = test_workers(ZORV_EXTRACT_WORKER_PATH);
  settings.limits.memory_per_file_byte = 0;
  settings.limits.memory_floor = settings.limits.memory_ceiling = 4 * kMiB;
  settings.limits.time_base = 60s;
  settings.mime_types = {kMarkdown};
  EXPECT_EQ(run(nollo::ingest::worker_extractors(pool(), settings)), "1 tasks failed.\n");
  EXPECT_EQ(failures().at("heavy.md"), "its extraction passed the memory limit of 4.0 MiB");
}

// Storing goes through the catalogue of this process, chunk for chunk as in process.
TEST_F(WorkerExtraction, PlainFilesGiveTheChunksTheyGiveInProcess) {
  std::vector<File> rows = plain_files();
  rows.push_back(add("page.html", "text/html",
                     "<html><head><title>Page</title></head><body><h1>Top</h1><p>" +
                         notes("pages") + "</p></body></html>"));
  nollo::testing::write_zip(
      folder_ / "letter.docx",
      {{"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t>" +
            notes("letters") + "</w:t></w:r></w:p></w:body></w:document>"}});
  rows.push_back(row_of("letter.docx",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
  std::filesystem::copy_file(std::filesystem::path(ZORV_TEST_DATA_DIR) / "outline.pdf",
                             folder_ / "paper.pdf");
  rows.push_back(row_of("paper.pdf", "application/pdf"));
  store(rows);

  ::testing::internal::CaptureStderr();
  (void)run(nollo::ingest::default_extractors(pool(), nollo::testing::test_splitter_source()));
  const auto in_process = chunks();
  exec("DELETE FROM content");
  exec("UPDATE files SET to_scan = 'FileQueued' WHERE is_folder = 0");
  (void)run(nollo::ingest::worker_extractors(pool(), test_workers(ZORV_EXTRACT_WORKER_PATH)));
  (void)::testing::internal::GetCapturedStderr();

  EXPECT_EQ(in_process.size(), 6u);
  for (const auto& [name, list] : in_process) EXPECT_FALSE(list.empty()) << name;
  EXPECT_EQ(chunks(), in_process);
  for (const auto& [name, status] : statuses()) EXPECT_EQ(status, "ContentWritten") << name;
}

// What a worker logs reaches this process's log under its own target.
TEST_F(WorkerExtraction, AWorkersLogLinesAreLoggedHere) {
  const File file = add("talks.txt", "text/x-test-log", std::string(2500, 'x'));
  store({file});
  LogCapture::instance().take();
  EXPECT_EQ(run(nollo::ingest::worker_extractors(pool(), test_workers())), "0 tasks failed.\n");
  EXPECT_THAT(
      LogCapture::instance().take_messages("nollo::test_worker", platform::log::Level::kWarn),
      ElementsAre("a line from the worker about " + file.path));
}

// The machine's or the application's faults, not the file's: the file stays queued, unmarked,
// and is tried again by the next run.
TEST_F(WorkerExtraction, AWorkerThatCannotStartLeavesTheFilesQueued) {
  store(plain_files());
  nollo::Result<Failed> failed;
  EXPECT_EQ(run(nollo::ingest::worker_extractors(pool(), test_workers("/nonexistent/zorv-extract")),
                &failed),
            "3 tasks failed.\n");
  ASSERT_OK(failed);
  for (const FailedFile& file : *failed) {
    EXPECT_TRUE(file.stays_queued);
    EXPECT_THAT(file.reason, ::testing::StartsWith("the extractor could not be started: cannot "
                                                   "start /nonexistent/zorv-extract"));
  }
  EXPECT_EQ(statuses(),
            (std::map<std::string, std::string>{
                {"a.md", "FileQueued"}, {"b.md", "FileQueued"}, {"c.md", "FileQueued"}}));
  EXPECT_THAT(failures(), IsEmpty());
  EXPECT_THAT(run(nollo::ingest::worker_extractors(pool(), test_workers())),
              ::testing::EndsWith("\n0 tasks failed.\n"));
  EXPECT_EQ(statuses().at("a.md"), "ContentWritten");
}

struct OwnFaultCase {
  const char* name;
  const char* reason;
  bool refuse_chunks = false;          // the catalogue refuses every chunk
  const char* resource_dir = nullptr;  // where the worker looks for its splitter
};
void PrintTo(const OwnFaultCase& c, std::ostream* os) { *os << c.name; }

class ApplicationFaults : public WorkerExtraction,
                          public ::testing::WithParamInterface<OwnFaultCase> {};

// The catalogue refusing what a worker extracted (a full disk), or a worker without its
// splitter: no fault of the file, which stays queued, unmarked.
TEST_P(ApplicationFaults, LeaveTheFileQueued) {
  const OwnFaultCase& c = GetParam();
  store({add("notes.md", kMarkdown, notes("faults"))});
  if (c.refuse_chunks) {
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON content BEGIN SELECT RAISE(ABORT, "
        "'database or disk is full'); END");
  }
  WorkerSettings settings = test_workers();
  if (c.resource_dir != nullptr) settings.resource_dir = c.resource_dir;
  nollo::Result<Failed> failed;
  EXPECT_THAT(run(nollo::ingest::worker_extractors(pool(), settings), &failed),
              ::testing::EndsWith("1 tasks failed.\n"));
  ASSERT_OK(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_TRUE((*failed)[0].stays_queued);
  EXPECT_THAT((*failed)[0].reason, ::testing::HasSubstr(c.reason));
  EXPECT_EQ(statuses().at("notes.md"), "FileQueued");
  EXPECT_THAT(failures(), IsEmpty());
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationFaults,
    ::testing::Values(OwnFaultCase{"TheCatalogueRefusesTheChunks", "database or disk is full",
                                   /*refuse_chunks=*/true},
                      OwnFaultCase{"TheWorkerHasNoSplitter", "Cannot open tokenizer file", false,
                                   "/nonexistent"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lets the process open no more descriptors while it lives: its limit is the lowest free
// number, which the next descriptor would take.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest_free = 0;
    while (::fcntl(lowest_free, F_GETFD) != -1) ++lowest_free;
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  NoMoreDescriptors(const NoMoreDescriptors&) = delete;
  NoMoreDescriptors& operator=(const NoMoreDescriptors&) = delete;

 private:
  rlimit saved_{};
};

struct DescriptorCase {
  const char* name;
  // The table the run uses: its Markdown entry meets no free descriptor.
  std::function<ExtractorTable(const platform::sqlite::Pool&)> table;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

// Runs `extractor` with no descriptor free.
nollo::ingest::Extractor starved(nollo::ingest::Extractor extractor) {
  return [extractor](const std::string& path, std::int64_t id,
                     const nollo::text_process::StatusSink& status) {
    const NoMoreDescriptors tight;
    return extractor(path, id, status);
  };
}

class DescriptorsRunOut : public WorkerExtraction,
                          public ::testing::WithParamInterface<DescriptorCase> {};

// The file stays queued, unmarked; run again with descriptors free, it is stored.
TEST_P(DescriptorsRunOut, LeaveTheFileQueued) {
  store({add("notes.md", kMarkdown, notes("descriptors"))});
  nollo::Result<Failed> failed;
  EXPECT_EQ(run(GetParam().table(pool()), &failed), "1 tasks failed.\n");
  ASSERT_OK(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_TRUE((*failed)[0].stays_queued);
  EXPECT_THAT((*failed)[0].reason, ::testing::EndsWith("Too many open files"));
  EXPECT_EQ(statuses().at("notes.md"), "FileQueued");
  EXPECT_THAT(failures(), IsEmpty());

  EXPECT_THAT(run(nollo::ingest::worker_extractors(pool(), test_workers())),
              ::testing::EndsWith("\n0 tasks failed.\n"));
  EXPECT_EQ(statuses().at("notes.md"), "ContentWritten");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorsRunOut,
    ::testing::Values(DescriptorCase{"InTheWorker",
                                     [](const platform::sqlite::Pool& pool) -> ExtractorTable {
                                       auto workers =
                                           nollo::ingest::worker_extractors(pool, test_workers());
                                       return {{kMarkdown, workers.at("text/x-test-descriptors")}};
                                     }},
                      // The reader of this process, as the Markdown extractor meets it.
                      DescriptorCase{
                          "InThisProcess",
                          [](const platform::sqlite::Pool& pool) -> ExtractorTable {
                            (void)nollo::testing::shared_test_splitter();  // built with descriptors
                            auto table = nollo::ingest::default_extractors(
                                pool, nollo::testing::test_splitter_source());
                            return {{kMarkdown, starved(table.at(kMarkdown))}};
                          }},
                      // No socket for a worker.
                      DescriptorCase{"ForTheWorkersChannel",
                                     [](const platform::sqlite::Pool& pool) -> ExtractorTable {
                                       auto workers =
                                           nollo::ingest::worker_extractors(pool, test_workers());
                                       return {{kMarkdown, starved(workers.at(kMarkdown))}};
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop kills the running worker at once (well before its time limit) and leaves its file
// queued, neither failed nor told.
TEST_F(WorkerExtraction, AStopEndsTheRunningWorkersAndKeepsTheirFilesQueued) {
  const File stuck = add("stuck.bin", "text/x-test-hang", std::string(2500, 'x'));
  store({stuck});
  LogCapture::instance().take();
  WorkerSettings settings = test_workers();
  settings.limits.time_base = 600s;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  nollo::Result<Failed> result;
  EXPECT_EQ(run(nollo::ingest::worker_extractors(pool(), settings, stop.get_token()), &result,
                stop.get_token()),
            "0 tasks failed.\n");
  stopper.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Content extraction stopped");
  EXPECT_EQ(statuses().at("stuck.bin"), "FileQueued");
  EXPECT_THAT(failures(), IsEmpty());
  EXPECT_THAT(warnings(), IsEmpty());
}

}  // namespace

namespace {

// The pids of this process's children whose command line names `program`.
std::vector<pid_t> children_running(const std::string& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
      std::string first;
      std::getline(cmdline, first, '\0');
      if (first == program) found.push_back(child);
    }
  }
  return found;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class OutsideSignals : public WorkerExtraction, public ::testing::WithParamInterface<int> {};

// A worker ended by a signal no file can cause (a terminal's, a session's, a user's, the
// kernel's out-of-memory killer's) keeps its file queued, neither failed nor told, and the
// next run stores it.
TEST_P(OutsideSignals, KeepTheFileQueuedForTheNextRun) {
  const File once = add("once.bin", "text/x-test-once", std::string(2500, 'x'));
  store({once});
  LogCapture::instance().take();
  std::thread signaller([&] {
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(once.path + ".seen"); }));
    std::this_thread::sleep_for(50ms);
    for (pid_t pid : children_running(ZORV_TEST_WORKER_PATH)) ::kill(pid, GetParam());
  });
  nollo::Result<Failed> failed;
  EXPECT_EQ(run(nollo::ingest::worker_extractors(pool(), test_workers()), &failed),
            "0 tasks failed.\n");
  signaller.join();
  ASSERT_OK(failed);
  EXPECT_THAT(*failed, IsEmpty());
  EXPECT_EQ(statuses().at("once.bin"), "FileQueued");
  EXPECT_THAT(failures(), IsEmpty());
  std::vector<std::string> told;
  for (const auto& line : LogCapture::instance().take()) {
    if (line.level == platform::log::Level::kWarn) told.push_back(line.target + ": " + line.message);
  }
  EXPECT_THAT(told, ElementsAre(::testing::StartsWith(
                        fmt::format("nollo::ingest: The extractor of file ID {} was ended by "
                                    "signal {} from outside; the file stays queued",
                                    scalar("SELECT id AS n FROM files WHERE name = 'once.bin'"),
                                    GetParam()))));

  EXPECT_THAT(run(nollo::ingest::worker_extractors(pool(), test_workers())),
              ::testing::EndsWith("\n0 tasks failed.\n"));
  EXPECT_EQ(statuses().at("once.bin"), "ContentWritten");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutsideSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

// A document cut short after its first slices (its worker killed from outside) stands neither
// as written nor as chunks to embed; tried again, it is stored once, whole, this process
// growing by about a slice.
TEST_F(WorkerExtraction, ADocumentCutShortBetweenItsSlicesIsStoredWholeTheNextTime) {
  const File large = add("large.bin", "text/x-test-large", "x");
  store({large});
  const std::int64_t id = scalar("SELECT id AS n FROM files WHERE name = 'large.bin'");
  const auto settings = test_workers();
  const nollo::text_process::SliceSink catalogue = nollo::text_process::catalogue_slice_sink(pool());
  const nollo::ingest::WorkerJob job{id, large.path, "text/x-test-large", 256 * kMiB, 30s};
  {
    ASSERT_OK_AND_ASSIGN(auto worker, nollo::ingest::ExtractionWorker::start(
                                          nollo::ingest::worker_command(settings)));
    int slices = 0;
    const nollo::text_process::SliceSink cut =
        [&](const nollo::models::content::ContentDB& slice,
            nollo::models::content::SlicePlace place) -> platform::sqlite::Result<std::size_t> {
      auto stored = catalogue(slice, place);
      if (++slices == 2) ::kill(worker->pid(), SIGKILL);
      return stored;
    };
    ::testing::internal::CaptureStdout();
    const auto run = worker->extract(job, cut, {});
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.end, nollo::ingest::WorkerEnd::kOutside);
    EXPECT_EQ(slices, 2);
  }
  EXPECT_EQ(statuses().at("large.bin"), "FileQueued");
  EXPECT_GT(scalar("SELECT count(*) AS n FROM content WHERE status = 'PartialWrite'"), 0);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status <> 'PartialWrite'"), 0);

  const std::uint64_t resident = proc_status_bytes("VmRSS:");
  reset_peak_memory();
  const std::string printed = run(nollo::ingest::worker_extractors(pool(), settings));
  // This process holds a slice at a time, not the document (a sanitizer's allocator keeps
  // freed memory aside for a while, so there the figure says nothing).
  if (!nollo::testing::kSanitized) {
    EXPECT_LT(proc_status_bytes("VmHWM:"), resident + 4 * nollo::ingest::kSliceBytes)
        << (proc_status_bytes("VmHWM:") - resident) / kMiB << " MiB";
  }
  EXPECT_THAT(printed, ::testing::MatchesRegex("length [0-9]+\nlength [0-9]+\nlength [0-9]+\n"
                                               "0 tasks failed.\n"));
  EXPECT_EQ(statuses().at("large.bin"), "ContentWritten");
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'InitialWrite'"), 10'240);
  EXPECT_EQ(scalar("SELECT count(DISTINCT chunk_number) AS n FROM content"), 10'240);
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'PartialWrite'"), 0);
}

// Three large files stored beside each other while another writer keeps the catalogue busy
// (for less than the busy timeout at a time): each store waits for it, and every file is stored
// in the run.
TEST_F(WorkerExtraction, LargeFilesAreStoredBesideABusyCatalogue) {
  store({add("one.bin", "text/x-test-large", "1"), add("two.bin", "text/x-test-large", "2"),
         add("three.bin", "text/x-test-large", "3")});
  std::atomic<bool> done = false;
  std::thread busy([&] {
    auto connection = pool().acquire();
    ASSERT_OK(connection);
    while (!done) {
      ASSERT_OK((*connection)->execute_script("BEGIN IMMEDIATE"));
      ASSERT_OK((*connection)->execute("UPDATE files SET updated_at = updated_at WHERE id = 1"));
      std::this_thread::sleep_for(1s);
      ASSERT_OK((*connection)->execute_script("COMMIT"));
      std::this_thread::sleep_for(300ms);
    }
  });
  WorkerSettings settings = test_workers();
  settings.limits.time_base = 60s;
  nollo::Result<Failed> failed;
  (void)run(nollo::ingest::worker_extractors(pool(), settings), &failed);
  done = true;
  busy.join();
  ASSERT_OK(failed);
  for (const FailedFile& file : *failed) ADD_FAILURE() << file.path << ": " << file.reason;
  for (const auto& [name, status] : statuses()) EXPECT_EQ(status, "ContentWritten") << name;
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content WHERE status = 'InitialWrite'"), 3 * 10'240);
}

}  // namespace
