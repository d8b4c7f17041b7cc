// One extraction worker process, its messages and its limits, below the queue.
#include "nollo/ingest/extraction_worker.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nollo/ingest/extraction_limits.hpp"
#include "nollo/ingest/worker_extractors.hpp"
#include "nollo/ingest/worker_frames.hpp"
#include "nollo/ingest/worker_wire.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nollo::ingest::ExtractionWorker;
using nollo::ingest::WorkerCommand;
using nollo::ingest::WorkerEnd;
using nollo::ingest::WorkerJob;
using nollo::models::content::Content;
using nollo::models::content::ContentDB;
using nollo::models::content::SlicePlace;
namespace wire = nollo::ingest::wire;

constexpr std::uint64_t kMiB = 1 << 20;

// The last value is how long the worker may take to say it is ready; the NeverGreets case further
// down sets it to 200 ms to reach that limit.
WorkerCommand command(std::filesystem::path program = ZORV_TEST_WORKER_PATH) {
  return {std::move(program), {"--resources", ZORV_RESOURCE_DIR, "--threads", "2"}, 10s};
}

// The topic becomes the Markdown heading, so notes("tides 8") should come back as chunks under the
// header "tides 8".
std::string notes(const std::string& topic) {
  std::string text = "# " + topic + "\n\n";
  for (int i = 0; i < 40; ++i)
    text += "A sentence about " + topic + " number " + std::to_string(i) + ".\n";
  return text;
}

// A worker takes file after file; the chunks reach the sink of this process, and a file's
// outcome leaves the worker ready for the next.
TEST(ExtractionWorker, ExtractsFileAfterFileIntoTheSinkOfThisProcess) {
  platform::testing::TempDir dir;
  ASSERT_OK_AND_ASSIGN(auto worker, ExtractionWorker::start(command()));
  EXPECT_GT(worker->start_address_space(), 0u);
  // The process ID is compared after each file: an unchanged one proves that the same process was
  // used again and not replaced by a new one.
  const pid_t pid = worker->pid();
  std::vector<ContentDB> stored;
  const nollo::text_process::SliceSink sink =
      [&](const ContentDB& content, SlicePlace place) -> platform::sqlite::Result<std::size_t> {
    // A document this small fits in one slice, which is then both the first and the last.
    EXPECT_TRUE(place.first && place.last);
    stored.push_back(content);
    // The sink answers with the number of chunks it took.
    return content.contents.size();
  };
  for (std::int64_t id : {7, 8}) {
    const auto path = dir / ("notes" + std::to_string(id) + ".md");
    nollo::testing::write_file(path, notes("tides " + std::to_string(id)));
    // The job names the file's ID, path and type, then the memory and the time it may use.
    const WorkerJob job{id, path.string(), "text/markdown", 64 * kMiB, 10s};
    const auto run = worker->extract(job, sink, {});
    EXPECT_EQ(run.end, WorkerEnd::kDone) << testing::PrintToString(run.messages);
    EXPECT_GE(run.peak_address_space, worker->start_address_space());
    EXPECT_TRUE(worker->reusable());
    EXPECT_EQ(worker->pid(), pid);
  }
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].source_id, 7);
  EXPECT_EQ(stored[1].source_id, 8);
  EXPECT_FALSE(stored[1].contents.empty());
  // The second document carries its own header and file name, so nothing of the first file
  // lingered in the worker.
  EXPECT_EQ(stored[1].contents[0].header, std::vector<std::string>{"tides 8"});
  EXPECT_EQ(stored[1].contents[0].file_name, "notes8.md");
}

