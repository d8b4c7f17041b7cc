#pragma once
// PDF text strings -> UTF-8. Pure functions over constant tables; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "pdfglean/encodings.hpp"

namespace pdfglean {

/// A PDF text string or name as UTF-8: UTF-16BE after a 0xFE 0xFF marker (strings longer than
/// two bytes), PDFDocEncoding otherwise. Malformed UTF-16 units become U+FFFD.
[[nodiscard]] std::string pdf_to_utf8(std::string_view bytes);

/// The one-character text of `code` (callers pass the low byte) in `table`. A value of 0 (no
/// character) and a lone surrogate-range value give the empty text.
[[nodiscard]] std::string to_utf8(const EncodingTable& table, uint32_t code);

}  // namespace pdfglean
