#pragma once
// UTF-16 decoding into UTF-8: code units, or bytes in either byte order. Surrogate pairs combine
// into one character; what happens to an unpaired surrogate is the caller's choice. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::text {

/// `units` as UTF-8 text; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::span<const std::uint16_t> units);

/// `units` as UTF-8 text, or none when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8_strict(std::span<const std::uint16_t> units);

/// `bytes` read as UTF-16 code units in the given byte order, lossily; an odd last byte
/// becomes U+FFFD as well.
std::string utf16_bytes_to_utf8_lossy(std::string_view bytes, bool big_endian);

}  // namespace platform::text
