#pragma once
// Hard limits that keep hostile files from crashing the library, hanging it or exhausting memory.
// Each limit turns into a parse failure, an error or a truncated result where it is checked.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pdfweave::limits {

/// Arrays and dictionaries nested deeper than this do not parse (objects and content operands).
inline constexpr std::size_t kMaxNesting = 256;

/// References followed by one dereference before it fails with `ReferenceLimit`.
inline constexpr std::size_t kMaxReferenceHops = 128;

/// Stream lengths given by reference are resolved through at most this many nested streams.
inline constexpr std::size_t kMaxLengthChain = 32;

/// Outline items (through "First") and name-tree nodes (through "Kids") nested deeper than this
/// are not read.
inline constexpr std::size_t kMaxTreeDepth = 256;

/// Decoded size of one stream when no document gives a limit.
inline constexpr std::uint64_t kDefaultDecodeLimit = std::uint64_t{256} << 20;

/// The most bytes one stream of a file of `file_size` bytes may decode to: 64 times the file,
/// at least 8 MiB and at most 1 GiB. Output past it is cut off like that of a damaged stream.
constexpr std::uint64_t decode_limit_for(std::uint64_t file_size) {
  constexpr std::uint64_t kFloor = std::uint64_t{8} << 20;
  constexpr std::uint64_t kCeiling = std::uint64_t{1} << 30;
  std::uint64_t scaled = file_size > kCeiling / 64 ? kCeiling : file_size * 64;
  return std::clamp(scaled, kFloor, kCeiling);
}

/// Bytes of stream content that loading may copy out of a file of `file_size` bytes in total.
/// Well-formed streams do not overlap, so their contents add up to less than the file.
constexpr std::uint64_t copy_budget_for(std::uint64_t file_size) {
  return 2 * file_size + (std::uint64_t{64} << 10);
}

/// Cross-reference entries that loading reads from all sections of a file together.
constexpr std::uint64_t xref_entry_budget_for(std::uint64_t file_size) {
  return std::max<std::uint64_t>(4 * file_size, std::uint64_t{1} << 16);
}

}  // namespace pdfweave::limits
