#include "nollo/fileops/hasher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "platform/blake3/blake3.hpp"
#include "platform/text/quote.hpp"

namespace nollo::fileops::hasher {
namespace {

constexpr std::size_t kSampleBudget = 5120;
constexpr std::size_t kReadSize = 1024;

// The system's reason as the root cause, under what failed and on which (quoted) file.
Error io_error(const char* what, const std::filesystem::path& path) {
  return Error(std::strerror(errno))
      .context(fmt::format("{} {}", what, platform::text::debug_quoted(path.string())));
}

// Closes the descriptor on every path out of file_sample_hash.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Feeds one window starting at `offset` to the hasher; a read of 0 bytes ends the window early.
Result<void> hash_window(int fd, std::uint64_t offset, platform::blake3::Hasher& hasher,
                         const std::filesystem::path& path) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(io_error("Failed to seek in", path));
  }
  std::array<std::uint8_t, kReadSize> buffer{};
  std::size_t remaining = kSampleBudget;
  while (remaining > 0) {
    const ssize_t got = ::read(fd, buffer.data(), std::min(remaining, kReadSize));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("Failed to read", path));
    }
    if (got == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    remaining -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

std::string text_blake3_hash(std::string text) {
  return platform::blake3::to_hex(platform::blake3::hash(text));
}

Result<std::string> file_sample_hash(const std::filesystem::path& path) {
  // Never waits: the entry may have been replaced by a named pipe since the walk saw it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(io_error("Failed to open", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("Failed to stat", path));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(Error(
        fmt::format("Not a regular file: {}", platform::text::debug_quoted(path.string()))));
  }
  const auto n = static_cast<double>(st.st_size);

  platform::blake3::Hasher hasher;
  for (double fraction : {0.0, 0.65, 0.95}) {
    // Products in double precision, truncated towards zero.
    const auto offset = static_cast<std::uint64_t>(n * fraction);
    if (auto done = hash_window(fd.get(), offset, hasher, path); !done) {
      return std::unexpected(std::move(done).error());
    }
  }
  return platform::blake3::to_hex(hasher.finalize());
}

}  // namespace nollo::fileops::hasher
