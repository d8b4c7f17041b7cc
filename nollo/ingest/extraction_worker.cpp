/*
 * Runs an extractor in a child process joined to this one by a socket pair, and hands it one file
 * at a time. A worker is spawned and must greet before it gets a job; extract then serves its
 * stores, statuses and log events in one loop until an outcome, a limit, a stop or the worker's
 * end. How it ended becomes a WorkerRun, which run_result turns into a result or an error. Two
 * flags tie the steps together: reusable_ says whether another file may be handed over, and ended_
 * that the child has been reaped.
 */
#include "nollo/ingest/extraction_worker.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "nollo/ingest/extraction_limits.hpp"
#include "nollo/ingest/worker_wire.hpp"
#include "nollo/models/content.hpp"
#include "nollo/models/files.hpp"
#include "platform/log/log.hpp"

namespace nollo::ingest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a wait looks at the stop token.
constexpr auto kSlice = 50ms;
// How long a worker whose socket closed may take to leave before it is killed.
constexpr auto kLeaveGrace = 1s;
// How long a reply to a worker waiting for it may take to go out.
constexpr auto kReplyTimeout = 10s;
// The most one read takes in; a larger frame is gathered over several. A full 8 MiB slice needs at
// least 32 reads.
constexpr std::size_t kReadBytes = 256 << 10;

std::string system_text(int error) { return std::strerror(error); }

Error start_error(Error why) {
  return std::move(why).context("the extractor could not be started");
}

}  // namespace

// One wait for the worker's next message.
struct ExtractionWorker::Serve {
  // kEnded says only that the socket closed; ended_worker finds out how the process went. kDamaged
  // means bytes that make no valid message, kLost a poll or read that failed on this side.
  enum class Kind { kMessage, kTimedOut, kStopped, kEnded, kDamaged, kLost };
  Kind kind = Kind::kMessage;
  wire::ToParent message;
  // The message's size on the wire.
  std::size_t bytes = 0;
  // Filled for kDamaged and kLost; the other kinds explain themselves.
  std::string why;

  static Serve of(Kind kind, std::string why = {}) {
    Serve serve;
    serve.kind = kind;
    serve.why = std::move(why);
    return serve;
  }
};

Result<void> run_result(const WorkerRun& run, const WorkerJob& job) {
  switch (run.end) {
    case WorkerEnd::kDone:
      return {};
    case WorkerEnd::kFailed: {
      if (run.messages.empty()) return std::unexpected(Error("the extraction failed"));
      // Messages run from the outermost to the root cause, so the error is built from the back.
      // With {"a", "b", "c"} it starts as "c", then gains the context "b" and last "a". A single
      // message skips the loop.
      Error error(run.messages.back());
      for (std::size_t i = run.messages.size() - 1; i-- > 0;) {
        error = std::move(error).context(run.messages[i]);
      }
      return std::unexpected(std::move(error));
    }
    case WorkerEnd::kTimeLimit:
      return std::unexpected(
          Error("its extraction passed the time limit of " + format_time_limit(job.time_limit)));
    case WorkerEnd::kMemoryLimit:
      return std::unexpected(Error("its extraction passed the memory limit of " +
                                   format_memory_limit(job.memory_limit)));
    case WorkerEnd::kSignal:
      return std::unexpected(
          Error(fmt::format("the extractor stopped with signal {}", run.signal)));
    case WorkerEnd::kOutside:
      return std::unexpected(
          Error(fmt::format("the extractor was ended by signal {} from outside", run.signal)));
    case WorkerEnd::kExited:
      return std::unexpected(Error(fmt::format("the extractor ended with status {}", run.status)));
    case WorkerEnd::kDamaged:
      return std::unexpected(Error(run.messages.empty() ? "" : run.messages.front())
                                 .context("the extractor sent a damaged message"));
    case WorkerEnd::kStopped:
      return std::unexpected(Error("its extraction was stopped"));
    case WorkerEnd::kLost:
      return std::unexpected(Error(run.messages.empty() ? "" : run.messages.front())
                                 .context("the extractor could not be reached"));
  }
  return std::unexpected(Error("the extraction failed"));
}

