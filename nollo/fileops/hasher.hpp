#pragma once
// Content hashes of the catalogue: the sampled identity hash of a file and the hash of a chunk's
// text. Both are BLAKE3 (unkeyed, 32 bytes) written as 64 lower-case hexadecimal digits.
//
// Thread-safety: both functions are free of shared state.

#include <filesystem>
#include <string>

#include "nollo/error.hpp"

namespace nollo::fileops::hasher {

/// The hash of exactly the UTF-8 bytes of `text`. No failure.
[[nodiscard]] std::string text_blake3_hash(std::string text);

/// Hashes three windows of at most 5120 bytes each, starting at offsets 0, n * 0.65 and n * 0.95
/// of the file's size n, fed to one hasher as one stream (overlapping windows are fed twice).
/// Never reads more than 15 KiB, whatever the file's size.
/// Errors: the file cannot be opened, its size cannot be read, or a seek or read fails; the
/// message names the path and the system's reason.
[[nodiscard]] Result<std::string> file_sample_hash(const std::filesystem::path& path);

}  // namespace nollo::fileops::hasher
