/*
 * Maps a whole regular file read-only and ties the mapping's lifetime to an object. The descriptor
 * is needed only inside open(); afterwards the address and length are the whole state. Destruction
 * and move assignment unmap through release(), and a move empties its source, so a mapping is
 * unmapped once.
 */
#include "platform/embedding/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <fmt/std.h>

namespace platform::embedding {

namespace {

Error os_error(const char* what, const std::filesystem::path& path) {
  return Error::io(fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(errno)));
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("open", path));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Built before close(), which may overwrite the errno that os_error reads.
    Error error = os_error("inspect", path);
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(Error::io(fmt::format("{} is not a regular file", path.string())));
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap rejects a length of zero, so an empty file succeeds as an object without a mapping.
  if (size == 0) {
    ::close(fd);
    return MappedFile();
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    Error error = os_error("map", path);
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  ::close(fd);  // the mapping keeps the file open
  return MappedFile(static_cast<const std::byte*>(data), size);
}

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Drops the mapping held so far, which would leak once data_ is overwritten. The
    // self-assignment test keeps this from unmapping the very bytes being moved.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedFile::release() {
  // Null marks "no mapping"; resetting both fields makes a repeated call harmless.
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform::embedding
