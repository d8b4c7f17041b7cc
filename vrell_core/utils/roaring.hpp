#pragma once
// Roaring bitmaps of 32-bit values (CRoaring) and their portable byte format, read with a
// bounds-checked, validating reader.
//
// The engine writes bitmaps in the portable format without run containers: cookie 12346 (4
// bytes), container count (4 bytes), per container its key (2 bytes) and cardinality - 1 (2
// bytes), per container the byte offset of its data (4 bytes), then each container's data:
// ascending 2-byte values (cardinality <= 4096) or a 65,536-bit set (1024 eight-byte words). The
// reader also accepts the variant with run containers (cookie 12347), whose runs become array or
// bit-set containers. All integers are little-endian.
//
// Thread-safety: bitmaps are plain values; const operations may run concurrently.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <roaring/roaring.hh>
#include <span>
#include <string>

#include "vrell_core/result.hpp"

namespace vrell_core::utils::roaring {

using Bitmap = ::Roaring;

/// Calls `fn(value)` for each value in ascending order.
template <typename F>
void for_each(const Bitmap& bitmap, F&& fn) {
  roaring_uint32_iterator_t it;
  roaring_init_iterator(&bitmap.roaring, &it);
  while (it.has_value) {
    fn(it.current_value);
    roaring_advance_uint32_iterator(&it);
  }
}

/// Replaces run containers by array or bit-set containers.
void remove_runs(Bitmap& bitmap);

/// Byte length of the bitmap's portable form without run containers.
std::size_t portable_size(const Bitmap& bitmap);

/// Writes the portable form (without run containers) to the start of `out`.
/// Requires: out.size() >= portable_size(bitmap). Returns the number of bytes written.
std::size_t write_portable(const Bitmap& bitmap, std::span<std::uint8_t> out);

struct Read {
  Bitmap bitmap;
  std::size_t consumed = 0;  ///< bytes the portable form took from the input
};

/// Reads one portable bitmap from the start of `bytes` (either cookie), validating it: an unknown
/// cookie, more than 65,536 containers, data shorter than the headers announce, keys or array
/// values out of order or repeated, a bit set whose population differs from its cardinality, or
/// runs out of order or beyond 65,535 are refused with a text saying which. The result has no
/// run containers.
[[nodiscard]] std::expected<Read, std::string> read_portable(std::span<const std::uint8_t> bytes);

/// read_portable that also requires the bitmap to fill `bytes` exactly (input read from files).
/// Errors: IO with the reader's text, or "bitmap takes <n> of <m> bytes".
[[nodiscard]] Result<Bitmap> read_portable_exact(std::span<const std::uint8_t> bytes,
                                                 Here loc = Here::current());

}  // namespace vrell_core::utils::roaring
