#include "nollo/ingest/html.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "nollo/models/files.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/lenient_xml.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"
#include "platform/tokenizers/cl100k.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::ingest";

Error unreadable(std::string_view reason) {
  return Error(fmt::format("Could not read the page: {}", reason));
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// An open regular file, closed with the object. Opened without blocking, so a named pipe put in
// the file's place cannot hold the extraction up; only a regular file is read.
class PageFile {
 public:
  static Result<PageFile> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(unreadable(errno_text(errno)));
    PageFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(unreadable(errno_text(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(unreadable("not a regular file"));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxHtmlBytes) {
      return std::unexpected(
          unreadable(fmt::format("larger than the limit of {} bytes", kMaxHtmlBytes)));
    }
    return file;
  }
  PageFile(PageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PageFile& operator=(PageFile&&) = delete;
  ~PageFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The reader's source; the page may not grow past the limit while it is read.
  text_process::ByteSource source() {
    return [this](char* buffer, std::size_t capacity) -> Result<std::size_t> {
      for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(unreadable(errno_text(errno)));
        total_ += static_cast<std::uint64_t>(n);
        if (total_ > kMaxHtmlBytes) {
          return std::unexpected(
              unreadable(fmt::format("larger than the limit of {} bytes", kMaxHtmlBytes)));
        }
        return static_cast<std::size_t>(n);
      }
    };
  }

 private:
  explicit PageFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t total_ = 0;
};

}  // namespace

Result<void> process_html(const std::string& path, std::int64_t file_id,
                          const text_process::ContentSink& sink,
                          const text_process::StatusSink& status) {
  ZORV_ASSIGN_OR_RETURN(PageFile page, PageFile::open(path));
  ZORV_ASSIGN_OR_RETURN(auto encoder, platform::tokenizers::Cl100k::load());
  text_process::lenient_xml::Reader reader(page.source(), {.keep_cdata = false});
  text_process::epub::DocumentResult result = text_process::epub::process_document(reader, encoder);
  if (reader.source_error()) return std::unexpected(*reader.source_error());
  if (result.chunks.empty() && result.undecodable_texts > 0) {
    // Trying again would give the same: the file is marked instead of retried.
    status(file_id, models::files::kContentWriteFailed);
    return std::unexpected(
        Error(fmt::format("{} texts could not be decoded", result.undecodable_texts))
            .context("No text could be decoded"));
  }
  if (result.undecodable_texts > 0) {
    ZORV_WARN(kTarget, "{}: {} texts could not be decoded and were left out", path,
              result.undecodable_texts);
  }
  auto stored = sink(text_process::make_content_db(file_id, std::move(result.chunks)));
  if (!stored) return std::unexpected(Error(stored.error().message()));
  return {};
}

}  // namespace nollo::ingest
