/*
 * Hands out spill files inside one private directory, made on the first request and then kept by
 * the manager. Each file handle also holds a share of that directory, so files may outlive the
 * manager, and whichever owner goes last removes the directory.
 */
#include "platform/query/disk_manager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace platform::query {

/// The private directory of one manager; removed with everything left in it when released.
class TempDirectory {
 public:
  explicit TempDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TempFile::TempFile(std::shared_ptr<TempDirectory> directory, std::filesystem::path path)
    : directory_(std::move(directory)), path_(std::move(path)) {}

TempFile::~TempFile() {
  std::error_code ec;
  // This runs before directory_ is released, so the file goes first and the last handle can then
  // remove the directory.
  std::filesystem::remove(path_, ec);
}

namespace {

Result<std::filesystem::path> make_private_directory(const std::filesystem::path& parent) {
  std::string pattern = (parent / "query-spill-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so the pattern must be writable and holds
  // the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(Error::io(fmt::format("Cannot create a temporary directory under {}: {}",
                                                 parent.string(), std::strerror(errno))));
  }
  return std::filesystem::path(pattern);
}

}  // namespace

Result<std::shared_ptr<DiskManager>> DiskManager::make(DiskManagerConfig config) {
  if (config.mode == DiskManagerConfig::Mode::kSpecified && config.directories.empty()) {
    return std::unexpected(
        Error::configuration("A disk manager with specified directories needs at least one"));
  }
  return std::shared_ptr<DiskManager>(new DiskManager(std::move(config)));
}

Result<std::shared_ptr<TempDirectory>> DiskManager::directory() {
  // Held through creation, so threads racing on the first request share one directory. A failure
  // is not stored, and the next request tries again.
  std::lock_guard lock(mutex_);
  if (directory_) return directory_;
  std::vector<std::filesystem::path> parents = config_.directories;
  if (config_.mode == DiskManagerConfig::Mode::kOsTmpDirectory) {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    parents = {ec ? std::filesystem::path("/tmp") : tmp};
  }
  Error last = Error::io("No directory for temporary files");
  for (const auto& parent : parents) {
    auto made = make_private_directory(parent);
    if (made) {
      directory_ = std::make_shared<TempDirectory>(std::move(*made));
      return directory_;
    }
    last = std::move(made).error();
  }
  return std::unexpected(std::move(last));
}

Result<std::shared_ptr<TempFile>> DiskManager::create_tmp_file(std::string_view description) {
  if (!tmp_files_enabled()) {
    return std::unexpected(Error::configuration("Spilling to disk is disabled"));
  }
  auto dir = directory();
  if (!dir) return std::unexpected(std::move(dir).error());
  std::string name;
  // Works byte by byte, so no path separator survives: "sort 1/a" becomes "sort-1-a". The counter
  // keeps equal descriptions apart, as in sort-1-a-0.arrow and sort-1-a-1.arrow.
  for (char c : description) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += keep ? c : '-';
  }
  const auto path = (*dir)->path() / fmt::format("{}-{}.arrow", name, counter_++);
  // O_EXCL fails on an existing name instead of reusing it. The handle is built only after
  // success, so a failed call deletes nothing.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(Error::io(
        fmt::format("Cannot create temporary file {}: {}", path.string(), std::strerror(errno))));
  }
  ::close(fd);
  return std::make_shared<TempFile>(*dir, path);
}

}  // namespace platform::query
