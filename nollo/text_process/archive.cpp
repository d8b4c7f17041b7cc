/*
 * Opens ZIP archives through libzip and decompresses their entries under limits on size and entry
 * count. A path is opened as a regular file, its descriptor goes to libzip, and open_entry then
 * gives out streams that carry copies of the limits and bounds. Each stream counts its own bytes,
 * while one shared atomic counter sums the bytes of all streams from an archive and the handles
 * reopened from it. Bounds are checked against bytes actually produced, after each read.
 * Archive::read and read_all are loops over such a stream.
 */
#include "nollo/text_process/archive.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <limits>

#include "nollo/text_process/regular_file.hpp"
#include "platform/text/quote.hpp"

namespace nollo::text_process::archive {
namespace {

// Takes the text of the handle's latest error, so call it before any other libzip call on the same
// handle.
Error zip_error_of(zip_t* z, std::string_view what) {
  return Error(fmt::format("{}: {}", what, zip_strerror(z)));
}

// The bound on inflating `compressed` bytes: the ratio's (never below the floor; a ratio of 0
// sets none) or the fixed cap, whichever is smaller.
InflationBound bound_of(std::uint64_t cap, std::uint64_t compressed, const Limits& limits) {
  const std::uint64_t ratio = limits.inflation_ratio;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Dividing first keeps the product from wrapping: a size too large to multiply counts as
  // unbounded. With the default limits and the 256 MiB entry cap, 2,000 compressed bytes scale to
  // 200,000 and are raised to the 1 MiB floor, 300 KiB gives 30,720,000 bytes, and 5 MiB gives 500
  // MiB, so the cap applies.
  const std::uint64_t scaled = ratio == 0 || compressed > most / ratio ? most : compressed * ratio;
  const std::uint64_t by_ratio = std::max(limits.inflation_floor, scaled);
  // On a tie the fixed cap is the one reported. The flag is also set when the floor decided the
  // value, and too_large picks its message by it.
  if (by_ratio < cap) return {by_ratio, compressed, true};
  return {cap, compressed, false};
}

// Why the archive library could not open an archive. It says "No such file" when a directory
// field holds the value that calls for a ZIP64 field and the field is missing; the file is there.
std::string open_failure(int code) {
  if (code == ZIP_ER_NOENT) {
    return "its directory is damaged (a size or offset field calls for a ZIP64 field that is "
           "missing)";
  }
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The message belongs to the error object, so it is copied before zip_error_fini frees it.
  std::string reason = zip_error_strerror(&error);
  zip_error_fini(&error);
  return reason;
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
  // The file's size on disk plays the part of the compressed size in the bound on the whole
  // archive.
  const std::uint64_t size = file->size();
  // From here the descriptor has to be closed by hand until zip_fdopen succeeds and libzip takes
  // it over.
  const int fd = file->release();
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (z == nullptr) {
    ::close(fd);  // on failure the descriptor stays the caller's
    return std::unexpected(
        Error(fmt::format("Could not open {} as a ZIP archive: {}",
                          platform::text::debug_quoted(path), open_failure(code))));
  }
  // The handle gets its owner before the entry count is checked, so the early return below still
  // discards it.
  Archive archive(z, path, limits, bound_of(limits.total_bytes, size, limits), std::move(total));
  const auto entries = static_cast<std::uint64_t>(zip_get_num_entries(z, 0));
  if (entries > limits.entries) {
    return std::unexpected(
        Error(fmt::format("ZIP archive {} has {} entries, more than the limit of {}",
                          platform::text::debug_quoted(path), entries, limits.entries)));
  }
  return archive;
}

Result<Archive> Archive::open(const std::string& path, Limits limits) {
  // Every open starts a new count at zero; only reopen passes an existing one on.
  return open_shared(path, limits, std::make_shared<std::atomic<std::uint64_t>>(0));
}

// The path is opened afresh, so the new handle has its own libzip state and a bound taken from the
// file's size at that time. Bytes already counted stay counted.
Result<Archive> Archive::reopen() const { return open_shared(path_, limits_, total_); }

Archive::~Archive() {
  // zip_discard closes the archive without writing anything back. The handle is null after a move.
  if (zip_ != nullptr) zip_discard(zip_);
}

Archive::Archive(Archive&& other) noexcept
    : zip_(other.zip_),
      path_(std::move(other.path_)),
      limits_(other.limits_),
      bound_(other.bound_),
      total_(std::move(other.total_)) {
  // Without this both objects would discard the same handle. Open streams stay usable, as the
  // libzip handle itself does not change.
  other.zip_ = nullptr;
}

std::uint64_t Archive::entry_count() const {
  return static_cast<std::uint64_t>(zip_get_num_entries(zip_, 0));
}

Result<std::string> Archive::entry_name(std::uint64_t index) const {
  // With this flag libzip guesses the name's encoding and converts it to UTF-8 if needed. The
  // pointer stays libzip's, hence the copy returned below.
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
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip_, index, 0, &stat) != 0) {
    return std::unexpected(zip_error_of(zip_, "Could not open ZIP entry"));
  }
  // The library reads no more than the compressed size the directory gives, so the ratio
  // bounds what the entry can inflate to, whatever its data claims.
  const std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : 0;
  const std::string name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "";
  zip_file_t* file = zip_fopen_index(zip_, index, 0);
  if (file == nullptr) return std::unexpected(zip_error_of(zip_, "Could not open ZIP entry"));
  // The stream now owns the open file and closes it in its destructor. It shares the counter but
  // copies the bounds, so it needs no pointer back to this object.
  return EntryStream(file, path_, name, limits_, bound_of(limits_.entry_bytes, compressed, limits_),
                     bound_, total_);
}

