#include "vrell_io/local.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/log/log.hpp"
#include "vrell_core/utils/fan_out.hpp"

namespace vrell_io::local {

using vrell_core::Error;
using vrell_core::Result;

namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;

namespace {

constexpr std::uint64_t kUncheckedRead = 1 << 20;

// A view of part of a file's mapping. It holds the file, so the mapping lives as long as any
// array made from the view.
class MappedBuffer final : public arrow::Buffer {
 public:
  MappedBuffer(std::shared_ptr<const void> owner, const std::uint8_t* data, std::uint64_t size)
      : arrow::Buffer(data, static_cast<std::int64_t>(size)), owner_(std::move(owner)) {}

 private:
  std::shared_ptr<const void> owner_;
};

// Runs piece(from, to) over [start, end) cut into kReadPiece pieces, on the blocking pool with
// the caller taking part; the first failure in file order wins.
template <typename F>
Result<void> in_pieces(std::uint64_t start, std::uint64_t end, F&& piece) {
  const std::uint64_t count = (end - start + kReadPiece - 1) / kReadPiece;
  return fan_out::in_order(runtime::blocking_pool(), count, runtime::processor_count(),
                           [&](std::size_t i) -> Result<void> {
                             const std::uint64_t from = start + i * kReadPiece;
                             return piece(from, std::min(end, from + kReadPiece));
                           });
}

// Asks the kernel to read the mapped bytes [data, data + length) ahead of their first touch: on a
// cold cache the disk then works while the caller consumes the first bytes. Only advice, so a
// kernel that declines it changes nothing.
void read_ahead(const std::uint8_t* data, std::uint64_t length) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(data) / page * page;
  const auto to = reinterpret_cast<std::uintptr_t>(data) + length;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_WILLNEED);
}

// Maps the first `size` bytes of `fd` read-only, or answers null when it cannot.
const std::uint8_t* map_file(int fd, std::uint64_t size) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map);
}

}  // namespace

struct LocalObjectReader::File {
  File(int fd, const std::uint8_t* map, std::uint64_t map_size)
      : fd(fd), map(map), map_size(map_size) {}
  ~File() {
    if (map != nullptr) ::munmap(const_cast<std::uint8_t*>(map), map_size);
    if (fd >= 0) ::close(fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd;                   // -1 once a kept file is mapped whole
  const std::uint8_t* map;  // the first map_size bytes of the file, or null
  std::uint64_t map_size;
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
      return std::unexpected(Error::not_found(local.string()));
    }
    return std::unexpected(Error::from_error_code(ec));
  }
  std::filesystem::remove_all(local, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    return std::unexpected(Error::not_found(local.string()));
  }
  if (ec) return std::unexpected(Error::from_error_code(ec));
  return {};
}

Result<std::unique_ptr<LocalObjectReader>> LocalObjectReader::open(const client::Path& path,
                                                                   std::uint64_t block_size) {
  return open_file(path, block_size, /*kept=*/false);
}

Result<std::unique_ptr<LocalObjectReader>> LocalObjectReader::open_kept(const client::Path& path,
                                                                        std::uint64_t block_size) {
  return open_file(path, block_size, /*kept=*/true);
}

Result<std::unique_ptr<LocalObjectReader>> LocalObjectReader::open_file(const client::Path& path,
                                                                        std::uint64_t block_size,
                                                                        bool kept) {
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
    if (err == ENOENT) return std::unexpected(Error::not_found(local));
    return std::unexpected(Error::from_os_error(err));
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t least = kept ? 1 : kMinMappedFile;
  const std::uint8_t* map = size >= least ? map_file(fd, size) : nullptr;
  if (kept && map != nullptr) {
    ::close(fd);
    fd = -1;
  }
  return std::unique_ptr<LocalObjectReader>(new LocalObjectReader(
      path, std::make_shared<File>(fd, map, map == nullptr ? 0 : size), block_size));
}

Result<std::uint64_t> LocalObjectReader::size() const {
  if (file_->fd < 0) return file_->map_size;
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
  if (file_->map != nullptr && end <= file_->map_size) return mapped_range(start, end);
  // A kept file is mapped whole: past the mapping is past its end.
  if (file_->fd < 0) return std::unexpected(Error::io("failed to fill whole buffer"));
  return read_range(start, end);
}

Result<std::shared_ptr<arrow::Buffer>> LocalObjectReader::mapped_range(std::uint64_t start,
                                                                       std::uint64_t end) const {
  const std::uint8_t* data = file_->map + start;
  if (end - start >= kParallelRange) read_ahead(data, end - start);
  return std::make_shared<MappedBuffer>(file_, data, end - start);
}

Result<std::shared_ptr<arrow::Buffer>> LocalObjectReader::read_range(std::uint64_t start,
                                                                     std::uint64_t end) const {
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
  std::uint8_t* out = buffer->mutable_data();
  const int fd = file_->fd;
  auto fill = [&](std::uint64_t from, std::uint64_t to) -> Result<void> {
    while (from < to) {
      const ssize_t n = ::pread(fd, out + (from - start), to - from, static_cast<off_t>(from));
      if (n > 0) {
        from += static_cast<std::uint64_t>(n);
      } else if (n == 0) {
        return std::unexpected(Error::io("failed to fill whole buffer"));
      } else if (errno != EINTR) {
        return std::unexpected(Error::from_os_error(errno));
      }
    }
    return {};
  };
  if (length >= kParallelRange) {
    VRELL_TRY(in_pieces(start, end, fill));
  } else {
    VRELL_TRY(fill(start, end));
  }
  return buffer;
}

}  // namespace vrell_io::local
