#include "nollo/text_process/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace nollo::text_process {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

Error system_error(int code) { return Error(std::strerror(code)); }

}  // namespace

Result<RegularFile> RegularFile::open(const std::string& path) {
  // O_NONBLOCK: opening a named pipe returns at once instead of waiting for a writer; for a
  // regular file it changes nothing. O_NOCTTY: a terminal never becomes ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A socket cannot be opened at all; say what it is rather than "No such device".
    struct stat info {};
    if (errno == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return std::unexpected(Error(fmt::format("not a regular file: {}", kind_of(info.st_mode))));
    }
    return std::unexpected(system_error(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system_error(code));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(Error(fmt::format("not a regular file: {}", kind_of(info.st_mode))));
  }
  // Reads of a regular file never wait anyway; the flag goes so that nothing downstream sees it.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return RegularFile(fd, static_cast<std::uint64_t>(info.st_size),
                     FileIdentity{info.st_dev, info.st_ino});
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), identity_(other.identity_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    identity_ = other.identity_;
  }
  return *this;
}

Result<std::size_t> RegularFile::read(char* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
}

Result<std::string> RegularFile::read_all(std::uint64_t limit) {
  std::string out;
  if (size_ <= limit) out.reserve(static_cast<std::size_t>(size_));
  char buffer[64 * 1024];
  while (true) {
    auto got = read(buffer, sizeof buffer);
    if (!got) return std::unexpected(std::move(got).error());
    if (*got == 0) return out;
    if (out.size() + *got > limit) {
      return std::unexpected(Error(fmt::format("larger than the limit of {} bytes", limit)));
    }
    out.append(buffer, *got);
  }
}

int RegularFile::release() { return std::exchange(fd_, -1); }

}  // namespace nollo::text_process