EntryStream::~EntryStream() {
  if (file_ != nullptr) zip_fclose(file_);
}

EntryStream::EntryStream(EntryStream&& other) noexcept
    : file_(other.file_),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      limits_(other.limits_),
      entry_(other.entry_),
      archive_(other.archive_),
      total_(std::move(other.total_)),
      read_(other.read_) {
  other.file_ = nullptr;
}

// Chooses among three messages: the fixed caps, the ratio for the whole archive, or the ratio for
// this entry. Only the last names the entry.
Error EntryStream::too_large(const InflationBound& bound, bool whole_archive) const {
  const std::string archive = platform::text::debug_quoted(path_);
  if (!bound.by_ratio) {
    return Error(fmt::format(
        "ZIP archive {} decompresses to more than the allowed size (entry limit {} bytes, "
        "archive limit {} bytes); refusing it",
        archive, limits_.entry_bytes, limits_.total_bytes));
  }
  if (whole_archive) {
    return Error(fmt::format(
        "ZIP archive {} decompresses to more than {} times its size of {} bytes (more than {} "
        "bytes); refusing it",
        archive, limits_.inflation_ratio, bound.compressed, bound.bytes));
  }
  return Error(fmt::format(
      "ZIP archive {}: entry {} decompresses to more than {} times its compressed size of {} "
      "bytes (more than {} bytes); refusing it",
      archive, platform::text::debug_quoted(name_), limits_.inflation_ratio, bound.compressed,
      bound.bytes));
}

Result<std::size_t> EntryStream::read(char* buffer, std::size_t capacity) {
  const zip_int64_t got = zip_fread(file_, buffer, capacity);
  if (got < 0) {
    return std::unexpected(Error(fmt::format("Could not read ZIP entry: {}",
                                             zip_error_strerror(zip_file_get_error(file_)))));
  }
  const auto n = static_cast<std::uint64_t>(got);
  // Bytes are counted before the checks, so the piece that passes a bound is already in the
  // buffer, but the caller gets an error instead of its length. Reaching a bound exactly is
  // allowed: with a bound of 1,048,576 the next byte fails.
  read_ += n;
  // fetch_add returns the old sum, so adding n gives the total including this piece, even when
  // other threads add at the same time. Nothing is ever subtracted: reading an entry twice uses
  // the budget twice.
  const std::uint64_t total = total_->fetch_add(n) + n;
  // The entry's bound is tested first, so its message wins when both are passed.
  if (read_ > entry_.bytes) return std::unexpected(too_large(entry_, /*whole_archive=*/false));
  if (total > archive_.bytes) return std::unexpected(too_large(archive_, /*whole_archive=*/true));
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
    // The view points into the reused buffer and holds only during the call. The first error from
    // write stops the loop and is returned; pieces already written are not undone.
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

// Both slashes separate components on every platform, and only a component that is exactly ".."
// counts: "a/../b" and "a\\.." give true, "a..b" gives false. An empty name gives true as well.
bool is_unsafe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    // Steps over the separator. After the last component this is size + 1, which ends the loop.
    start = end + 1;
  }
  return false;
}

}  // namespace nollo::text_process::archive
