#include "nollo/text_process/archive.hpp"

#include <zip.h>

#include <array>

#include <fmt/format.h>

namespace nollo::text_process::archive {
namespace {

Error zip_error_of(zip_t* z, std::string_view what) {
  return Error(fmt::format("{}: {}", what, zip_strerror(z)));
}

}  // namespace

Result<Archive> Archive::open(const std::string& path, Limits limits) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (z == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error e(fmt::format("Could not open {} as a ZIP archive: {}", path, zip_error_strerror(&error)));
    zip_error_fini(&error);
    return std::unexpected(std::move(e));
  }
  Archive archive(z, path, limits);
  const auto entries = static_cast<std::uint64_t>(zip_get_num_entries(z, 0));
  if (entries > limits.entries) {
    return std::unexpected(Error(fmt::format(
        "ZIP archive {} has {} entries, more than the limit of {}", path, entries, limits.entries)));
  }
  return archive;
}

Archive::~Archive() {
  if (zip_ != nullptr) zip_discard(zip_);
}

Archive::Archive(Archive&& other) noexcept
    : zip_(other.zip_), path_(std::move(other.path_)), limits_(other.limits_),
      total_read_(other.total_read_) {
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
    return std::unexpected(Error(fmt::format("ZIP archive {} has no entry {}", path_, name)));
  }
  return static_cast<std::uint64_t>(index);
}

Result<void> Archive::read(std::uint64_t index,
                           const std::function<Result<void>(std::string_view)>& write) {
  zip_file_t* file = zip_fopen_index(zip_, index, 0);
  if (file == nullptr) return std::unexpected(zip_error_of(zip_, "Could not open ZIP entry"));
  std::array<char, 64 * 1024> buffer;
  std::uint64_t entry_read = 0;
  Result<void> outcome;
  while (true) {
    const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) {
      outcome = std::unexpected(Error(fmt::format("Could not read ZIP entry: {}",
                                                  zip_error_strerror(zip_file_get_error(file)))));
      break;
    }
    if (got == 0) break;
    entry_read += static_cast<std::uint64_t>(got);
    total_read_ += static_cast<std::uint64_t>(got);
    if (entry_read > limits_.entry_bytes || total_read_ > limits_.total_bytes) {
      outcome = std::unexpected(Error(fmt::format(
          "ZIP archive {} decompresses to more than the allowed size (entry limit {} bytes, "
          "archive limit {} bytes); refusing it",
          path_, limits_.entry_bytes, limits_.total_bytes)));
      break;
    }
    outcome = write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!outcome) break;
  }
  zip_fclose(file);
  return outcome;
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
