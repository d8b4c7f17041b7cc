#pragma once
// Portable BLAKE3 (the standard unkeyed hash with extendable output), written from the published
// algorithm: 1024-byte chunks of 64-byte blocks, a binary tree of parent nodes, seven rounds per
// compression.
//
// Thread-safety: a Hasher is a plain value; distinct hashers may be used from distinct threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::blake3 {

inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;

using Digest = std::array<std::uint8_t, kOutLen>;

/// Incremental hasher. Feeding the input in any split gives the same digest as feeding it whole.
class Hasher {
 public:
  Hasher();

  /// Adds bytes to the input.
  void update(std::span<const std::uint8_t> input);
  void update(std::string_view input);

  /// The default 32-byte digest of everything added so far. The hasher stays usable.
  [[nodiscard]] Digest finalize() const;

  /// Fills `out` with the first out.size() bytes of the extendable output; the first 32 bytes
  /// equal finalize().
  void finalize(std::span<std::uint8_t> out) const;

 private:
  struct ChunkState {
    std::array<std::uint32_t, 8> cv;
    std::uint64_t chunk_counter = 0;
    std::array<std::uint8_t, kBlockLen> block{};
    std::size_t block_len = 0;
    std::size_t blocks_compressed = 0;

    std::size_t len() const { return kBlockLen * blocks_compressed + block_len; }
  };

  void push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);

  ChunkState chunk_;
  // At most 54 entries: one per level of a tree over 2^64 chunks.
  std::array<std::array<std::uint32_t, 8>, 54> cv_stack_{};
  std::size_t cv_stack_len_ = 0;
};

/// The 32-byte digest of `input`.
[[nodiscard]] Digest hash(std::string_view input);

/// Lower-case hexadecimal form of bytes.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace platform::blake3
