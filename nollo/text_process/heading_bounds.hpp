#pragma once
// How much of its headings a chunk carries. Every chunk copies its block's title and heading
// path, so one heading of a megabyte above thousands of chunks would cost a megabyte each: an
// entry is cut to kMaxHeadingBytes (at a character boundary) and a path holds at most
// kMaxHeadingDepth entries. Real headings are far shorter and shallower; the cut keeps the
// start, which is what a reader of a citation needs to place it.
//
// Thread-safety: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace nollo::text_process {

/// Largest heading entry (or title) one chunk carries, in bytes.
inline constexpr std::size_t kMaxHeadingBytes = 1024;
/// Most entries one chunk's heading path holds; deeper headings are left out of the path.
inline constexpr std::size_t kMaxHeadingDepth = 32;

/// `heading` cut to at most kMaxHeadingBytes, never inside a UTF-8 sequence (a sequence that
/// is not well-formed counts as one byte).
std::string bounded_heading(std::string_view heading);

}  // namespace nollo::text_process
