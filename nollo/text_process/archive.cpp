#include "nollo/text_process/archive.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <array>

#include "nollo/text_process/regular_file.hpp"
#include "platform/text/quote.hpp"

namespace nollo::text_process::archive {
namespace {

Error zip_error_of(zip_t* z, std::string_view what) {
  return Error(fmt::format("{}: {}", what, zip_strerror(z)));
}

}  // namespace

Result<Archive> Archive::open_shared(const std::string& path, Limits limits,
                                     std::shared_ptr<std::atomic<std::uint64_t>> total) {
  // Opened as a regular file first: the archive library's own open would wait on a named pipe.
  auto file = RegularFile::open(path);
  if (!file) {
    return std::unexpected(Error(fmt::format(
        "Could not open {}: {}", platform::text::debug_quoted(path), file.error().to_string())));
  }
  int code = 0;
  const int fd = file->release();
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (z == nullptr) {
    ::close(fd);  // on failure the descriptor stays the caller's
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error e(fmt::format("Could not open {} as a ZIP archive: {}",
                        platform::text::debug_quoted(path), zip_error_strerror(&error)));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  Archive archive(z, path, limits, std::move(total));
  const auto entries = static_cast<std::uint64_t>(zip_get_num_entries(z, 0));
  if (entries > limits.entries) {
    return std::unexpected(
        Error(fmt::format("ZIP archive {} has {} entries, more than the limit of {}",
                          platform::text::debug_quoted(path), entries, limits.entries)));
  }
  return archive;
}

Result<Archive> Archive::open(const std::string& path, Limits limits) {
  return open_shared(path, limits, std::make_shared<std::atomic<std::uint64_t>>(0));
}

Result<Archive> Archive::reopen() const { return open_shared(path_, limits_, total_); }

Archive::~Archive() {
  if (zip_ != nullptr) zip_discard(zip_);
}

Archive::Archive(Archive&& other) noexcept
    : zip_(other.zip_),
      path_(std::move(other.path_)),
      limits_(other.limits_),
      total_(std::move(other.total_)) {
  other.zip_ = nullptr;
}

std::uint64_t Archive::entry_count() const {
  return static_cast<std::uint64_t>(zip_get_num_entries(zip_, 0));
}

Result<std::string> Archive::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(zip_, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) return std::unexpected(zip_error_of(zip_, "Could not read ZIP entry name"));
  return std::string(name);
}

Result<std::uint64_t> Archive::locate(const std::string& name) const {
  const zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
  if (index < 0) {
    return std::unexpected(
        Error(fmt::format("ZIP archive {} has no entry {}", platform::text::debug_quoted(path_),
                          platform::text::debug_quoted(name))));
  }
  return static_cast<std::uint64_t>(index);
}

Result<EntryStream> Archive::open_entry(std::uint64_t index) {
  zip_file_t* file = zip_fopen_index(zip_, index, 0);
  if (file == nullptr) return std::unexpected(zip_error_of(zip_, "Could not open ZIP entry"));
  return EntryStream(file, path_, limits_, total_);
}

EntryStream::~EntryStream() {
  if (file_ != nullptr) zip_fclose(file_);
}

EntryStream::EntryStream(EntryStream&& other) noexcept
    : file_(other.file_),
      path_(std::move(other.path_)),
      limits_(other.limits_),
      total_(std::move(other.total_)),
      read_(other.read_) {
  other.file_ = nullptr;
}

Result<std::size_t> EntryStream::read(char* buffer, std::size_t capacity) {
  const zip_int64_t got = zip_fread(file_, buffer, capacity);
  if (got < 0) {
    return std::unexpected(Error(fmt::format("Could not read ZIP entry: {}",
                                             zip_error_strerror(zip_file_get_error(file_)))));
  }
  const auto n = static_cast<std::uint64_t>(got);
  read_ += n;
  const std::uint64_t total = total_->fetch_add(n) + n;
  if (read_ > limits_.entry_bytes || total > limits_.total_bytes) {
    return std::unexpected(Error(fmt::format(
        "ZIP archive {} decompresses to more than the allowed size (entry limit {} bytes, "
        "archive limit {} bytes); refusing it",
        platform::text::debug_quoted(path_), limits_.entry_bytes, limits_.total_bytes)));
  }
  return static_cast<std::size_t>(n);
}

Result<void> Archive::read(std::uint64_t index,
                           const std::function<Result<void>(std::string_view)>& write) {
  auto opened = open_entry(index);
  if (!opened) return std::unexpected(std::move(opened).error());
  std::array<char, 64 * 1024> buffer;
  while (true) {
    auto got = opened->read(buffer.data(), buffer.size());
    if (!got) return std::unexpected(std::move(got).error());
    if (*got == 0) return {};
    if (auto written = write(std::string_view(buffer.data(), *got)); !written) return written;
  }
}

Result<std::string> Archive::read_all(std::uint64_t index) {
  std::string out;
  auto done = read(index, [&](std::string_view piece) -> Result<void> {
    out.append(piece);
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

bool is_unsafe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace nollo::text_process::archive
