#include "nollo/ingest/extraction_worker_main.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "nollo/ingest/extraction_limits.hpp"
#include "nollo/ingest/worker_frames.hpp"
#include "nollo/ingest/worker_wire.hpp"
#include "platform/log/log.hpp"

namespace nollo::ingest {
namespace {

// A file that leaves the worker this much larger than it started retires it: what its
// allocator keeps would count against the next file.
constexpr std::uint64_t kRetireGrowth = 256ull << 20;
constexpr std::uint64_t kTrimGrowth = 32ull << 20;

struct Arguments {
  std::filesystem::path resources;
  std::size_t threads = 1;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  bool resources = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--resources") {
      arguments.resources = argv[i + 1];
      resources = true;
    } else if (name == "--threads") {
      arguments.threads = std::max(1, std::atoi(argv[i + 1]));
    } else {
      return std::nullopt;
    }
  }
  if (!resources || argc % 2 == 0) return std::nullopt;
  return arguments;
}

// The worker's numbers from /proc, read through descriptors opened at its start: a file that
// used up the descriptors must still get its limit and its outcome.
class Proc {
 public:
  Proc()
      : statm_(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC)),
        status_(::open("/proc/self/status", O_RDONLY | O_CLOEXEC)) {}

  // The address space now (VmSize), in bytes.
  std::uint64_t address_space() const {
    const std::string text = read(statm_);
    return std::strtoull(text.c_str(), nullptr, 10) *
           static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }

  // The peak address space (VmPeak), in bytes.
  std::uint64_t peak_address_space() const {
    const std::string text = read(status_);
    const std::size_t at = text.find("VmPeak:");
    if (at == std::string::npos) return 0;
    return std::strtoull(text.c_str() + at + 7, nullptr, 10) * 1024;
  }

 private:
  static std::string read(int fd) {
    std::string text(4096, '\0');
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

  int statm_;
  int status_;
};

// Sets the soft address-space limit; `bytes` past the hard limit gets the hard limit.
void limit_address_space(std::optional<std::uint64_t> bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  limit.rlim_cur = bytes && (limit.rlim_max == RLIM_INFINITY || *bytes < limit.rlim_max)
                       ? static_cast<rlim_t>(*bytes)
                       : limit.rlim_max;
  (void)::setrlimit(RLIMIT_AS, &limit);
}

[[noreturn]] void out_of_memory() { ::_exit(wire::kExitMemoryLimit); }

