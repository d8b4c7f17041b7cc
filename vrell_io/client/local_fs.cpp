#include "vrell_io/client/local_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace vrell_io::client {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStore = "LocalFileSystem";

ClientError os_error(const std::string& what, const fs::path& path, int err) {
  return ClientError::generic(kStore, fmt::format("Unable to {} {}: {} (os error {})", what,
                                                  path.string(), std::strerror(err), err));
}

// The store's texts name an object by its file-system path, the leading "/" included.
ClientError not_found(const Path& location, const std::string& detail) {
  return ClientError{ClientError::Kind::kNotFound, kStore,
                     fmt::format("Object at location {} not found: {}",
                                 LocalFileSystem::file_path(location).string(), detail)};
}
ClientError already_exists(const Path& location) {
  return ClientError{ClientError::Kind::kAlreadyExists, kStore,
                     fmt::format("Object at location {} already exists",
                                 LocalFileSystem::file_path(location).string())};
}

Timestamp mtime_of(const struct stat& st) {
  return Timestamp(std::chrono::seconds(st.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

std::string unique_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}-{:x}-{}", ::getpid(), rng(), counter.fetch_add(1));
}

/// A temporary name in the directory of `target`.
fs::path temp_beside(const fs::path& target) {
  return target.parent_path() /
         (std::string(kTempPrefix) + unique_suffix() + "-" + target.filename().string());
}

Result<void> ensure_parent(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(os_error("create directory", target.parent_path(), ec.value()));
  return {};
}

/// Opens a fresh temporary file beside `target` for writing.
Result<std::pair<int, fs::path>> open_temp(const fs::path& target) {
  if (auto ok = ensure_parent(target); !ok) return std::unexpected(std::move(ok).error());
  fs::path tmp = temp_beside(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error("open", tmp, errno));
  return std::pair{fd, std::move(tmp)};
}

Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size, const fs::path& p) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("write to", p, errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

/// Moves a complete temporary file to `target`: replacing it, or only when absent.
Result<void> publish(const fs::path& tmp, const fs::path& target, const Path& location,
                     bool create_only) {
  if (create_only) {
    if (::link(tmp.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      if (err == EEXIST) return std::unexpected(already_exists(location));
      return std::unexpected(os_error("create", target, err));
    }
    ::unlink(tmp.c_str());
    return {};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error("rename to", target, err));
  }
  return {};
}

/// Forces a file's bytes, or a folder's entries, to the disk; 0 or the errno of the failure.
int sync_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// The flushes around a rename that publishes a finished object: its bytes before the new name
// can point at them, then the folder that holds the new name, so that a power cut leaves either
// the old state or the whole new object under its name.

Result<void> sync_before_rename(const fs::path& src, const Path& from) {
  const int err = sync_path(src, /*directory=*/false);
  if (err == 0) return {};
  if (err == ENOENT) return std::unexpected(not_found(from, "rename"));
  return std::unexpected(os_error("sync", src, err));
}

Result<void> sync_after_rename(const fs::path& dst) {
  const int err = sync_path(dst.parent_path(), /*directory=*/true);
  if (err == 0) return {};
  return std::unexpected(os_error("sync folder of", dst, err));
}

Result<struct stat> stat_object(const Path& location) {
  const fs::path p = LocalFileSystem::file_path(location);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return std::unexpected(not_found(location, std::strerror(err)));
    }
    return std::unexpected(os_error("stat", p, err));
  }
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(not_found(location, "is a directory"));
  }
  return st;
}

class LocalSink final : public ByteSink {
 public:
  LocalSink(int fd, fs::path tmp, fs::path target, Path location)
      : fd_(fd), tmp_(std::move(tmp)), target_(std::move(target)), location_(std::move(location)) {}
  ~LocalSink() override {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(tmp_.c_str());
    }
  }

  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> data) override {
    if (fd_ < 0) return std::unexpected(IoError{"write after shutdown"});
    while (true) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(error_text());
    }
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::expected<void, IoError> shutdown() override {
    if (fd_ < 0) return {};
    if (::close(fd_) != 0) {
      fd_ = -1;
      ::unlink(tmp_.c_str());
      return std::unexpected(error_text());
    }
    fd_ = -1;
    auto published = publish(tmp_, target_, location_, /*create_only=*/false);
    if (!published) return std::unexpected(IoError{published.error().to_string()});
    return {};
  }

 private:
  static IoError error_text() {
    const int err = errno;
    return IoError{fmt::format("{} (os error {})", std::strerror(err), err)};
  }
  int fd_;
  fs::path tmp_;
  fs::path target_;
  Path location_;
};

/// Walks a directory tree on the first pull, then hands out its files.
class LocalListing final : public vrell_core::utils::stream::Stream<Result<ObjectMeta>> {
 public:
  explicit LocalListing(Path prefix) : prefix_(std::move(prefix)) {}
  std::optional<Result<ObjectMeta>> next() override {
    if (!walked_) walk();
    if (pos_ == items_.size()) return std::nullopt;
    return std::move(items_[pos_++]);
  }

