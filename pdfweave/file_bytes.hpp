#pragma once
// The byte source of loading from a file: the bytes of one regular file, read once into memory
// of their own. Only regular files are read: the file is opened without blocking and judged by
// its descriptor, so a named pipe, a device or a folder in a file's place fails at once with a
// reason instead of blocking or reading without end. The memory is sized once from the file's
// size (never grown), and the holes of a sparse file are not read: they stay untouched zero
// pages, which take no memory even when a scan reads them.
//
// The bytes are a copy, not a mapping of the file, so a file that another program truncates or
// rewrites while it is read cannot fault the process; it gives a short read (an error) or the
// bytes as they were.
//
// Thread-safety: a FileBytes belongs to one load; its bytes may be read from several threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "pdfweave/error.hpp"
#include "pdfweave/fwd.hpp"

namespace pdfweave::file_bytes {

class FileBytes {
 public:
  /// The whole file at `path`. Errors: `IO` when it cannot be opened or read, when it is not a
  /// regular file (the text says what it is), when it is larger than limits::kMaxFileBytes, and
  /// `UnexpectedEof` when it shrinks while it is read.
  [[nodiscard]] static Result<FileBytes> read(const std::filesystem::path& path);
  /// The bytes of the open descriptor `fd` from `offset` to its end, with the same rules; the
  /// descriptor stays the caller's, and its file offset is not moved.
  [[nodiscard]] static Result<FileBytes> read_descriptor(int fd, std::uint64_t offset);

  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  /// The bytes; valid while this object lives.
  BytesView view() const { return BytesView(data_, size_); }

 private:
  FileBytes(char* data, std::size_t size) : data_(data), size_(size) {}
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace pdfweave::file_bytes