// The worker's end of the socket: whole frames, one writer at a time.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}

  // A channel that cannot be written to means the application is gone.
  void send(const wire::ToParent& message) {
    auto frame = encode_frame(message);
    if (!frame) out_of_memory();  // chunks past the frame limit: the file asks too much
    std::lock_guard lock(mutex_);
    if (!send_all(fd_, *frame)) ::_exit(0);
  }

  // Sends one document's chunks, a slice at a time, each once the application has stored
  // the one before. A hash repeated in the document is sent once, as the catalogue would keep
  // it once. Returns the chunks kept, or the catalogue's refusal of a slice (the slices after
  // it are not sent).
  platform::sqlite::Result<std::size_t> store(const models::content::ContentDB& content) {
    const std::vector<const models::content::Content*> kept = unique_by_hash(content.contents);
    std::lock_guard lock(mutex_);
    std::size_t stored = 0;
    std::uint64_t part = 0;
    for (std::size_t start = 0; start < kept.size() || part == 0; ++part) {
      const std::size_t end = slice_end(kept, start);
      const wire::StoreView slice{content.source_type, content.source_id,
                                  std::span(kept).subspan(start, end - start), part,
                                  end == kept.size()};
      auto frame = encode_frame(slice);
      if (!frame) too_large_to_send(*kept[start]);
      if (!send_all(fd_, *frame)) ::_exit(0);
      frame->clear();
      frame->shrink_to_fit();
      auto reply = read_frame(fd_);
      if (!reply || !*reply) ::_exit(0);
      auto answer = decode_frame<wire::ToWorker>(**reply);
      if (!answer || !answer->body || !std::holds_alternative<wire::StoreReply>(*answer->body)) {
        ::_exit(2);
      }
      const auto& reply_body = std::get<wire::StoreReply>(*answer->body);
      if (reply_body.failed) {
        return std::unexpected(platform::sqlite::Error::database(reply_body.code, reply_body.error));
      }
      stored += reply_body.count;
      start = end;
    }
    return stored;
  }

  // The next file; none once the channel has closed.
  std::optional<wire::Job> next_job() {
    auto frame = read_frame(fd_);
    if (!frame || !*frame) return std::nullopt;
    auto message = decode_frame<wire::ToWorker>(**frame);
    if (!message || !message->body || !std::holds_alternative<wire::Job>(*message->body)) {
      return std::nullopt;
    }
    return std::get<wire::Job>(std::move(*message->body));
  }

 private:
  // The chunks of `kept`, in order, without a repeated hash.
  static std::vector<const models::content::Content*> unique_by_hash(
      const std::vector<models::content::Content>& contents) {
    std::unordered_set<std::string_view> seen;
    std::vector<const models::content::Content*> kept;
    kept.reserve(contents.size());
    for (const auto& chunk : contents) {
      if (seen.insert(chunk.hash).second) kept.push_back(&chunk);
    }
    return kept;
  }

  // The end of the slice that starts at `start`: at most kSliceBytes of chunk bytes, at least
  // one chunk.
  static std::size_t slice_end(const std::vector<const models::content::Content*>& kept,
                               std::size_t start) {
    std::uint64_t bytes = 0;
    std::size_t end = start;
    while (end < kept.size()) {
      const std::uint64_t next = bytes + chunk_bytes(*kept[end]);
      if (end > start && next > kSliceBytes) break;
      bytes = next;
      ++end;
    }
    return end;
  }

  // A chunk's bytes on their way: its texts, headings and metadata.
  static std::uint64_t chunk_bytes(const models::content::Content& chunk) {
    std::uint64_t bytes = chunk.title.size() + chunk.text.size() + chunk.file_name.size() +
                          chunk.hash.size() + 16;
    for (const auto& heading : chunk.header) bytes += heading.size() + 2;
    for (const auto& [key, value] : chunk.metadata) bytes += key.size() + value.size() + 4;
    return bytes;
  }

  // A single chunk that no frame can carry fails its file as such; the worker leaves after
  // saying so (the channel is held, and the extractor would go on with its document).
  [[noreturn]] void too_large_to_send(const models::content::Content& chunk) {
    wire::ToParent message;
    wire::Outcome outcome;
    outcome.messages = {fmt::format("a chunk of {} bytes is larger than a message to the "
                                    "application may be (1 GiB)",
                                    chunk_bytes(chunk))};
    outcome.retire = true;
    message.body = std::move(outcome);
    auto frame = encode_frame(message);
    if (frame) (void)send_all(fd_, *frame);
    ::_exit(0);
  }

  int fd_;
  std::mutex mutex_;
};

// Every event goes to the application, whose own filters decide.
class Forwarder : public platform::log::Subscriber {
 public:
  explicit Forwarder(Channel& channel) : channel_(channel) {}
  bool enabled(platform::log::Level, std::string_view) const override { return true; }
  void event(const platform::log::Event& event) override {
    wire::Log log;
    log.level = static_cast<std::uint32_t>(event.level);
    log.target = std::string(event.target);
    log.message = std::string(event.message);
    for (const auto& field : event.fields) log.fields.emplace_back(field.name, field.value);
    wire::ToParent message;
    message.body = std::move(log);
    channel_.send(message);
  }

 private:
  Channel& channel_;
};

// Ends the worker as soon as the application closes its end, even in the middle of a file
// that would otherwise run on with nobody waiting for it.
void* watch_channel(void*) {
  pollfd hangup{wire::kChannelFd, POLLRDHUP, 0};
  while (::poll(&hangup, 1, -1) < 0) {
  }
  ::_exit(0);
}

bool start_watchdog() {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 64 << 10);  // it only waits
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = ::pthread_create(&thread, &attributes, watch_channel, nullptr) == 0;
  ::pthread_attr_destroy(&attributes);
  return started;
}

std::vector<std::string> messages_of(const Error& error) {
  std::vector<std::string> messages;
  for (const Error* e = &error; e != nullptr; e = e->cause()) messages.push_back(e->message());
  return messages;
}

