#pragma once
// A read-only memory mapping of a whole file.
//
// Thread-safety: immutable after open(); the bytes may be read from any thread.

#include <cstddef>
#include <filesystem>
#include <span>

#include "platform/embedding/error.hpp"

namespace platform::embedding {

class MappedFile {
 public:
  /// Maps `path` read-only. An empty file gives an empty mapping (no bytes).
  /// Errors: kIo when the file cannot be opened, inspected or mapped.
  [[nodiscard]] static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  /// The file's bytes; valid while this object lives.
  std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
  void release();

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform::embedding
