#pragma once
// The standard strings of the Compact Font Format: the glyph and font names that every CFF
// program refers to by string id (0-390) instead of storing them. Package-internal.

#include <cstddef>
#include <string_view>

namespace pdfglean::cff {

inline constexpr std::size_t kStandardStringCount = 391;
/// By string id.
extern const std::string_view kStandardStrings[kStandardStringCount];

}  // namespace pdfglean::cff
