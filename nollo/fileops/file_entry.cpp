/*
 * Reads what the catalogue needs to know about one path: read_metadata asks statx for kind, size
 * and times, and detect_type opens the file to sniff its leading bytes. Times the file system does
 * not supply stay absent in Metadata; the two _or_now functions fill the gap with the current
 * time.
 */
#include "nollo/fileops/file_entry.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "nollo/fileops/mime_types.hpp"
#include "nollo/logging.hpp"

namespace nollo::fileops::file_entry {
namespace {

using models::datetime::DateTime;

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

DateTime to_datetime(const statx_timestamp& stamp) {
  // Seconds and nanoseconds are added first and then cast to the clock's own tick: tv_sec 10 with
  // tv_nsec 500000000 becomes 10.5 seconds after the epoch.
  const auto point = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
  return DateTime::from_time_point(point);
}

DateTime now() { return DateTime::from_time_point(std::chrono::system_clock::now()); }

}  // namespace

std::expected<Metadata, std::string> read_metadata(const std::string& path) {
  struct statx info {};
  const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, mask, &info) != 0) {
    return std::unexpected(errno_text(errno));
  }
  Metadata metadata;
  // Anything else, such as a pipe, socket or device, keeps the default kOther.
  if (S_ISDIR(info.stx_mode)) {
    metadata.kind = Kind::kDirectory;
  } else if (S_ISREG(info.stx_mode)) {
    metadata.kind = Kind::kRegular;
  }
  metadata.size = static_cast<std::int64_t>(info.stx_size);
  // stx_mask reports which fields were really filled in; without this test an unsupplied time
  // could pass for a real one.
  if (info.stx_mask & STATX_MTIME) metadata.modified = to_datetime(info.stx_mtime);
  if (info.stx_mask & STATX_BTIME) metadata.created = to_datetime(info.stx_btime);
  return metadata;
}

DateTime modified_or_now(const Metadata& metadata) {
  if (metadata.modified) return *metadata.modified;
  print_line("Failed to get modified time: the file system records no modification time");
  return now();
}

DateTime created_or_now(const Metadata& metadata) { return metadata.created.value_or(now()); }

TypeFields detect_type(const std::string& path, const std::string& file_name) {
  std::array<unsigned char, mime_types::kSniffBytes> head{};
  std::size_t filled = 0;
  // Never waits: the entry may have been replaced by a named pipe since the walk saw it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  int error = fd < 0 ? errno : 0;
  // One read may return fewer bytes than asked, so the loop goes on until the buffer is full or
  // the file ends. A 10-byte file leaves filled at 10.
  while (fd >= 0 && filled < head.size()) {
    const ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  if (error != 0) {
    print_line("Failed to read file: " + errno_text(error));
    return {};
  }
  TypeFields fields;
  // Only the bytes actually read are passed on, so the zero padding of a short file is not taken
  // for content.
  if (auto found = mime_types::sniff(std::span(head.data(), filled))) {
    fields.matcher_type = std::string(found->matcher_type);
    fields.extension = std::string(found->extension);
  }
  // Set whether or not the sniffing matched, so a file with unrecognised content can still get a
  // type from its name.
  fields.mime_type = mime_types::from_extension(mime_types::extension_of(file_name));
  return fields;
}

}  // namespace nollo::fileops::file_entry
