// For tests: the extraction worker with extractors that misbehave as hostile files make real
// ones misbehave, beside the application's own: one never ends, one takes memory until it
// has 2 GiB, one crashes, one throws, one writes a frame of 4 GiB to the application, one
// finds every descriptor taken, one stores for another file and one records a status for
// another, one stores a chunk every 20 ms without end, one hangs on a file the first time only,
// one stores a document of 20 MiB of chunks; and one that only logs a line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nollo/ingest/extraction_worker_main.hpp"
#include "nollo/ingest/worker_wire.hpp"
#include "nollo/text_process/common.hpp"
#include "platform/log/log.hpp"

namespace {

using nollo::Result;
using nollo::models::content::Content;
using nollo::text_process::ContentSink;
using nollo::text_process::StatusSink;

Content chunk(std::int64_t number, std::string text) {
  Content content;
  content.title = "Test";
  content.header = {"Part"};
  content.hash = "hash-" + std::to_string(number);
  content.text = std::move(text);
  content.chunk_number = number;
  return content;
}

Result<void> stored(const ContentSink& sink, std::int64_t id, std::vector<Content> chunks) {
  auto done = sink(nollo::text_process::make_content_db(id, std::move(chunks)));
  if (!done) return std::unexpected(nollo::Error(done.error().message()));
  return {};
}

nollo::ingest::ExtractorTable misbehaving(const ContentSink& sink) {
  return {
      {"text/x-test-hang",
       [](const std::string&, std::int64_t, const StatusSink&) -> Result<void> {
         // A fault's signal sent from outside ends it as it would a plain build's worker, not
         // through a sanitizer's handler, which makes it an exit.
         ::signal(SIGBUS, SIG_DFL);
         ::signal(SIGSEGV, SIG_DFL);
         while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
       }},
      {"text/x-test-hog",
       [](const std::string&, std::int64_t, const StatusSink&) -> Result<void> {
         std::vector<std::unique_ptr<char[]>> held;
         for (int i = 0; i < 128; ++i) {
           held.emplace_back(new char[16 << 20]);
           std::memset(held.back().get(), 1, 16 << 20);  // resident, as a real parser's
         }
         return {};
       }},
      {"text/x-test-crash",
       [](const std::string&, std::int64_t, const StatusSink&) -> Result<void> {
         ::signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would make the crash an exit
         ::raise(SIGSEGV);
         return {};
       }},
      {"text/x-test-throw",
       [](const std::string&, std::int64_t, const StatusSink&) -> Result<void> {
         throw std::runtime_error("parser bug");
       }},
      {"text/x-test-garbage",
       [](const std::string&, std::int64_t, const StatusSink&) -> Result<void> {
         const unsigned char huge[4] = {0xff, 0xff, 0xff, 0xff};
         (void)::write(nollo::ingest::wire::kChannelFd, huge, sizeof huge);
         while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
       }},
      // Reads the file as the Markdown extractor does, with every descriptor taken.
      {"text/x-test-descriptors",
       [](const std::string& path, std::int64_t, const StatusSink&) -> Result<void> {
         std::vector<int> taken;
         for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
         const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
         const int error = errno;
         for (int held : taken) ::close(held);
         if (fd >= 0) {
           ::close(fd);
           return {};
         }
         return std::unexpected(
             nollo::Error(std::strerror(error)).context("Could not read markdown file"));
       }},
      {"text/x-test-log",
       [](const std::string& path, std::int64_t, const StatusSink&) -> Result<void> {
         ZORV_WARN("nollo::test_worker", "a line from the worker about {}", path);
         return {};
       }},
      {"text/x-test-other-file",
       [sink](const std::string&, std::int64_t id, const StatusSink&) -> Result<void> {
         return stored(sink, id + 1, {chunk(0, "not this file's")});
       }},
      {"text/x-test-other-status",
       [](const std::string&, std::int64_t id, const StatusSink& status) -> Result<void> {
         status(id + 1, "ContentWriteFailed");
         return {};
       }},
      // Each store is time the application credits back, were it not bounded.
      {"text/x-test-store-loop",
       [sink](const std::string&, std::int64_t id, const StatusSink&) -> Result<void> {
         for (std::int64_t n = 0;; ++n) {
           if (auto done = stored(sink, id, {chunk(n, "chunk " + std::to_string(n))}); !done) {
             return done;
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
       }},
      // Hangs the first time it meets a file, stores a chunk of it the next.
      {"text/x-test-once",
       [sink](const std::string& path, std::int64_t id, const StatusSink&) -> Result<void> {
         const std::string seen = path + ".seen";
         if (::access(seen.c_str(), F_OK) != 0) {
           if (const int fd = ::open(seen.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) {
             ::close(fd);
           }
           while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
         }
         return stored(sink, id, {chunk(0, "met twice")});
       }},
      // 20 MiB of distinct chunks of 2 KiB, the file's first byte in each (so that a changed
      // file gives changed chunks), and one repeated chunk.
      {"text/x-test-large",
       [sink](const std::string& path, std::int64_t id, const StatusSink&) -> Result<void> {
         char mark = '-';
         if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
           if (::read(fd, &mark, 1) != 1) mark = '-';
           ::close(fd);
         }
         std::vector<Content> chunks;
         for (std::int64_t n = 0; n < 10'240; ++n) {
           chunks.push_back(chunk(n, std::string(1, mark) + std::to_string(n) +
                                         std::string(2048, 'a' + static_cast<char>(n % 26))));
         }
         chunks.push_back(chunks.front());
         return stored(sink, id, std::move(chunks));
       }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  return nollo::ingest::extraction_worker_main(argc, argv, misbehaving);
}