 private:
  void walk() {
    walked_ = true;
    const fs::path root = LocalFileSystem::file_path(prefix_);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
      items_.emplace_back(std::unexpected(os_error("list", root, ec.value())));
      return;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) {
        items_.emplace_back(std::unexpected(os_error("list", root, ec.value())));
        return;
      }
      const std::string name = it->path().filename().string();
      if (name.starts_with(kTempPrefix)) {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec)) continue;
      auto location = Path::parse(it->path().string());
      if (!location) continue;  // names that are not valid paths are skipped
      struct stat st {};
      if (::stat(it->path().c_str(), &st) != 0) continue;  // vanished meanwhile
      items_.emplace_back(ObjectMeta{*location, mtime_of(st),
                                     static_cast<std::uint64_t>(st.st_size), std::nullopt});
    }
  }

  Path prefix_;
  bool walked_ = false;
  std::vector<Result<ObjectMeta>> items_;
  std::size_t pos_ = 0;
};

}  // namespace

fs::path LocalFileSystem::file_path(const Path& location) { return "/" + location.to_string(); }

Result<void> LocalFileSystem::put_opts(const Path& location, Bytes bytes, const PutOptions& opts) {
  const fs::path target = file_path(location);
  auto temp = open_temp(target);
  if (!temp) return std::unexpected(std::move(temp).error());
  auto [fd, tmp] = std::move(*temp);
  auto written = bytes ? write_all(fd, bytes->data(), static_cast<std::size_t>(bytes->size()), tmp)
                       : Result<void>{};
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  return publish(tmp, target, location, opts.mode == PutOptions::Mode::kCreate);
}

Result<MultipartUpload> LocalFileSystem::put_multipart(const Path& location) {
  const fs::path target = file_path(location);
  auto temp = open_temp(target);
  if (!temp) return std::unexpected(std::move(temp).error());
  auto [fd, tmp] = std::move(*temp);
  std::string id = tmp.filename().string();
  return MultipartUpload{std::move(id), std::make_unique<LocalSink>(fd, tmp, target, location)};
}

Result<void> LocalFileSystem::abort_multipart(const Path& location,
                                              const std::string& multipart_id) {
  const fs::path tmp = file_path(location).parent_path() / multipart_id;
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(os_error("remove", tmp, errno));
  }
  return {};
}

Result<GetResult> LocalFileSystem::get_opts(const Path& location, const GetOptions& opts) {
  auto st = stat_object(location);
  if (!st) return std::unexpected(std::move(st).error());
  GetResult result{
      ObjectMeta{location, mtime_of(*st), static_cast<std::uint64_t>(st->st_size), std::nullopt},
      nullptr};
  if (opts.head) return result;
  auto bytes = get_range(location, opts.range.value_or(Range{0, result.meta.size}));
  if (!bytes) return std::unexpected(std::move(bytes).error());
  result.bytes = std::move(*bytes);
  return result;
}