// Differs from put_off in kLost alone: a lost worker leaves its file queued, but the file does not
// count as put off.
bool stays_queued(WorkerEnd end) { return put_off(end) || end == WorkerEnd::kLost; }

bool put_off(WorkerEnd end) { return end == WorkerEnd::kStopped || end == WorkerEnd::kOutside; }

ExtractionWorker::ExtractionWorker(platform::process::Child child, int channel)
    : child_(std::move(child)), channel_(channel) {}

Result<std::unique_ptr<ExtractionWorker>> ExtractionWorker::start(const WorkerCommand& command,
                                                                  std::stop_token stop) {
  int fds[2];
  // Close-on-exec on both ends keeps them out of other programs this process starts; the worker
  // gets its end through pass_fds alone.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected(start_error(Error(system_text(errno)).context("no channel")));
  }
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  // A terminal's or a session's signal to this process's group is not the file's doing.
  options.new_session = true;
  options.pass_fds = {{fds[1], wire::kChannelFd}};
  // This process's copy of the worker's end is closed straight after the spawn, whether or not it
  // succeeded. While a copy stayed open here, the worker's death would not show as end of file on
  // fds[0].
  auto child = platform::process::spawn(command.program, command.args, options);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return std::unexpected(start_error(Error(child.error().message)));
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // From here the object owns both the child and fds[0], so a failed greeting needs no cleanup of
  // its own: returning destroys the worker, which closes the socket and reaps a child not reaped
  // yet.
  std::unique_ptr<ExtractionWorker> worker(new ExtractionWorker(std::move(*child), fds[0]));
  if (auto ready = worker->await_ready(Clock::now() + command.start_timeout, stop); !ready) {
    return std::unexpected(start_error(std::move(ready).error()));
  }
  return worker;
}

Result<void> ExtractionWorker::await_ready(Clock::time_point deadline,
                                           const std::stop_token& stop) {
  Serve ready = next_message(deadline, stop);
  // What it logs while it sets itself up is logged here.
  while (ready.kind == Serve::Kind::kMessage &&
         std::holds_alternative<wire::Log>(*ready.message.body)) {
    log_event(std::get<wire::Log>(*ready.message.body));
    ready = next_message(deadline, stop);
  }
  switch (ready.kind) {
    case Serve::Kind::kMessage:
      if (const auto* greeting = std::get_if<wire::Ready>(&*ready.message.body)) {
        start_address_space_ = greeting->address_space;
        // The greeting is what first makes the worker fit for a job; until then extract refuses
        // it.
        reusable_ = true;
        return {};
      }
      (void)kill(WorkerEnd::kDamaged);
      return std::unexpected(Error("it sent no greeting"));
    case Serve::Kind::kEnded: {
      const WorkerRun ended = ended_worker({});
      return std::unexpected(Error(ended.signal != 0
                                       ? fmt::format("it stopped with signal {}", ended.signal)
                                       : fmt::format("it ended with status {}", ended.status)));
    }
    case Serve::Kind::kTimedOut:
      (void)kill(WorkerEnd::kLost);
      return std::unexpected(Error("it did not say it was ready in time"));
    case Serve::Kind::kStopped:
      (void)kill(WorkerEnd::kStopped);
      return std::unexpected(Error("the run stopped"));
    // The caller learns the reason from `why`; the run that kill returns below is dropped, so the
    // end given to it does not show.
    case Serve::Kind::kDamaged:
    case Serve::Kind::kLost:
      break;
  }
  (void)kill(WorkerEnd::kLost);
  return std::unexpected(Error(ready.why));
}

void ExtractionWorker::hang_up() {
  reusable_ = false;
  // The exchange leaves -1 behind, so a second call closes nothing, least of all a descriptor
  // number that has since been given to another file.
  if (channel_ >= 0) ::close(std::exchange(channel_, -1));
}

