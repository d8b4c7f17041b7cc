#pragma once
// `vrell_io::local`: files of the local store. `LocalObjectReader` reads one file with positional
// reads (no seek, no lock, so concurrent ranges on one handle are safe); its opening and its
// range reads run inside the debug spans "open" and "get_range" (target "vrell_io::local").
//
// Thread-safety: a reader may be shared by any number of threads; the file closes with the last
// holder of its handle.

#include <cstdint>
#include <memory>
#include <string>

#include "vrell_core/result.hpp"
#include "vrell_io/client/path.hpp"
#include "vrell_io/traits.hpp"

namespace vrell_io::local {

inline constexpr std::string_view kTarget = "vrell_io::local";

/// "/" followed by the path's text.
std::string to_local_path(const client::Path& path);

/// Removes a local directory tree. Errors: InvalidInput for the root path (the whole file
/// system); NotFound (uri = the path's text) when it is missing, IO with the operating system's
/// text otherwise.
[[nodiscard]] vrell_core::Result<void> remove_dir_all(const client::Path& path);

class LocalObjectReader final : public traits::Reader {
 public:
  /// Opens the file read-only. Errors: NotFound (uri = the object-store path) for a missing
  /// file, IO otherwise.
  [[nodiscard]] static vrell_core::Result<std::unique_ptr<LocalObjectReader>> open(
      const client::Path& path, std::uint64_t block_size);

  const client::Path& path() const override { return path_; }
  std::uint64_t block_size() const override { return block_size_; }
  vrell_core::Result<std::uint64_t> size() const override;
  /// Any range past the end fails with IO "failed to fill whole buffer" and returns no data; a
  /// range above 1 MiB is checked against the file's size before its buffer is allocated.
  vrell_core::Result<std::shared_ptr<arrow::Buffer>> get_range(std::uint64_t start,
                                                               std::uint64_t end) const override;

 private:
  struct File;
  LocalObjectReader(client::Path path, std::shared_ptr<File> file, std::uint64_t block_size)
      : path_(std::move(path)), file_(std::move(file)), block_size_(block_size) {}

  client::Path path_;
  std::shared_ptr<File> file_;
  std::uint64_t block_size_;
};

}  // namespace vrell_io::local
