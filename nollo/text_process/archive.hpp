#pragma once
// Reading ZIP archives (DOCX and EPUB packages), which are untrusted input: entry sizes are
// capped while decompressing, whatever the archive's directory claims, so a zip bomb ends with
// an error instead of filling memory or disk.
//
// Thread-safety: an Archive belongs to one thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "nollo/error.hpp"

struct zip;

namespace nollo::text_process::archive {

/// Largest decompressed size of one entry.
inline constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;
/// Largest decompressed size of all entries of one archive together.
inline constexpr std::uint64_t kMaxTotalBytes = 1ull << 30;
/// Largest number of entries.
inline constexpr std::uint64_t kMaxEntries = 100000;

struct Limits {
  std::uint64_t entry_bytes = kMaxEntryBytes;
  std::uint64_t total_bytes = kMaxTotalBytes;
  std::uint64_t entries = kMaxEntries;
};

class Archive {
 public:
  /// Opens `path` as a ZIP archive. Errors: unreadable file, not a ZIP archive, too many entries.
  [[nodiscard]] static Result<Archive> open(const std::string& path, Limits limits = {});
  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&&) = delete;
  Archive(const Archive&) = delete;

  std::uint64_t entry_count() const;
  /// The entry's name as stored. Errors: the index is out of range.
  [[nodiscard]] Result<std::string> entry_name(std::uint64_t index) const;
  /// The index of the entry named exactly `name`. Errors: no such entry.
  [[nodiscard]] Result<std::uint64_t> locate(const std::string& name) const;
  /// Decompresses the entry, handing its bytes to `write` piece by piece. Errors: a damaged
  /// entry, or more than the entry limit (or the archive's remaining total budget).
  [[nodiscard]] Result<void> read(std::uint64_t index,
                                  const std::function<Result<void>(std::string_view)>& write);
  /// The whole entry in memory (same limits).
  [[nodiscard]] Result<std::string> read_all(std::uint64_t index);

 private:
  Archive(zip* handle, std::string path, Limits limits)
      : zip_(handle), path_(std::move(path)), limits_(limits) {}
  zip* zip_;
  std::string path_;
  Limits limits_;
  std::uint64_t total_read_ = 0;
};

/// True for an entry name that must not be unpacked: absolute, or holding a ".." component.
bool is_unsafe_name(std::string_view name);

}  // namespace nollo::text_process::archive