Result<Bytes> LocalFileSystem::get_range(const Path& location, Range range) {
  const fs::path p = file_path(location);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(not_found(location, "open"));
    return std::unexpected(os_error("open", p, err));
  }
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  const auto size = ok ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (!ok || range.start > range.end || range.end > size) {
    ::close(fd);
    return std::unexpected(
        ClientError::generic(kStore, "Range " + range.debug() + " out of bounds for " + p.string() +
                                         " of " + std::to_string(size) + " bytes"));
  }
  auto buffer = arrow::AllocateBuffer(static_cast<std::int64_t>(range.end - range.start));
  if (!buffer.ok()) {
    ::close(fd);
    return std::unexpected(ClientError::generic(kStore, buffer.status().ToString()));
  }
  std::uint64_t filled = 0;
  const std::uint64_t length = range.end - range.start;
  while (filled < length) {
    ssize_t n = ::pread(fd, (*buffer)->mutable_data() + filled, length - filled,
                        static_cast<off_t>(range.start + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n == 0 ? EIO : errno;
      ::close(fd);
      return std::unexpected(os_error("read", p, err));
    }
    filled += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return std::shared_ptr<arrow::Buffer>(std::move(*buffer));
}

Result<ObjectMeta> LocalFileSystem::head(const Path& location) {
  auto st = stat_object(location);
  if (!st) return std::unexpected(std::move(st).error());
  return ObjectMeta{location, mtime_of(*st), static_cast<std::uint64_t>(st->st_size), std::nullopt};
}

Result<void> LocalFileSystem::delete_object(const Path& location) {
  const fs::path p = file_path(location);
  if (::unlink(p.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      return std::unexpected(not_found(location, std::strerror(err)));
    }
    return std::unexpected(os_error("delete", p, err));
  }
  return {};
}

MetaStream LocalFileSystem::list(const std::optional<Path>& prefix) {
  return std::make_unique<LocalListing>(prefix.value_or(Path()));
}

Result<ListResult> LocalFileSystem::list_with_delimiter(const std::optional<Path>& prefix) {
  const Path base = prefix.value_or(Path());
  const fs::path root = file_path(base);
  ListResult result;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return result;
  fs::directory_iterator it(root, ec), end;
  if (ec) return std::unexpected(os_error("list", root, ec.value()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(os_error("list", root, ec.value()));
    const std::string name = it->path().filename().string();
    if (name.starts_with(kTempPrefix)) continue;
    auto segment = Path::parse(name);
    if (!segment || segment->parts().size() != 1) continue;
    if (it->is_directory(ec)) {
      result.common_prefixes.push_back(base.join(*segment));
    } else if (it->is_regular_file(ec)) {
      struct stat st {};
      if (::stat(it->path().c_str(), &st) != 0) continue;
      result.objects.push_back(ObjectMeta{base.join(*segment), mtime_of(st),
                                          static_cast<std::uint64_t>(st.st_size), std::nullopt});
    }
  }
  return result;
}

Result<std::vector<std::string>> LocalFileSystem::list_object_names(
    const std::optional<Path>& prefix) {
  const fs::path root = file_path(prefix.value_or(Path()));
  std::vector<std::string> names;
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) {
    // As list_with_delimiter: a missing folder (or a file in its place) lists nothing.
    if (errno == ENOENT || errno == ENOTDIR) return names;
    return std::unexpected(os_error("list", root, errno));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, ::closedir);
  while (true) {
    errno = 0;  // readdir reports an error only through errno
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // The type of what a link points to, as the one-level listing sees it.
      struct stat st {};
      regular = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular || name.starts_with(kTempPrefix)) continue;
    auto segment = Path::parse(name);
    if (segment && segment->parts().size() == 1) names.push_back(segment->filename());
  }
  if (errno != 0) return std::unexpected(os_error("list", root, errno));
  return names;
}

namespace {

/// Copies `from` into a new temporary file beside `to`.
Result<fs::path> copy_to_temp(const Path& from, const Path& to) {
  const fs::path src = LocalFileSystem::file_path(from);
  const fs::path dst = LocalFileSystem::file_path(to);
  if (auto ok = ensure_parent(dst); !ok) return std::unexpected(std::move(ok).error());
  const fs::path tmp = temp_beside(dst);
  std::error_code ec;
  if (!fs::copy_file(src, tmp, ec)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);  // a copy that ran out of space leaves a part of the file
    if (ec == std::errc::no_such_file_or_directory) {
      return std::unexpected(not_found(from, ec.message()));
    }
    return std::unexpected(os_error("copy", src, ec.value()));
  }
  return tmp;
}

}  // namespace

Result<void> LocalFileSystem::copy(const Path& from, const Path& to) {
  auto tmp = copy_to_temp(from, to);
  if (!tmp) return std::unexpected(std::move(tmp).error());
  return publish(*tmp, file_path(to), to, /*create_only=*/false);
}

Result<void> LocalFileSystem::copy_if_not_exists(const Path& from, const Path& to) {
  auto tmp = copy_to_temp(from, to);
  if (!tmp) return std::unexpected(std::move(tmp).error());
  // The client's rename-if-absent is this copy and a delete: it is how commits publish a
  // manifest, so the copy is flushed before it gets its name and the folder after.
  if (const int err = sync_path(*tmp, /*directory=*/false); err != 0) {
    ::unlink(tmp->c_str());
    return std::unexpected(os_error("sync", *tmp, err));
  }
  const fs::path target = file_path(to);
  if (auto ok = publish(*tmp, target, to, /*create_only=*/true); !ok) return ok;
  return sync_after_rename(target);
}

Result<void> LocalFileSystem::rename(const Path& from, const Path& to) {
  const fs::path src = file_path(from);
  const fs::path dst = file_path(to);
  if (auto ok = ensure_parent(dst); !ok) return ok;
  if (auto ok = sync_before_rename(src, from); !ok) return ok;
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(not_found(from, "rename"));
    return std::unexpected(os_error("rename", src, err));
  }
  return sync_after_rename(dst);
}

Result<void> LocalFileSystem::rename_if_not_exists(const Path& from, const Path& to) {
  const fs::path src = file_path(from);
  const fs::path dst = file_path(to);
  if (auto ok = ensure_parent(dst); !ok) return ok;
  if (auto ok = sync_before_rename(src, from); !ok) return ok;
  // A hard link refuses an existing name atomically; the source name is dropped afterwards.
  if (::link(src.c_str(), dst.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST) return std::unexpected(already_exists(to));
    if (err == ENOENT) return std::unexpected(not_found(from, "rename"));
    return std::unexpected(os_error("rename", src, err));
  }
  ::unlink(src.c_str());
  return sync_after_rename(dst);
}

}  // namespace vrell_io::client
