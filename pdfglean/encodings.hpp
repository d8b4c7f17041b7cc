#pragma once
// The predefined simple-font encodings and the PDFDocEncoding table. Constant data; thread-safe.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pdfglean {

/// 256 UTF-16 code units indexed by a one-byte character code; 0 means "no character".
using EncodingTable = std::array<uint16_t, 256>;

/// PDFDocEncoding; undefined codes 0x00-0x17 hold their own value, 0x7F, 0x9F and 0xAD hold 0.
extern const EncodingTable PDF_DOC_ENCODING;
/// Glyph names by code ("" for an empty slot).
extern const std::string_view WIN_ANSI_ENCODING[256];
/// StandardEncoding: the built-in encoding that Type 1 font programs may name.
extern const std::string_view STANDARD_ENCODING[256];
extern const std::string_view MAC_ROMAN_ENCODING[256];
extern const std::string_view MAC_EXPERT_ENCODING[256];

/// The table of "WinAnsiEncoding", "MacRomanEncoding" or "MacExpertEncoding" (exact bytes).
/// Errors: any other name, as "unexpected encoding \"<name>\"".
[[nodiscard]] std::expected<EncodingTable, std::string> encoding_to_unicode_table(
    std::string_view name);

/// Glyph names -> code units through the general glyph-name table; an empty name gives 0.
/// Errors: a name the table does not know ("unknown glyph name <name>").
[[nodiscard]] std::expected<EncodingTable, std::string> glyph_names_to_table(
    std::span<const std::string_view, 256> names);

}  // namespace pdfglean
