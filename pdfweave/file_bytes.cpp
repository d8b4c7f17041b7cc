#include "pdfweave/file_bytes.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "pdfweave/limits.hpp"

namespace pdfweave::file_bytes {
namespace {

using error::IoError;

std::unexpected<Error> os_error(int code) {
  return std::unexpected(Error::io(IoError::from_errno(code != 0 ? code : EIO)));
}

std::string_view what_it_is(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

// Reads the file's bytes [from, to) into `out`, which holds the file from `base` on.
Result<void> read_range(int fd, char* out, std::uint64_t base, std::uint64_t from,
                        std::uint64_t to) {
  constexpr std::uint64_t kMaxRead = std::uint64_t{1} << 30;
  while (from < to) {
    ssize_t n =
        ::pread(fd, out + (from - base), std::min(to - from, kMaxRead), static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return std::unexpected(Error::io(IoError::unexpected_eof()));
    from += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Reads the data of [base, end) and skips its holes, which `out` already holds as zeros. A file
// system that cannot tell data from holes has all of it read.
Result<void> read_extents(int fd, char* out, std::uint64_t base, std::uint64_t end) {
  std::uint64_t at = base;
  while (at < end) {
    off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) return {};  // a hole up to the end
    if (data < 0) return read_range(fd, out, base, at, end);
    auto data_start = static_cast<std::uint64_t>(data);
    if (data_start >= end) return {};
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    std::uint64_t data_end = hole < 0 ? end : std::min(static_cast<std::uint64_t>(hole), end);
    if (data_end <= data_start) data_end = end;
    if (auto r = read_range(fd, out, base, data_start, data_end); !r) return r;
    at = data_end;
  }
  return {};
}

Result<void> read_data(int fd, char* out, std::uint64_t base, std::uint64_t end) {
  // Finding data and holes moves the descriptor's offset, which is the caller's.
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  auto read = read_extents(fd, out, base, end);
  if (offset >= 0) ::lseek(fd, offset, SEEK_SET);
  return read;
}

}  // namespace

Result<FileBytes> FileBytes::read(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return os_error(errno);
  auto bytes = read_descriptor(fd, 0);
  ::close(fd);
  return bytes;
}

Result<FileBytes> FileBytes::read_descriptor(int fd, std::uint64_t offset) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(Error::io(
        IoError::invalid_data(fmt::format("not a regular file but {}", what_it_is(info.st_mode)))));
  }
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limits::kMaxFileBytes) {
    return std::unexpected(Error::io(IoError::invalid_data(
        fmt::format("the file holds {} bytes, more than the {} bytes a PDF file may hold here",
                    size, limits::kMaxFileBytes))));
  }
  if (offset >= size) return FileBytes();
  const auto length = static_cast<std::size_t>(size - offset);
  // Fresh anonymous pages read as zeros without being backed by memory: holes cost nothing.
  void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return os_error(errno);
  FileBytes bytes(static_cast<char*>(memory), length);
  if (auto r = read_data(fd, bytes.data_, offset, size); !r) return std::unexpected(r.error());
  // A file that shrank while it was read would otherwise end in zeros it never held.
  struct stat after {};
  if (::fstat(fd, &after) != 0) return os_error(errno);
  if (static_cast<std::uint64_t>(after.st_size) < size) {
    return std::unexpected(Error::io(IoError::unexpected_eof()));
  }
  ::mprotect(memory, length, PROT_READ);
  return bytes;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() { release(); }

void FileBytes::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace pdfweave::file_bytes