// The catalogue's refusal reaches the extractor in the worker as its own store's would.
TEST(ExtractionWorker, ARefusedStoreIsTheExtractorsToHandle) {
  platform::testing::TempDir dir;
  ASSERT_OK_AND_ASSIGN(auto worker, ExtractionWorker::start(command()));
  const auto path = dir / "notes.md";
  nollo::testing::write_file(path, notes("refusals"));
  const nollo::text_process::SliceSink refuse =
      [](const ContentDB&, SlicePlace) -> platform::sqlite::Result<std::size_t> {
    return std::unexpected(platform::sqlite::Error::database(13, "database or disk is full"));
  };
  const auto run = worker->extract({1, path.string(), "text/markdown", 64 * kMiB, 10s}, refuse, {});
  // The worker finishes with an ordinary failure instead of a damaged channel or a crash, and the
  // text of the refusal comes back among its messages.
  EXPECT_EQ(run.end, WorkerEnd::kFailed);
  EXPECT_THAT(run.messages, ::testing::Contains("database or disk is full"));
}

struct SignalCase {
  const char* name;
  int signal;
  WorkerEnd end;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class WorkerSignals : public ::testing::TestWithParam<SignalCase> {};

// A terminal's, a session's or a user's signal is nobody's file's doing: the run tells it
// apart from a fault's, which the file caused.
TEST_P(WorkerSignals, TellASignalFromOutsideFromAFault) {
  // A terminal sends its interrupt to the whole foreground process group. With a group of its own
  // the worker does not receive the signal meant for this process.
  ASSERT_OK_AND_ASSIGN(auto worker, ExtractionWorker::start(command()));
  // In a group of its own, away from this process's.
  EXPECT_EQ(::getpgid(worker->pid()), worker->pid());
  EXPECT_NE(::getpgid(worker->pid()), ::getpgrp());
  // Copied out before the thread starts, so the thread does not touch the worker object while
  // extract() is using it.
  const pid_t pid = worker->pid();
  std::thread signaller([&] {
    // Gives extract() time to hand the job out. The job never ends by itself, and its limit of 20
    // s is far enough away that the signal comes first.
    std::this_thread::sleep_for(200ms);
    ::kill(pid, GetParam().signal);
  });
  const auto run = worker->extract({1, "/never", "text/x-test-hang", 64 * kMiB, 20s}, {}, {});
  signaller.join();
  EXPECT_EQ(run.end, GetParam().end);
  EXPECT_EQ(run.signal, GetParam().signal);
  // One flag decides three things below: a run ended from outside is put off, keeps its file
  // queued and gets its own wording.
  const bool outside = GetParam().end == WorkerEnd::kOutside;
  EXPECT_EQ(nollo::ingest::put_off(run.end), outside);
  EXPECT_EQ(nollo::ingest::stays_queued(run.end), outside);
  EXPECT_EQ(nollo::ingest::run_result(run, {}).error().message(),
            outside ? fmt::format("the extractor was ended by signal {} from outside",
                                  GetParam().signal)
                    : fmt::format("the extractor stopped with signal {}", GetParam().signal));
}

// SIGKILL counts as coming from outside, because a fault in the program's own code does not raise
// it, whereas abort() and a bad memory access raise SIGABRT and SIGBUS.
INSTANTIATE_TEST_SUITE_P(Cases, WorkerSignals,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, WorkerEnd::kOutside},
                                           SignalCase{"Terminate", SIGTERM, WorkerEnd::kOutside},
                                           SignalCase{"HangUp", SIGHUP, WorkerEnd::kOutside},
                                           SignalCase{"Kill", SIGKILL, WorkerEnd::kOutside},
                                           SignalCase{"Abort", SIGABRT, WorkerEnd::kSignal},
                                           SignalCase{"BusError", SIGBUS, WorkerEnd::kSignal}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerSignals, OnlyThoseOfAFaultCountAgainstTheFile) {
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP}) {
    EXPECT_TRUE(nollo::ingest::counts_against_file(signal)) << signal;
  }
  // SIGQUIT and SIGXCPU end a process with a core dump by default, just as the faults above do,
  // yet they do not count against the file.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL, SIGQUIT, SIGPIPE, SIGUSR1, SIGXCPU}) {
    EXPECT_FALSE(nollo::ingest::counts_against_file(signal)) << signal;
  }
}

