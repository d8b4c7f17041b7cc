#pragma once
// Large sparse PDF files for the hostile-input benchmark: a gibibyte each on disk that holds a
// few kilobytes of data, written into the benchmark's scratch folder (never kept). A reader
// that copies or scans a file whole pays for the hole; one that reads only what it needs does
// not.
//
// Thread-safety: pure functions over the caller's folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench::pdf_hostile {

struct SparseFile {
  /// File name, for example "sparse-tail.pdf".
  std::string name;
  /// Writes the file at the given path.
  void (*write)(const std::filesystem::path& path, std::uint64_t hole);
  /// Writes the same file with the hole's zero bytes written out (its dense twin), for the
  /// shapes whose content holds the hole; null for the others.
  void (*write_dense)(const std::filesystem::path& path, std::uint64_t hole);
  /// Text the file's extraction must hold (empty: not checked).
  const char* expected = "";
};

/// The cases: a hole alone (no header), a one-page document followed by the hole (its end
/// marker is not near the end, so the file is scanned for its objects), the header, the hole
/// and then the document (its objects past the hole), a page whose content stream is the hole,
/// and one whose content opens a string that the hole keeps open.
std::vector<SparseFile> sparse_files();

}  // namespace bench::pdf_hostile