// The extractor's result; an exception escaping it is an error like in the application.
wire::Outcome run_extractor(const Extractor& extractor, const wire::Job& job,
                            const text_process::StatusSink& status) {
  wire::Outcome outcome;
  try {
    auto done = extractor(job.path, job.file_id, status);
    outcome.done = done.has_value();
    if (!done) outcome.messages = messages_of(done.error());
  } catch (const std::bad_alloc&) {
    outcome.memory = true;
  } catch (const std::exception& e) {
    outcome.messages = {"Extraction ended abnormally", e.what()};
  } catch (...) {
    outcome.messages = {"Extraction ended abnormally"};
  }
  return outcome;
}

wire::Outcome extract_one(const wire::Job& job, const ExtractorTable& extractors, Channel& channel,
                          const Proc& proc, std::uint64_t ready_size) {
  const auto extractor = extractors.find(job.mime_type);
  if (extractor == extractors.end()) {
    wire::Outcome outcome;
    outcome.messages = {"the worker has no extractor for " + job.mime_type};
    return outcome;
  }
  const text_process::StatusSink status = [&channel](std::int64_t id, std::string_view to_scan) {
    wire::ToParent message;
    message.body = wire::Status{id, std::string(to_scan)};
    channel.send(message);
  };
  const std::uint64_t before = proc.address_space();
  // Without a figure to build on there is no limit to set: the time limit still holds.
  if (before > 0) limit_address_space(before + job.memory_limit);
  wire::Outcome outcome = run_extractor(extractor->second, job, status);
  limit_address_space(std::nullopt);
  // What a large file left in the allocator goes back before the next file; a small one's
  // is not worth the walk over the heap.
  if (proc.address_space() > before + kTrimGrowth) ::malloc_trim(0);
  outcome.retire = proc.address_space() > ready_size + kRetireGrowth;
  outcome.peak_address_space = proc.peak_address_space();
  return outcome;
}

// The pool's threads exist before the first file, so their stacks are not that file's: each
// task waits (a few milliseconds at most) until every thread has one.
void start_pool(std::size_t threads) {
  if (threads < 2) return;
  std::atomic<std::size_t> arrived = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  tbb::parallel_for(
      std::size_t{0}, threads,
      [&](std::size_t) {
        ++arrived;
        while (arrived < threads && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
      },
      tbb::simple_partitioner());
}

}  // namespace

int extraction_worker_main(int argc, char** argv, const ExtraExtractors& extra) {
  const auto arguments = parse(argc, argv);
  struct stat channel_stat {};
  if (!arguments || ::fstat(wire::kChannelFd, &channel_stat) != 0 ||
      !S_ISSOCK(channel_stat.st_mode)) {
    std::fputs("usage: zorv-extract --resources <dir> [--threads <n>], its channel on fd 3\n",
               stderr);
    return 2;
  }
  ::mallopt(M_ARENA_MAX, 1);
  ::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(out_of_memory);
  const tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism,
                                        arguments->threads);
  Channel channel(wire::kChannelFd);
  platform::log::install(std::make_shared<Forwarder>(channel));
  if (!start_watchdog()) return 1;

  const SplitterSource splitter = shared_splitter_source(arguments->resources);
  const text_process::ContentSink sink = [&channel](const models::content::ContentDB& content) {
    return channel.store(content);
  };
  ExtractorTable extractors = extractors_over(sink, splitter);
  if (extra) {
    for (auto& [mime, extractor] : extra(sink)) extractors[mime] = std::move(extractor);
  }
  start_pool(arguments->threads);

  const Proc proc;
  const std::uint64_t ready_size = proc.address_space();
  wire::ToParent ready;
  ready.body = wire::Ready{ready_size};
  channel.send(ready);
  while (const auto job = channel.next_job()) {
    // Built before the first Markdown or DOCX file's limits are set, not inside them; a
    // failure is told to the file, whose extractor asks again.
    if (uses_splitter(job->mime_type)) (void)splitter();
    wire::ToParent outcome;
    outcome.body = extract_one(*job, extractors, channel, proc, ready_size);
    const bool retire = std::get<wire::Outcome>(*outcome.body).retire;
    channel.send(outcome);
    if (retire) return 0;
  }
  return 0;
}

}  // namespace nollo::ingest
