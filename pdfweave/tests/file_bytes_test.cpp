#include "pdfweave/file_bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "pdfweave/document.hpp"
#include "pdfweave/limits.hpp"
#include "pdfweave/testing/pdf_writer.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace pdfweave::file_bytes {
namespace {

namespace fs = std::filesystem;

void write_at(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string one_page_pdf() {
  testing::PdfWriter w;
  w.skip_to(10);  // 1 to 3 are the catalog, the page tree and the page
  std::uint32_t font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::uint32_t content = w.add_stream("", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  w.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
               testing::ref(content) + " /Resources << /Font << /F1 " + testing::ref(font) +
               " >> >> >>");
  w.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  return w.build(1);
}

struct NotRegularCase {
  const char* name;
  // Makes the path to load inside `dir`.
  fs::path (*make)(const fs::path& dir);
  const char* reason;
};

class NotARegularFile : public ::testing::TestWithParam<NotRegularCase> {};

// Each fails at once with what it is. A pipe without a writer would block an open that waits,
// and one with a writer a read that waits for its end; the check must come before either.
TEST_P(NotARegularFile, IsRefusedWithoutBlocking) {
  platform::testing::TempDir dir;
  fs::path path = GetParam().make(dir.path());
  auto loading = std::async(std::launch::async, [&] { return Document::load(path); });
  if (loading.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the load blocks";
    // Let a blocked open or read finish: a writer that comes and goes gives the end of data.
    int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  auto loaded = loading.get();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::IO);
  EXPECT_NE(loaded.error().to_string().find(GetParam().reason), std::string::npos)
      << loaded.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotARegularFile,
    ::testing::Values(NotRegularCase{"NamedPipe",
                                     [](const fs::path& dir) {
                                       fs::path fifo = dir / "queued.pdf";
                                       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                                       return fifo;
                                     },
                                     "not a regular file but a named pipe"},
                      NotRegularCase{"CharacterDevice",
                                     [](const fs::path&) { return fs::path("/dev/null"); },
                                     "not a regular file but a character device"},
                      NotRegularCase{"Folder", [](const fs::path& dir) { return dir; },
                                     "not a regular file but a folder"},
                      NotRegularCase{"Missing",
                                     [](const fs::path& dir) { return dir / "missing.pdf"; },
                                     "No such file"}),
    [](const auto& info) { return info.param.name; });

TEST(FileBytes, HolesReadAsZerosAndTheDataAroundThem) {
  platform::testing::TempDir dir;
  fs::path path = dir / "sparse.bin";
  constexpr std::uint64_t kHole = std::uint64_t{8} << 20;
  write_at(path, 0, "head");
  write_at(path, kHole, "tail");
  ASSERT_OK_AND_ASSIGN(FileBytes bytes, FileBytes::read(path));
  BytesView view = bytes.view();
  ASSERT_EQ(view.size(), kHole + 4);
  EXPECT_EQ(view.substr(0, 4), "head");
  EXPECT_EQ(view.substr(kHole), "tail");
  EXPECT_EQ(view.find_first_not_of('\0', 4), kHole);
}

TEST(FileBytes, ReadsADescriptorFromAnOffsetWithoutMovingIt) {
  platform::testing::TempDir dir;
  fs::path path = dir / "a.bin";
  write_at(path, 0, "0123456789");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_OK_AND_ASSIGN(FileBytes rest, FileBytes::read_descriptor(fd, 4));
  EXPECT_EQ(rest.view(), "456789");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  ASSERT_OK_AND_ASSIGN(FileBytes none, FileBytes::read_descriptor(fd, 10));
  EXPECT_TRUE(none.view().empty());
  ::close(fd);
}

TEST(FileBytes, RefusesAFileLargerThanTheLimitBeforeReadingIt) {
  platform::testing::TempDir dir;
  fs::path path = dir / "huge.pdf";
  write_at(path, 0, "%PDF-1.7\n");
  // A hole up to one byte past the limit: nothing is stored, so nothing is read either way.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(limits::kMaxFileBytes + 1)), 0);
  auto loaded = Document::load(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::IO);
  EXPECT_NE(loaded.error().to_string().find("more than the 4294967295 bytes"), std::string::npos)
      << loaded.error().to_string();
}

// A document followed by a large hole: its end marker is not among the last bytes, so the file
// is scanned for its objects, through the hole.
TEST(FileBytes, ADocumentFollowedByAHoleLoadsByScanning) {
  platform::testing::TempDir dir;
  fs::path path = dir / "padded.pdf";
  std::string pdf = one_page_pdf();
  write_at(path, 0, pdf);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(pdf.size() + (std::uint64_t{16} << 20))),
            0);
  ASSERT_OK_AND_ASSIGN(Document doc, Document::load(path));
  EXPECT_EQ(doc.get_pages().size(), 1u);
  EXPECT_EQ(doc.extract_text(std::vector<std::uint32_t>{1}).value(), "Hello\n");
}

}  // namespace
}  // namespace pdfweave::file_bytes
