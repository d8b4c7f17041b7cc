#pragma once
// Reading ZIP archives (DOCX and EPUB packages), which are untrusted input: entry sizes are
// capped while decompressing, whatever the archive's directory claims, so a zip bomb ends with
// an error instead of filling memory or disk. Entries are read piece by piece through a bounded
// buffer, never whole.
//
// Beside the fixed caps, what an entry may inflate to is bounded by its compressed size, and what
// the archive may inflate to in all by the archive's size: kMaxInflationRatio times as much, but
// never less than kMinInflationBytes. Deflate can inflate a thousandfold, and a package of a few
// hundred kilobytes would otherwise cost the work of its 256 MiB; real documents stay far below
// the ratio (Word's largest parts, its style sheets, inflate about thirtyfold; text and XHTML
// three- to tenfold).
//
// Thread-safety: an Archive and its entry streams belong to one thread; handles made by reopen
// may be used on other threads and share the archive's size budget (atomically).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "nollo/error.hpp"

struct zip;
struct zip_file;

namespace nollo::text_process::archive {

/// Largest decompressed size of one entry.
inline constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;
/// Largest decompressed size of all entries of one archive together.
inline constexpr std::uint64_t kMaxTotalBytes = 1ull << 30;
/// Largest number of entries.
inline constexpr std::uint64_t kMaxEntries = 100000;
/// Most times its compressed size an entry (and its file size an archive) may inflate to.
inline constexpr std::uint64_t kMaxInflationRatio = 100;
/// What an entry (or an archive) may always inflate to, whatever the ratio says.
inline constexpr std::uint64_t kMinInflationBytes = 1ull << 20;

struct Limits {
  std::uint64_t entry_bytes = kMaxEntryBytes;
  std::uint64_t total_bytes = kMaxTotalBytes;
  std::uint64_t entries = kMaxEntries;
  std::uint64_t inflation_ratio = kMaxInflationRatio;  // 0: no bound beside the fixed caps
  std::uint64_t inflation_floor = kMinInflationBytes;
};

/// What inflating may reach: the smaller of a fixed cap and the ratio's bound on `compressed`
/// bytes (never below the floor); `by_ratio` when the ratio's bound is the smaller.
struct InflationBound {
  std::uint64_t bytes = 0;
  std::uint64_t compressed = 0;
  bool by_ratio = false;
};

/// One entry being decompressed. Must not outlive the Archive that opened it (it may move).
class EntryStream {
 public:
  ~EntryStream();
  EntryStream(EntryStream&& other) noexcept;
  EntryStream& operator=(EntryStream&&) = delete;
  EntryStream(const EntryStream&) = delete;

  /// Up to `capacity` decompressed bytes into `buffer`; 0 at the end of the entry.
  /// Errors: a damaged entry; more than the entry's bound or the archive's remaining budget
  /// (the reason names the fixed cap or the ratio, whichever was passed).
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t capacity);

 private:
  friend class Archive;
  EntryStream(zip_file* file, std::string path, std::string name, Limits limits,
              InflationBound entry, InflationBound archive,
              std::shared_ptr<std::atomic<std::uint64_t>> total)
      : file_(file),
        path_(std::move(path)),
        name_(std::move(name)),
        limits_(limits),
        entry_(entry),
        archive_(archive),
        total_(std::move(total)) {}
  Error too_large(const InflationBound& bound, bool whole_archive) const;

  zip_file* file_;
  std::string path_;
  std::string name_;
  Limits limits_;
  InflationBound entry_;
  InflationBound archive_;
  std::shared_ptr<std::atomic<std::uint64_t>> total_;
  std::uint64_t read_ = 0;
};

class Archive {
 public:
  /// Opens `path` as a ZIP archive. Errors: unreadable file, not a regular file (the kind it is),
  /// not a ZIP archive (or a damaged one: a directory whose size or offset field calls for a
  /// ZIP64 field it lacks is told as such), too many entries.
  [[nodiscard]] static Result<Archive> open(const std::string& path, Limits limits = {});
  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&&) = delete;
  Archive(const Archive&) = delete;

  /// Another handle on the same file, sharing this archive's size budget. Errors: as open.
  [[nodiscard]] Result<Archive> reopen() const;

  std::uint64_t entry_count() const;
  /// The entry's name as stored. Errors: the index is out of range.
  [[nodiscard]] Result<std::string> entry_name(std::uint64_t index) const;
  /// The index of the entry named exactly `name`. Errors: no such entry.
  [[nodiscard]] Result<std::uint64_t> locate(const std::string& name) const;
  /// Starts decompressing the entry, bounded as this file says. Errors: the entry cannot be
  /// opened.
  [[nodiscard]] Result<EntryStream> open_entry(std::uint64_t index);
  /// Decompresses the entry, handing its bytes to `write` piece by piece (same limits).
  [[nodiscard]] Result<void> read(std::uint64_t index,
                                  const std::function<Result<void>(std::string_view)>& write);
  /// The whole entry in memory (same limits); for small entries and tests.
  [[nodiscard]] Result<std::string> read_all(std::uint64_t index);

  const std::string& path() const { return path_; }

 private:
  Archive(zip* handle, std::string path, Limits limits, InflationBound bound,
          std::shared_ptr<std::atomic<std::uint64_t>> total)
      : zip_(handle),
        path_(std::move(path)),
        limits_(limits),
        bound_(bound),
        total_(std::move(total)) {}
  static Result<Archive> open_shared(const std::string& path, Limits limits,
                                     std::shared_ptr<std::atomic<std::uint64_t>> total);
  zip* zip_;
  std::string path_;
  Limits limits_;
  InflationBound bound_;  // of all entries together
  std::shared_ptr<std::atomic<std::uint64_t>> total_;
};

/// True for an entry name that must not be unpacked: absolute, or holding a ".." component.
bool is_unsafe_name(std::string_view name);

}  // namespace nollo::text_process::archive
