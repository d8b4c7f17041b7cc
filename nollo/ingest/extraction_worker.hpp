#pragma once
// The application's side of one extraction worker: a process of the worker program
// (extraction_worker_main.hpp) started with posix_spawn, which never copies this process, and
// a socket to it. The worker extracts the files it is handed one at a time, under the limits
// of each (extraction_limits.hpp); this side stores the slices of chunks it sends as each
// arrives, applies the statuses it records, logs its events and ends it when it passes its time
// limit or the run stops. It trusts only what it asked for: a store or a status for another
// file than the one handed out, or slices out of order, end the worker as a damaged channel.
// Workers run in a session (and process group) of their own: a signal to this process's group
// does not reach them.
//
// Thread-safety: a worker is used by one thread at a time; different workers run at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/ingest/worker_frames.hpp"
#include "nollo/ingest/worker_wire.hpp"
#include "nollo/text_process/common.hpp"
#include "platform/process/process.hpp"

namespace nollo::ingest {

/// How to start a worker.
struct WorkerCommand {
  std::filesystem::path program;
  /// Arguments after the program's name.
  std::vector<std::string> args;
  /// How long a worker may take to say it is ready.
  std::chrono::milliseconds start_timeout{10'000};
};

/// One file for a worker.
struct WorkerJob {
  std::int64_t file_id = 0;
  std::string path;
  std::string mime_type;
  /// Address space the extraction may add to the worker's.
  std::uint64_t memory_limit = 0;
  /// Wall-clock time it may take, the application's storing aside (within the credit of
  /// extraction_limits.hpp).
  std::chrono::milliseconds time_limit{0};
};

/// How a worker's extraction ended.
enum class WorkerEnd {
  kDone,         // the extractor succeeded
  kFailed,       // the extractor returned an error (`messages`)
  kTimeLimit,    // past its time limit: killed
  kMemoryLimit,  // an allocation failed under its memory limit
  kSignal,       // a signal of a fault ended the worker (`signal`; counts_against_file)
  kOutside,      // another signal ended it (`signal`): no fault of the file's
  kExited,       // the worker ended (`status`) without an outcome
  kDamaged,      // it sent what is not a message of the protocol: killed
  kStopped,      // the run stopped: killed
  kLost,         // this side could not talk to it (`messages`): killed
};

struct WorkerRun {
  WorkerEnd end = WorkerEnd::kDone;
  /// kFailed: the extractor's error, outermost message first; kLost, kDamaged: why.
  std::vector<std::string> messages;
  int signal = 0;
  int status = 0;
  /// The worker's peak address space so far (0 when it did not report one).
  std::uint64_t peak_address_space = 0;
};

/// The run as the extractor's result: success for kDone, else an error whose message says
/// why: the extractor's own error (with its causes), "its extraction passed the time limit of
/// 42 s", "its extraction passed the memory limit of 1.0 GiB", "the extractor stopped with
/// signal 11", "the extractor ended with status 1", "the extractor sent a damaged message",
/// "its extraction was stopped", "the extractor could not be reached: <why>".
[[nodiscard]] Result<void> run_result(const WorkerRun& run, const WorkerJob& job);

/// True for the ends that are no fault of the file: the run stopped, a signal from outside,
/// or this side lost the worker. The file stays queued.
bool stays_queued(WorkerEnd end);

/// True for the ends that cut the file short without telling anything of it: the run stopped,
/// a signal from outside. The file is neither counted nor reported as failed.
bool put_off(WorkerEnd end);

class ExtractionWorker {
 public:
  /// Starts a worker and waits until it is ready, or the run stops.
  /// Errors: "the extractor could not be started: <why>" (the program cannot be started, it
  /// ended or did not say it is ready within the command's start timeout, descriptors ran out).
  [[nodiscard]] static Result<std::unique_ptr<ExtractionWorker>> start(const WorkerCommand& command,
                                                                       std::stop_token stop = {});

  /// Ends the worker: it leaves once its socket closes, or is killed after a second.
  ~ExtractionWorker();
  ExtractionWorker(const ExtractionWorker&) = delete;
  ExtractionWorker& operator=(const ExtractionWorker&) = delete;

  /// Hands the worker `job` and serves it until its outcome: each slice of a document's chunks
  /// goes to `sink` as it arrives (the time spent there is credited back to the job's limit,
  /// within the bounds of extraction_limits.hpp), each status the extractor records to
  /// `status`, each log event to this process's log. A worker past its limit, or still running
  /// when `stop` is requested, is killed and reaped before this returns.
  WorkerRun extract(const WorkerJob& job, const text_process::SliceSink& sink,
                    const text_process::StatusSink& status, std::stop_token stop = {});

  /// The worker may take another file: its last extraction ended with an outcome and it did
  /// not announce that it leaves.
  bool reusable() const { return reusable_; }

  /// Closes this side of the socket, upon which the worker leaves; the destructor reaps it.
  /// Closing several workers first lets them leave at once.
  void hang_up();

  /// The worker's address space when it said it was ready, in bytes.
  std::uint64_t start_address_space() const { return start_address_space_; }

  pid_t pid() const { return child_.pid(); }

 private:
  ExtractionWorker(platform::process::Child child, int channel);

  struct Serve;
  // Waits for the worker's greeting. Errors: why none came.
  [[nodiscard]] Result<void> await_ready(std::chrono::steady_clock::time_point deadline,
                                         const std::stop_token& stop);
  // The next message (always with a body), or why none came before `deadline`.
  Serve next_message(std::chrono::steady_clock::time_point deadline, const std::stop_token& stop);
  // Stores one slice and answers the worker waiting for it.
  [[nodiscard]] Result<void> reply_to_store(const text_process::SliceSink& sink,
                                            const wire::Store& store);
  void log_event(const wire::Log& event);
  WorkerRun finished(const wire::Outcome& outcome);
  // Reaps a worker whose socket closed and tells how it ended.
  WorkerRun ended_worker(WorkerRun run);
  // Gives the worker a moment to leave, then kills it; either way it is reaped.
  void reap_within_grace();
  WorkerRun kill(WorkerEnd end, std::vector<std::string> messages = {});

  platform::process::Child child_;
  int channel_ = -1;
  FrameAssembler frames_;
  std::vector<std::uint8_t> read_buffer_;
  bool reusable_ = false;
  bool ended_ = false;
  std::uint64_t start_address_space_ = 0;
};

}  // namespace nollo::ingest
