// Every extractor reads only regular files: a queued file replaced by a named pipe, a folder, a
// device or a socket fails at once with the kind it is, and nothing is stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"
#include "nollo/text_process/pdf.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nollo::testing::RecordingSink;
using nollo::testing::test_splitter;

using Extract = std::function<nollo::Result<void>(const std::string& path,
                                                  const nollo::text_process::ContentSink& sink)>;

struct ExtractorCase {
  const char* name;
  const char* file_name;
  Extract extract;
};

const ExtractorCase kExtractors[] = {
    {"Markdown", "notes.md",
     [](const std::string& path, const nollo::text_process::ContentSink& sink) {
       return nollo::text_process::markdown::process_markdown(path, 1, test_splitter(), sink);
     }},
    {"Docx", "letter.docx",
     [](const std::string& path, const nollo::text_process::ContentSink& sink) {
       return nollo::text_process::docx::process_docx(path, 1, test_splitter(), sink);
     }},
    {"Epub", "book.epub",
     [](const std::string& path, const nollo::text_process::ContentSink& sink) {
       return nollo::text_process::epub::process_epub(path, 1, sink,
                                                      [](std::int64_t, std::string_view) {});
     }},
    {"Pdf", "paper.pdf",
     [](const std::string& path, const nollo::text_process::ContentSink& sink) {
       return nollo::text_process::pdf::process_pdf(path, 1, sink,
                                                    [](std::int64_t, std::string_view) {});
     }},
};

// How a test puts something that is not a regular file at a path.
struct KindCase {
  const char* name;
  const char* reason;
  std::function<void(const fs::path&)> make;
};

void make_fifo(const fs::path& at) {
  ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << std::strerror(errno);
}

void make_socket(const fs::path& at) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(at.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, at.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

const KindCase kKinds[] = {
    {"NamedPipe", "not a regular file: a named pipe", make_fifo},
    {"Folder", "not a regular file: a folder",
     [](const fs::path& at) { fs::create_directory(at); }},
    // A device that hands out bytes without end, reached through a link.
    {"CharacterDevice", "not a regular file: a character device",
     [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
    {"Socket", "not a regular file: a socket", make_socket},
};

struct Case {
  const ExtractorCase* extractor;
  const KindCase* kind;
};

class ExtractorFileKinds : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractorFileKinds, FailAtOnceWithTheKind) {
  const auto& [extractor, kind] = GetParam();
  platform::testing::TempDir dir;
  const fs::path path = dir / extractor->file_name;
  ASSERT_NO_FATAL_FAILURE(kind->make(path));
  RecordingSink recorder;
  auto running = std::async(std::launch::async,
                            [&] { return extractor->extract(path.string(), recorder.sink()); });
  // A correct extractor returns at once; the wait only bounds how long a broken one can hold the
  // test: after it, a writer is opened so that an open stuck on the pipe returns.
  if (running.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    running.wait();
    FAIL() << "the extractor waited on " << kind->name;
  }
  const auto done = running.get();
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().to_string().find(kind->reason), std::string::npos)
      << done.error().to_string();
  EXPECT_TRUE(recorder.calls.empty());
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const auto& extractor : kExtractors) {
    for (const auto& kind : kKinds) cases.push_back({&extractor, &kind});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractorFileKinds, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                           return std::string(info.param.extractor->name) + info.param.kind->name;
                         });

}  // namespace
