#pragma once
// Text helpers shared by the PDF library: UTF-8 validation and lossy conversion, UTF-16 decoding
// and the quoted debug form of a text. Every function is pure.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pdfweave::unicode {

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// `bytes` as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Appends the UTF-8 form of `code_point` (U+FFFD for values that are not scalar values).
void append_utf8(std::string& out, char32_t code_point);

/// UTF-16 code units as UTF-8 text; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint16_t> units);

/// Bytes read as UTF-16 (big- or little-endian) into UTF-8 text; an odd last byte becomes U+FFFD.
std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian);

/// The text in double quotes with a backslash before `"` and `\`; \n, \r, \t and \0 for those
/// characters and \u{hex} for other control characters. Invalid UTF-8 is replaced first.
std::string debug_quote(std::string_view text);

}  // namespace pdfweave::unicode