struct TrustCase {
  const char* name;
  const char* mime;
  const char* why;
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class ChannelTrust : public ::testing::TestWithParam<TrustCase> {};

// The worker was handed one file: what it sends for another is a damaged channel, and
// nothing of it reaches this side's sinks.
TEST_P(ChannelTrust, EndsAWorkerThatSpeaksForAnotherFile) {
  ASSERT_OK_AND_ASSIGN(auto worker, ExtractionWorker::start(command()));
  // Both sinks add to one counter, so a single zero shows that neither a store nor a status got
  // through.
  int calls = 0;
  const nollo::text_process::SliceSink sink =
      [&](const ContentDB&, SlicePlace) -> platform::sqlite::Result<std::size_t> {
    ++calls;
    return 0;
  };
  const nollo::text_process::StatusSink status = [&](std::int64_t, std::string_view) { ++calls; };
  const auto run = worker->extract({7, "/never", GetParam().mime, 64 * kMiB, 10s}, sink, status);
  EXPECT_EQ(run.end, WorkerEnd::kDamaged);
  EXPECT_EQ(calls, 0);
  // After a damaged message the worker must not be given another file.
  EXPECT_FALSE(worker->reusable());
  EXPECT_EQ(nollo::ingest::run_result(run, {}).error().to_string(),
            std::string("the extractor sent a damaged message: ") + GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelTrust,
    ::testing::Values(TrustCase{"AStore", "text/x-test-other-file",
                                "a store for file ID 8, not the file handed out (7)"},
                      TrustCase{"AStatus", "text/x-test-other-status",
                                "a status for file ID 8, not the file handed out (7)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Storing is credited back to the deadline only as far as what was stored: a worker that
// keeps storing small chunks into a slow catalogue is ended near its limit.
TEST(ExtractionWorker, AWorkerThatStoresInALoopIsEndedNearItsLimit) {
  // If the full time of each store were credited back, this loop would use up almost none of its 1
  // s and would run on without end.
  ASSERT_OK_AND_ASSIGN(auto worker, ExtractionWorker::start(command()));
  int stores = 0;
  const nollo::text_process::SliceSink slow =
      [&](const ContentDB& content, SlicePlace) -> platform::sqlite::Result<std::size_t> {
    ++stores;
    // Stores of 20 ms fit about 50 times into one second; expecting more than 10 leaves room for a
    // slow machine.
    std::this_thread::sleep_for(20ms);
    return content.contents.size();
  };
  // The steady clock is not moved by changes to the system time, so the two bounds below hold even
  // if the clock is set meanwhile.
  const auto started = std::chrono::steady_clock::now();
  const auto run = worker->extract({1, "/never", "text/x-test-store-loop", 64 * kMiB, 1s}, slow, {});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.end, WorkerEnd::kTimeLimit);
  EXPECT_GT(stores, 10);
  EXPECT_GE(took, 1s);
  // The upper bound carries the point of the test: the credit given for storing may stretch the
  // limit of 1 s by less than half a second.
  EXPECT_LT(took, 1500ms);
}

// A document past one slice arrives in several, in order, each within the slice's bytes but
// for a single chunk larger than that; a hash repeated in the document is sent once.
TEST(ExtractionWorker, ADocumentPastOneSliceArrivesInSeveral) {
  ASSERT_OK_AND_ASSIGN(auto worker, ExtractionWorker::start(command()));
  std::vector<SlicePlace> places;
  std::vector<std::uint64_t> bytes;
  // Chunk numbers are gathered across slices, so the check at the end covers the order between
  // slices as well as within each.
  std::vector<std::int64_t> numbers;
  const nollo::text_process::SliceSink sink =
      [&](const ContentDB& content, SlicePlace place) -> platform::sqlite::Result<std::size_t> {
    places.push_back(place);
    std::uint64_t sum = 0;
    for (const Content& chunk : content.contents) {
      sum += chunk.text.size();
      numbers.push_back(chunk.chunk_number);
    }
    bytes.push_back(sum);
    return content.contents.size();
  };
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "large.bin", "x");
  const auto run = worker->extract(
      {3, (dir / "large.bin").string(), "text/x-test-large", 256 * kMiB, 30s}, sink, {});
  EXPECT_EQ(run.end, WorkerEnd::kDone) << testing::PrintToString(run.messages);
  ASSERT_EQ(places.size(), 3u);
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(places[i].first, i == 0);
    EXPECT_EQ(places[i].last, i + 1 == places.size());
    EXPECT_LE(bytes[i], nollo::ingest::kSliceBytes);
    // A slice before the last must be more than half full, so the document is not cut finer than
    // needed. The last holds what remains and just has to be non-empty.
    EXPECT_GT(bytes[i], i + 1 == places.size() ? 0 : nollo::ingest::kSliceBytes / 2);
  }
  ASSERT_EQ(numbers.size(), 10'240u);
  // An assertion and not an expectation: one missing chunk would shift all the numbers after it
  // and print thousands of failures.
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<std::int64_t>(i));
}

struct StartCase {
  const char* name;
  WorkerCommand command;
  const char* error;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class WorkerStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(WorkerStart, FailsWithWhy) {
  // The common prefix is added here, so each case states only its own cause.
  EXPECT_ERROR_CONTAINS(ExtractionWorker::start(GetParam().command),
                        std::string("the extractor could not be started: ") + GetParam().error);
}

// The cases cover a program that is not there, two that exit before they greet (with status 1 and
// 2), and one that stays alive for 30 s but says nothing within its 200 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerStart,
    ::testing::Values(
        StartCase{"Missing", {"/nonexistent/zorv-extract", {}, 10s}, "cannot start /nonexistent"},
        StartCase{"EndsAtOnce", {"/bin/false", {}, 10s}, "it ended with status 1"},
        StartCase{
            "WithoutItsArguments", {ZORV_EXTRACT_WORKER_PATH, {}, 10s}, "it ended with status 2"},
        StartCase{
            "NeverGreets", {"/bin/sleep", {"30"}, 200ms}, "it did not say it was ready in time"}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the application's end of the socket closes (the application is gone), a worker busy
// with a file that never ends leaves at once rather than running on.
TEST(ExtractionWorker, LeavesWhenTheApplicationIsGone) {
  int fds[2];
  // Close-on-exec keeps fds[0] out of the child. If the child inherited it, it would hold the
  // application's end open itself and never see the socket close.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  platform::process::SpawnOptions options;
  // The child gets its end under the descriptor number where the worker expects its channel.
  options.pass_fds = {{fds[1], wire::kChannelFd}};
  const WorkerCommand started = command();
  ASSERT_OK_AND_ASSIGN(auto child,
                       platform::process::spawn(started.program, started.args, options));
  ::close(fds[1]);
  // The worker speaks first, so its greeting is read before a job is sent.
  ASSERT_OK_AND_ASSIGN(auto ready, nollo::ingest::read_frame(fds[0]));
  ASSERT_TRUE(ready.has_value());
  wire::ToWorker job;
  job.body = wire::Job{1, "/never", "text/x-test-hang", 64 * kMiB};
  ASSERT_OK_AND_ASSIGN(auto frame, nollo::ingest::encode_frame(job));
  ASSERT_OK(nollo::ingest::send_all(fds[0], frame));
  ::close(fds[0]);
  // By now this side's end is closed while the worker is busy. An empty result means that it was
  // still running after 10 s.
  ASSERT_OK_AND_ASSIGN(auto ended, child.wait_for(10s));
  // Ends a worker that did not leave, so a failing test does not leave it running behind.
  if (!ended) child.signal(SIGKILL);
  EXPECT_EQ(ended, std::optional<int>(0));
}

// Every field of a chunk crosses, empty texts among the headings included.
TEST(WorkerWire, AStoreCrossesWhole) {
  Content chunk;
  chunk.title = "Title";
  chunk.header = {"Part", "", "Section"};
  // The length is given because a plain C string would end at the NUL: 10 characters before it,
  // the NUL itself and 6 after make 17.
  chunk.text = std::string("text with \0 a NUL", 17);
  chunk.file_name = "a.md";
  chunk.hash = "abc";
  chunk.metadata = {{"k", "v"}, {"empty", ""}};
  chunk.chunk_number = 41;
  // The second chunk is default-constructed, so fields that were never set have to cross as well.
  const ContentDB content{"files", {chunk, Content{}}, 9};
  // The view takes pointers to the chunks, so `content` has to stay alive and unmoved until the
  // frame has been encoded.
  const std::vector<const Content*> chunks = {&content.contents[0], &content.contents[1]};
  ASSERT_OK_AND_ASSIGN(auto frame,
                       nollo::ingest::encode_frame(wire::StoreView{"files", 9, chunks, 2, true}));
  nollo::ingest::FrameAssembler frames;
  // Cut anywhere, the frame comes out once it is whole.
  frames.append(std::span(frame).first(3));
  ASSERT_OK_AND_ASSIGN(auto none, frames.next());
  EXPECT_FALSE(none.has_value());
  frames.append(std::span(frame).subspan(3));
  ASSERT_OK_AND_ASSIGN(auto payload, frames.next());
  ASSERT_TRUE(payload.has_value());
  ASSERT_OK_AND_ASSIGN(auto message, nollo::ingest::decode_frame<wire::ToParent>(*payload));
  ASSERT_TRUE(message.body && std::holds_alternative<wire::Store>(*message.body));
  const wire::Store& store = std::get<wire::Store>(*message.body);
  EXPECT_EQ(store.part, 2u);
  EXPECT_TRUE(store.last);
  const ContentDB& back = store.content;
  EXPECT_EQ(back.source_type, "files");
  EXPECT_EQ(back.source_id, 9);
  EXPECT_EQ(back.contents, content.contents);
  // Nothing is left over, so the frame was consumed to its exact end.
  EXPECT_FALSE(frames.partial());
}

TEST(WorkerWire, AFrameLongerThanTheLimitIsRefusedBeforeItArrives) {
  nollo::ingest::FrameAssembler frames;
  // The length is little-endian: 0x40000001 is 1073741825. No body follows, so the refusal rests
  // on the announced length alone.
  const std::uint8_t length[4] = {0x01, 0x00, 0x00, 0x40};  // 1 GiB + 1
  frames.append(length);
  EXPECT_ERROR_CONTAINS(frames.next(), "a frame announces 1073741825 bytes, more than 1 GiB");
}

// The address space of this process (VmSize), in bytes.
std::uint64_t address_space() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // substr(7) drops "VmSize:"; stoull skips the blanks, reads the digits and stops at the unit.
    // The kernel gives the figure in units of 1024 bytes.
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  // Reached only when no such line was found.
  return 0;
}

// Four bytes that announce a frame of 1 GiB take no more than what arrived.
TEST(WorkerWire, AFramesBufferGrowsWithTheBytesThatArrived) {
  const std::uint64_t before = address_space();
  nollo::ingest::FrameAssembler frames;
  // Exactly 1 GiB is still accepted; the test above refuses one byte more.
  const std::uint8_t length[4] = {0x00, 0x00, 0x00, 0x40};  // 1 GiB
  frames.append(length);
  ASSERT_OK_AND_ASSIGN(auto none, frames.next());
  EXPECT_FALSE(none.has_value());
  // One MiB of the body arrives, so the frame stays incomplete and next() still has nothing to
  // give.
  frames.append(std::vector<std::uint8_t>(1 << 20, 0));
  ASSERT_OK_AND_ASSIGN(none, frames.next());
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(frames.partial());
  // Reserving the announced length up front would add 1024 MiB to the address space, far beyond
  // the 64 MiB allowed here.
  EXPECT_LT(address_space(), before + 64 * kMiB);
}

struct LimitCase {
  std::uint64_t file_bytes;
  std::uint64_t memory;
  std::chrono::milliseconds time;
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, FollowTheFilesSize) {
  nollo::ingest::ExtractionLimits limits;
  // Fixed by hand, since the default depends on the machine and the largest case would then have
  // no constant answer.
  limits.memory_ceiling = 4096 * kMiB;
  EXPECT_EQ(limits.memory_for(GetParam().file_bytes), GetParam().memory);
  EXPECT_EQ(limits.time_for(GetParam().file_bytes), GetParam().time);
}

// The times fit 30 s plus 2 s for each million bytes: 6,000,000 bytes give 30 + 12 = 42 s. The
// memory fits 48 times the size, held between 512 MiB and the ceiling: 64 MiB gives 3072 MiB,
// while 6,000,000 bytes would need 288,000,000 and so get the 512 MiB floor.
INSTANTIATE_TEST_SUITE_P(Cases, Limits,
                         ::testing::Values(LimitCase{0, 512 * kMiB, 30s},
                                           LimitCase{6'000'000, 512 * kMiB, 42s},
                                           LimitCase{64 * kMiB, 3072 * kMiB, 164217ms},
                                           LimitCase{1ull << 40, 4096 * kMiB, 2199053255ms}));

TEST(Limits, CeilingStaysWellBelowThisMachinesMemory) {
  // Physical pages times page size; both are widened to 64 bits before the product is formed.
  const std::uint64_t memory = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                               static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // On a machine with 1 GiB a quarter would be 256 MiB, so the bound there is 512 MiB instead.
  EXPECT_LE(nollo::ingest::default_memory_ceiling(), std::max(memory / 4, 512 * kMiB));
  EXPECT_LE(nollo::ingest::default_memory_ceiling(), 4096 * kMiB);
}

TEST(Limits, AreWrittenAsTheMessagesStateThem) {
  EXPECT_EQ(nollo::ingest::format_time_limit(42s), "42 s");
  EXPECT_EQ(nollo::ingest::format_time_limit(300ms), "0.3 s");
  // Times that are not whole seconds are rounded to one decimal, so 33.46 s reads 33.5, while 42 s
  // has none.
  EXPECT_EQ(nollo::ingest::format_time_limit(33'460ms), "33.5 s");
  EXPECT_EQ(nollo::ingest::format_memory_limit(1024 * kMiB), "1.0 GiB");
  EXPECT_EQ(nollo::ingest::format_memory_limit(1536 * kMiB), "1.5 GiB");
  // The unit changes at 1024 MiB: sizes below that stay in MiB.
  EXPECT_EQ(nollo::ingest::format_memory_limit(512 * kMiB), "512.0 MiB");
}

// The setting names the program for this process's tests and benchmarks alike; without it the
// program beside the running executable is used.
TEST(WorkerProgram, IsTheSettingElseTheProgramBesideTheExecutable) {
  const char* saved = std::getenv("ZORV_EXTRACT_WORKER");
  // Copied into a string at once, because later changes to the environment may invalidate the
  // pointer that getenv returned.
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("ZORV_EXTRACT_WORKER", "/opt/elsewhere/worker", 1);
  EXPECT_EQ(nollo::ingest::worker_program().value(), "/opt/elsewhere/worker");
  ::setenv("ZORV_EXTRACT_WORKER", "", 1);
  const auto beside = nollo::ingest::worker_program();
  ::unsetenv("ZORV_EXTRACT_WORKER");
  EXPECT_EQ(nollo::ingest::worker_program().value(), beside.value());
  // The expected program lies in the directory of the built worker, under its fixed name.
  EXPECT_EQ(beside.value(),
            std::filesystem::path(ZORV_EXTRACT_WORKER_PATH).parent_path() / "zorv-extract");
  // Puts back the value found at the start, since other tests in this process read the same
  // variable. If there was none, it stays unset.
  if (restore) ::setenv("ZORV_EXTRACT_WORKER", restore->c_str(), 1);
}

}  // namespace
