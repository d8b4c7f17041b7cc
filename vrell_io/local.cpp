#include "vrell_io/local.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/log/log.hpp"

namespace vrell_io::local {

using vrell_core::Error;
using vrell_core::Result;

namespace {
constexpr std::uint64_t kUncheckedRead = 1 << 20;
}  // namespace

struct LocalObjectReader::File {
  explicit File(int fd) : fd(fd) {}
  ~File() { ::close(fd); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd;
};

std::string to_local_path(const client::Path& path) { return "/" + path.to_string(); }

Result<void> remove_dir_all(const client::Path& path) {
  if (path.is_root()) {
    return std::unexpected(
        Error::invalid_input("remove_dir_all refuses to remove the root of the file system"));
  }
  const std::filesystem::path local = to_local_path(path);
  std::error_code ec;
  // remove_all answers 0 without an error for a missing path; the missing case is told apart
  // first so that it reports NotFound.
  if (!std::filesystem::exists(std::filesystem::symlink_status(local, ec))) {
    if (!ec || ec == std::errc::no_such_file_or_directory) {
      return std::unexpected(Error::not_found(path.to_string()));
    }
    return std::unexpected(Error::from_error_code(ec));
  }
  std::filesystem::remove_all(local, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    return std::unexpected(Error::not_found(path.to_string()));
  }
  if (ec) return std::unexpected(Error::from_error_code(ec));
  return {};
}

Result<std::unique_ptr<LocalObjectReader>> LocalObjectReader::open(const client::Path& path,
                                                                   std::uint64_t block_size) {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "open", [&] {
    return std::vector<platform::log::Field>{{"path", path.debug()},
                                             {"block_size", std::to_string(block_size)}};
  });
  const std::string local = to_local_path(path);
  int fd = -1;
  do {
    fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(Error::not_found(path.to_string()));
    return std::unexpected(Error::from_os_error(err));
  }
  return std::unique_ptr<LocalObjectReader>(
      new LocalObjectReader(path, std::make_shared<File>(fd), block_size));
}

Result<std::uint64_t> LocalObjectReader::size() const {
  struct stat st {};
  if (::fstat(file_->fd, &st) != 0) return std::unexpected(Error::from_os_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::shared_ptr<arrow::Buffer>> LocalObjectReader::get_range(std::uint64_t start,
                                                                    std::uint64_t end) const {
  const platform::log::Span span(platform::log::Level::kDebug, kTarget, "get_range", [&] {
    return std::vector<platform::log::Field>{
        {"range", std::to_string(start) + ".." + std::to_string(end)}};
  });
  if (end <= start) {
    auto empty = arrow::AllocateBuffer(0);
    if (!empty.ok()) return std::unexpected(Error::io(empty.status().ToString()));
    return std::shared_ptr<arrow::Buffer>(std::move(*empty));
  }
  const std::uint64_t length = end - start;
  // A large range that the file cannot fill is refused before its buffer is allocated, so that
  // a damaged length read from a file cannot ask for an absurd allocation. Small ranges skip the
  // size query; a short file then shows as the end of file below.
  if (length > kUncheckedRead) {
    VRELL_ASSIGN_OR_RETURN(const std::uint64_t file_size, size());
    if (end > file_size) return std::unexpected(Error::io("failed to fill whole buffer"));
  }
  auto allocated = arrow::AllocateBuffer(static_cast<std::int64_t>(length));
  if (!allocated.ok()) return std::unexpected(Error::io(allocated.status().ToString()));
  std::shared_ptr<arrow::Buffer> buffer = std::move(*allocated);
  std::uint64_t filled = 0;
  while (filled < length) {
    const ssize_t n = ::pread(file_->fd, buffer->mutable_data() + filled, length - filled,
                              static_cast<off_t>(start + filled));
    if (n > 0) {
      filled += static_cast<std::uint64_t>(n);
    } else if (n == 0) {
      return std::unexpected(Error::io("failed to fill whole buffer"));
    } else if (errno != EINTR) {
      return std::unexpected(Error::from_os_error(errno));
    }
  }
  return buffer;
}

}  // namespace vrell_io::local
