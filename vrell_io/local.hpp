#pragma once
// `vrell_io::local`: files of the local store. `LocalObjectReader` reads one file; its opening and
// its range reads run inside the debug spans "open" and "get_range" (target "vrell_io::local").
//
// A file of at least kMinMappedFile bytes is mapped read-only when it is opened, and a range that
// lies inside the mapped length is handed out as a view of the mapping: no allocation, no copy,
// the page cache's own memory, faulted in by whoever reads it (measured: as fast as reading the
// bytes in place; faulting large views in ahead on the pool's threads made scans no faster). For
// a view of kParallelRange bytes or more the kernel is asked to read ahead, so a cold page comes
// off the disk while its first bytes are consumed. Smaller files, files that cannot be mapped and
// the part of a file that grew after it was opened are read with positional reads (no seek, no
// lock) into one buffer of the range's length, a range of kParallelRange bytes or more in
// kReadPiece pieces in parallel on the runtime's blocking pool.
//
// A reader opened to be kept (`open_kept`, for caches that hold readers across many reads) maps
// the whole file whatever its length and closes the descriptor at once: a held reader costs an
// address range, not one of the process's descriptors, and each later read is a view.
//
// Files of the store are written once, to a new name, and never changed in place; a reader relies
// on that. Truncating a file that a reader (or an array read from it) still maps is outside the
// contract: touching the lost bytes ends the process with SIGBUS, as with any mapped file.
//
// Thread-safety: a reader may be shared by any number of threads; the file (and its mapping)
// closes with the last holder of its handle, which every buffer read from the mapping is.

#include <cstdint>
#include <memory>
#include <string>

#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::local {

inline constexpr std::string_view kTarget = "vrell_io::local";

/// Files at least this long are mapped when opened.
inline constexpr std::uint64_t kMinMappedFile = 1 << 20;
/// Views at least this long are read ahead; positional reads at least this long run in pieces.
inline constexpr std::uint64_t kParallelRange = 8 << 20;
/// The piece of a large positional read that one task reads.
inline constexpr std::uint64_t kReadPiece = 4 << 20;

/// "/" followed by the path's text.
std::string to_local_path(const client::Path& path);

/// Removes a local directory tree. Errors: InvalidInput for the root path (the whole file
/// system); NotFound (uri = the file-system path, to_local_path) when it is missing, IO with the
/// operating system's text otherwise.
[[nodiscard]] vrell_core::Result<void> remove_dir_all(const client::Path& path);

class LocalObjectReader final : public traits::Reader {
 public:
  /// Opens the file read-only (and maps it when it is long enough; a file that cannot be mapped
  /// is read without). Errors: NotFound (uri = the file-system path, to_local_path) for a missing
  /// file, IO otherwise.
  [[nodiscard]] static vrell_core::Result<std::unique_ptr<LocalObjectReader>> open(
      const client::Path& path, std::uint64_t block_size);
  /// Opens the file as `open` does, but maps it whatever its length and then closes the
  /// descriptor; the size is the one seen at open. A file that cannot be mapped (or is empty) is
  /// opened as `open` opens it. Errors: those of `open`.
  [[nodiscard]] static vrell_core::Result<std::unique_ptr<LocalObjectReader>> open_kept(
      const client::Path& path, std::uint64_t block_size);

  const client::Path& path() const override { return path_; }
  /// to_local_path of the path.
  std::string display_path() const override { return to_local_path(path_); }
  std::uint64_t block_size() const override { return block_size_; }
  vrell_core::Result<std::uint64_t> size() const override;
  /// Any range past the end fails with IO "failed to fill whole buffer" and returns no data; a
  /// range above 1 MiB is checked against the file's size before its buffer is allocated. A
  /// range inside the mapping shares the mapping (the buffer keeps the file open).
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t start,
                                                               std::uint64_t end) const override;

 private:
  struct File;
  [[nodiscard]] static vrell_core::Result<std::unique_ptr<LocalObjectReader>> open_file(
      const client::Path& path, std::uint64_t block_size, bool kept);
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> mapped_range(std::uint64_t start,
                                                                  std::uint64_t end) const;
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> read_range(std::uint64_t start,
                                                                std::uint64_t end) const;
  LocalObjectReader(client::Path path, std::shared_ptr<File> file, std::uint64_t block_size)
      : path_(std::move(path)), file_(std::move(file)), block_size_(block_size) {}

  client::Path path_;
  std::shared_ptr<File> file_;
  std::uint64_t block_size_;
};

}  // namespace vrell_io::local
