#pragma once
// Opening the files the extractors read, which may have been replaced since the walk saw them:
// only a regular file is read. The open never blocks (a named pipe with no writer would hold an
// ordinary open for ever, and a device could hand out bytes without end), and the kind is taken
// from the opened descriptor, so the check and every later read see the same file.
//
// Thread-safety: a RegularFile belongs to one thread at a time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nollo/error.hpp"

namespace nollo::text_process {

/// Which file a descriptor reaches, however it was named.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class RegularFile {
 public:
  /// Opens `path` for reading. Errors: the file cannot be opened (the system's message), or it
  /// is not a regular file ("not a regular file: a named pipe", a folder, a device, ...).
  [[nodiscard]] static Result<RegularFile> open(const std::string& path);

  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  /// The size when it was opened.
  std::uint64_t size() const { return size_; }
  FileIdentity identity() const { return identity_; }

  /// Up to `capacity` bytes into `buffer`; 0 at the end. Errors: the system's message.
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t capacity);
  /// The whole file. Errors: a read error, or more than `limit` bytes (the file may grow).
  [[nodiscard]] Result<std::string> read_all(std::uint64_t limit);

  /// Hands the descriptor to a new owner, which must close it; this object then holds none.
  int release();

 private:
  RegularFile(int fd, std::uint64_t size, FileIdentity identity)
      : fd_(fd), size_(size), identity_(identity) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
};

}  // namespace nollo::text_process
