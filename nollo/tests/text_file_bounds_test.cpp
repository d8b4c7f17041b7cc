// Markdown files and HTML pages are bounded by the bytes they hold: a file that is mostly NUL
// bytes (a sparse file of a few kilobytes on disk) is not text, a file larger than the limit is
// refused from its size before it is read, and the text counts against the document's budget.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nollo/ingest/html.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/markdown.hpp"
#include "nollo/text_process/text_budget.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tp = nollo::text_process;
using nollo::testing::test_splitter;

using TextExtract = std::function<nollo::Result<void>(
    const std::string& path, const tp::ContentSink& sink, std::uint64_t text_limit)>;

struct TextExtractor {
  const char* name;
  TextExtract extract;
};

const TextExtractor kTextExtractors[] = {
    {"Markdown",
     [](const std::string& path, const tp::ContentSink& sink, std::uint64_t limit) {
       return tp::markdown::process_markdown(path, 1, test_splitter(), sink, limit);
     }},
    {"Html",
     [](const std::string& path, const tp::ContentSink& sink, std::uint64_t limit) {
       return nollo::ingest::process_html(
           path, 1, sink, [](std::int64_t, std::string_view) {}, limit);
     }},
};

// Writes `head`, then leaves a hole (NUL bytes that take no room on disk) to `size` bytes.
void write_sparse(const fs::path& path, const std::string& head, std::uint64_t size) {
  nollo::testing::write_file(path, head);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

struct FileShape {
  const char* name;
  std::string head;
  std::uint64_t size;        // with a hole after the head; 0: the head alone
  std::uint64_t text_limit;  // the document's text budget
  const char* reason;        // empty when the file is extracted
};

const FileShape kFileShapes[] = {
    {"AllNulBytes", "", 255ull << 20, tp::kMaxTextBytes,
     "not text: 65536 of the 65536 bytes read are NUL bytes"},
    {"TextThenAHole", "Some words.\n" + std::string(8179, 'w') + "\n", 64ull << 20,
     tp::kMaxTextBytes, "not text: 122880 of the 131072 bytes read are NUL bytes"},
    {"ShortAndMostlyNul", std::string("ab\0\0\0", 5), 0, tp::kMaxTextBytes,
     "not text: 3 of the 5 bytes read are NUL bytes"},
    {"SomeNulBytesAreText", std::string("words\0more words", 16), 0, tp::kMaxTextBytes, ""},
    {"LargerThanTheLimitWhenOpened", "\xFF not even UTF-8", 8ull << 30, tp::kMaxTextBytes,
     "larger than the limit of 268435456 bytes"},
    {"TextPastTheBudget", std::string(8192, 'w'), 0, 4096,
     "the document's text is larger than the limit of 4096 bytes"},
};

struct FileCase {
  const TextExtractor* extractor;
  const FileShape* shape;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.extractor->name << c.shape->name; }

class TextFileBounds : public ::testing::TestWithParam<FileCase> {};

TEST_P(TextFileBounds, RefusedWithTheReasonOrExtracted) {
  const auto& [extractor, shape] = GetParam();
  platform::testing::TempDir dir;
  const fs::path path = dir / "f";
  if (shape->size > 0) {
    ASSERT_NO_FATAL_FAILURE(write_sparse(path, shape->head, shape->size));
  } else {
    nollo::testing::write_file(path, shape->head);
  }
  nollo::testing::RecordingSink recorder;
  auto done = extractor->extract(path.string(), recorder.sink(), shape->text_limit);
  if (std::string(shape->reason).empty()) {
    EXPECT_OK(done);
    EXPECT_EQ(recorder.calls.size(), 1u);
    return;
  }
  EXPECT_ERROR_CONTAINS(done, shape->reason);
  EXPECT_TRUE(recorder.calls.empty());
}

std::vector<FileCase> file_cases() {
  std::vector<FileCase> cases;
  for (const auto& extractor : kTextExtractors) {
    for (const auto& shape : kFileShapes) cases.push_back({&extractor, &shape});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFileBounds, ::testing::ValuesIn(file_cases()),
                         [](const auto& info) {
                           return std::string(info.param.extractor->name) + info.param.shape->name;
                         });

// Markdown counts the text it produces: the parser writes each NUL as three bytes.
TEST(MarkdownTextBudget, CountsTheTextProducedNotTheBytesRead) {
  const std::string text = std::string(2000, 'w') + std::string(1500, '\0') + "\n";
  EXPECT_OK(tp::markdown::extract_chunks(text, "f.md", test_splitter(), 7000));
  EXPECT_ERROR_CONTAINS(tp::markdown::extract_chunks(text, "f.md", test_splitter(), 5000),
                        "the document's text is larger than the limit of 5000 bytes");
}

}  // namespace