ExtractionWorker::~ExtractionWorker() {
  hang_up();
  // The worker leaves when its socket closes; one that does not is killed.
  if (!ended_) reap_within_grace();
}

void ExtractionWorker::reap_within_grace() {
  auto left = child_.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kLeaveGrace));
  // A wait that failed is treated like one that ran out. SIGKILL cannot be caught or ignored, so
  // the wait after it is for a process that is bound to end.
  if (!left || !*left) {
    child_.signal(SIGKILL);
    (void)child_.wait();
  }
}

ExtractionWorker::Serve ExtractionWorker::next_message(Clock::time_point deadline,
                                                       const std::stop_token& stop) {
  while (true) {
    // Frames already received are served before the stop and the deadline are looked at, so an
    // outcome that has been read still counts when the limit passes meanwhile. An empty result
    // means that no whole frame is there yet.
    auto frame = frames_.next();
    if (!frame) return Serve::of(Serve::Kind::kDamaged, frame.error().to_string());
    if (*frame) {
      auto message = decode_frame<wire::ToParent>(**frame);
      if (!message || !message->body) {
        return Serve::of(Serve::Kind::kDamaged,
                         message ? "a message without a body" : message.error().to_string());
      }
      Serve serve;
      serve.message = std::move(*message);
      serve.bytes = (*frame)->size();
      return serve;
    }
    if (stop.stop_requested()) return Serve::of(Serve::Kind::kStopped);
    const auto now = Clock::now();
    if (now >= deadline) return Serve::of(Serve::Kind::kTimedOut);
    // Waiting in slices of 50 ms bounds how late a stop is noticed. The time is rounded up to
    // whole milliseconds: 0.3 ms left polls for 1 ms, where rounding down would poll for 0 and
    // spin until the deadline.
    const auto wait = std::min<Clock::duration>(deadline - now, kSlice);
    pollfd ready{channel_, POLLIN, 0};
    const int polled = ::poll(
        &ready, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (polled < 0 && errno != EINTR) return Serve::of(Serve::Kind::kLost, system_text(errno));
    // Nothing came, or a signal interrupted the wait: go round to check the stop and the deadline
    // again. A closed socket makes poll return a positive count too, and the read below then
    // reports it.
    if (polled <= 0) continue;
    // Allocated at the first read and kept for the later ones.
    if (read_buffer_.empty()) read_buffer_.resize(kReadBytes);
    const ssize_t n = ::read(channel_, read_buffer_.data(), read_buffer_.size());
    if (n > 0) {
      frames_.append({read_buffer_.data(), static_cast<std::size_t>(n)});
    } else if (n == 0 || errno == ECONNRESET) {
      // Reaping tells a crash (a frame cut short) from a worker that left; one that died with
      // a reply unread resets the socket.
      return Serve::of(Serve::Kind::kEnded);
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      // The errors left out here are passing ones: the socket is non-blocking, so a read with
      // nothing to take fails with EAGAIN and the loop polls again.
      return Serve::of(Serve::Kind::kLost, system_text(errno));
    }
  }
}

WorkerRun ExtractionWorker::ended_worker(WorkerRun run) {
  reusable_ = false;
  ended_ = true;
  // One that closed its socket but runs on cannot be told from one stuck in a loop.
  reap_within_grace();
  // The child has been reaped by now, so this fetches its status without a further wait; -1 stands
  // for a status that could not be had.
  const auto status = child_.wait();
  run.status = status ? *status : -1;
  run.signal = child_.end_signal();
  // The signal is looked at before the exit status. SIGSEGV gives kSignal and counts against the
  // file; SIGTERM gives kOutside and leaves it queued.
  if (run.signal != 0) {
    run.end = counts_against_file(run.signal) ? WorkerEnd::kSignal : WorkerEnd::kOutside;
  } else if (run.status == wire::kExitMemoryLimit) {
    run.end = WorkerEnd::kMemoryLimit;
  } else {
    run.end = WorkerEnd::kExited;
  }
  return run;
}

WorkerRun ExtractionWorker::kill(WorkerEnd end, std::vector<std::string> messages) {
  reusable_ = false;
  // A reaped child is not signalled again, as its process id may belong to another process by
  // then. The socket stays open until the destructor closes it.
  if (!ended_) {
    child_.signal(SIGKILL);
    (void)child_.wait();
    ended_ = true;
  }
  WorkerRun run;
  run.end = end;
  run.messages = std::move(messages);
  return run;
}

namespace {

// The storing time credited back to a job's deadline: what the stores took, within
// kStoreCreditPerMiB of what they carried and the job's time limit in all.
class StoreCredit {
 public:
  explicit StoreCredit(std::chrono::milliseconds limit) : limit_(limit) {}

  // The allowance builds up over the whole job, so what a quick store leaves unused serves a later
  // slow one. With a 30 s limit, 8 MiB stored in 0.5 s earns 2 s and credits 0.5 s; another 8 MiB
  // taking 5 s raises the earnings to 4 s and credits the remaining 3.5 s.
  Clock::duration credit(Clock::duration took, std::size_t bytes) {
    bytes_ += bytes;
    const auto earned = std::min<Clock::duration>(
        limit_, std::chrono::duration_cast<Clock::duration>(
                    kStoreCreditPerMiB * (static_cast<double>(bytes_) / (1 << 20))));
    // clamp needs its upper bound to be no less than zero; `took` meets that because it is
    // measured on a steady clock.
    const auto credit = std::clamp<Clock::duration>(earned - given_, Clock::duration::zero(), took);
    given_ += credit;
    return credit;
  }

 private:
  Clock::duration limit_;
  Clock::duration given_{};
  std::uint64_t bytes_ = 0;
};

}  // namespace

WorkerRun ExtractionWorker::extract(const WorkerJob& job, const text_process::SliceSink& sink,
                                    const text_process::StatusSink& status, std::stop_token stop) {
  if (!reusable_) return kill(WorkerEnd::kLost, {"the worker cannot take another file"});
  // Cleared for the whole job, so that every early return leaves the worker unusable; only
  // finished can set it again.
  reusable_ = false;
  wire::ToWorker handed;
  handed.body = wire::Job{job.file_id, job.path, job.mime_type, job.memory_limit};
  auto frame = encode_frame(handed);
  if (!frame) return kill(WorkerEnd::kLost, {frame.error().to_string()});
  // A worker that ended while it waited for a file is no fault of this file.
  if (auto sent = send_all(channel_, *frame, Clock::now() + kReplyTimeout); !sent) {
    return kill(WorkerEnd::kLost, {sent.error().to_string()});
  }
  // Counted from after the job has been sent, so a slow hand-over does not use up the file's time.
  auto deadline = Clock::now() + job.time_limit;
  StoreCredit credit(job.time_limit);
  std::uint64_t next_part = 0;  // of the document being stored
  const auto other_file = [&](std::string_view what, std::int64_t id) {
    return kill(WorkerEnd::kDamaged,
                {fmt::format("{} for file ID {}, not the file handed out ({})", what, id,
                             job.file_id)});
  };
  while (true) {
    Serve serve = next_message(deadline, stop);
    switch (serve.kind) {
      case Serve::Kind::kMessage:
        break;
      case Serve::Kind::kTimedOut:
        return kill(WorkerEnd::kTimeLimit);
      case Serve::Kind::kStopped:
        return kill(WorkerEnd::kStopped);
      case Serve::Kind::kEnded:
        return ended_worker({});
      case Serve::Kind::kDamaged:
        return kill(WorkerEnd::kDamaged, {serve.why});
      case Serve::Kind::kLost:
        return kill(WorkerEnd::kLost, {serve.why});
    }
    auto& body = *serve.message.body;
    if (auto* store = std::get_if<wire::Store>(&body)) {
      // The ids come from the worker, so they are checked before anything reaches the sink: a
      // mismatch would store chunks under another file.
      if (store->content.source_id != job.file_id ||
          store->content.source_type != models::content::kSourceTypeFiles) {
        return other_file("a store", store->content.source_id);
      }
      // Slices of a document must arrive in order without gaps, numbered from 0.
      if (store->part != next_part) {
        return kill(WorkerEnd::kDamaged, {fmt::format("slice {} of a document where slice {} "
                                                      "was due",
                                                      store->part, next_part)});
      }
      // Zero means that no document is open. Slices 0, 1 and 2, the last, move this to 1, 2 and
      // back to 0, after which the same file may send another document.
      next_part = store->last ? 0 : next_part + 1;
      // The time taken covers both the sink and the sending of the reply, as the worker waits for
      // both.
      const auto started = Clock::now();
      if (auto replied = reply_to_store(sink, *store); !replied) {
        // A worker that died while its slice was stored ended as it did, not as lost.
        auto gone = child_.wait_for(std::chrono::milliseconds(200));
        if (gone && *gone) return ended_worker({});
        return kill(WorkerEnd::kLost, {replied.error().to_string()});
      }
      // The storing is this side's time, not the file's, within bounds.
      deadline += credit.credit(Clock::now() - started, serve.bytes);
    } else if (auto* recorded = std::get_if<wire::Status>(&body)) {
      if (recorded->file_id != job.file_id) return other_file("a status", recorded->file_id);
      if (status) status(recorded->file_id, recorded->status);
    } else if (auto* event = std::get_if<wire::Log>(&body)) {
      log_event(*event);
    } else if (auto* outcome = std::get_if<wire::Outcome>(&body)) {
      // Only success requires the document to be complete; an extraction may fail between two
      // slices.
      if (outcome->done && next_part != 0) {
        return kill(WorkerEnd::kDamaged, {"an outcome before a document's last slice"});
      }
      return finished(*outcome);
    } else {
      return kill(WorkerEnd::kDamaged, {"a second greeting"});
    }
  }
}

Result<void> ExtractionWorker::reply_to_store(const text_process::SliceSink& sink,
                                              const wire::Store& store) {
  wire::StoreReply reply;
  // A sink that refuses the slice is no error of this function: the refusal goes to the worker in
  // the reply, and the job goes on. Only a reply that cannot be encoded or sent fails here. A
  // document of one slice is both first and last.
  auto stored = sink(store.content, {store.part == 0, store.last});
  if (stored) {
    reply.count = *stored;
  } else {
    reply.failed = true;
    reply.code = stored.error().sqlite_code();
    reply.error = stored.error().message();
  }
  wire::ToWorker answer;
  answer.body = std::move(reply);
  auto frame = encode_frame(answer);
  if (!frame) return std::unexpected(std::move(frame).error());
  return send_all(channel_, *frame, Clock::now() + kReplyTimeout);
}

void ExtractionWorker::log_event(const wire::Log& event) {
  // The level arrives as a bare number; one above kError is logged as kError, so the cast cannot
  // go past it.
  const auto level = static_cast<platform::log::Level>(std::min<std::uint32_t>(
      event.level, static_cast<std::uint32_t>(platform::log::Level::kError)));
  // Checked before the fields are copied, so an event nobody logs costs little.
  if (!platform::log::enabled(level, event.target)) return;
  std::vector<platform::log::Field> fields;
  for (const auto& [name, value] : event.fields) fields.push_back({name, value});
  platform::log::emit(level, event.target, event.message, fields);
}

WorkerRun ExtractionWorker::finished(const wire::Outcome& outcome) {
  WorkerRun run;
  // The memory flag outranks the others: an outcome with both `memory` and `done` set is reported
  // as kMemoryLimit.
  run.end = outcome.memory ? WorkerEnd::kMemoryLimit
                           : (outcome.done ? WorkerEnd::kDone : WorkerEnd::kFailed);
  run.messages = outcome.messages;
  run.peak_address_space = outcome.peak_address_space;
  // An ordinary failure keeps the worker for the next file; one that asks to retire or ran into
  // its memory limit takes no more.
  reusable_ = !outcome.retire && !outcome.memory;
  return run;
}

}  // namespace nollo::ingest
