// For tests: the extraction worker with extractors that misbehave as hostile files make real
// ones misbehave, beside the application's own: one never ends, one takes memory until it
// has 2 GiB, one crashes, one throws, one writes a frame of 4 GiB to the application, one
// finds every descriptor taken; and one that only logs a line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nollo/ingest/extraction_worker_main.hpp"
#include "nollo/ingest/worker_wire.hpp"
#include "platform/log/log.hpp"

namespace {

using nollo::Result;
using nollo::text_process::StatusSink;

nollo::ingest::ExtractorTable misbehaving() {
  return {
      {"text/x-test-hang",
       [](const std::string&, std::int64_t, const StatusSink&) -> Result<void> {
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
  };
}

}  // namespace

int main(int argc, char** argv) {
  return nollo::ingest::extraction_worker_main(argc, argv, misbehaving());
}
