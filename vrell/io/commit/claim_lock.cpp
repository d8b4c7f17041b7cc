#include "vrell/io/commit/claim_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vrell::io::commit {

namespace {

int open_for_lock(const std::filesystem::path& path) {
  while (true) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

std::optional<ClaimLock> ClaimLock::take(const std::filesystem::path& path) {
  const int fd = open_for_lock(path);
  if (fd < 0) return std::nullopt;
  // flock, not fcntl: fcntl locks belong to the process and any close of the file in it drops
  // them, so a probe in the writer's own process would release the writer's lock.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  return ClaimLock(fd);
}

std::optional<bool> ClaimLock::is_held(const std::filesystem::path& path) {
  const int fd = open_for_lock(path);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  std::optional<bool> held;
  while (true) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      held = false;
      break;
    }
    if (errno == EWOULDBLOCK) {
      held = true;
      break;
    }
    if (errno != EINTR) break;  // no locks here: the caller decides by other means
  }
  ::close(fd);  // drops the probe's own lock, if it got one
  return held;
}

ClaimLock::ClaimLock(ClaimLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ClaimLock& ClaimLock::operator=(ClaimLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ClaimLock::~ClaimLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vrell::io::commit
