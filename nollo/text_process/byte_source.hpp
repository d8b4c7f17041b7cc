#pragma once
// A pull source of bytes for the streaming readers: an archive entry being decompressed, a file
// being read, or a text in memory.
//
// Thread-safety: a source belongs to the reader that pulls from it.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>

#include "nollo/error.hpp"

namespace nollo::text_process {

/// Fills up to `capacity` bytes at `buffer` and returns how many it wrote; 0 at the end.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t capacity)>;

/// The bytes of `text`, which is borrowed and must outlive the source.
inline ByteSource bytes_of(std::string_view text) {
  return [text, at = std::size_t{0}](char* buffer,
                                     std::size_t capacity) mutable -> Result<std::size_t> {
    const std::size_t n = std::min(capacity, text.size() - at);
    if (n > 0) std::memcpy(buffer, text.data() + at, n);
    at += n;
    return n;
  };
}

}  // namespace nollo::text_process
