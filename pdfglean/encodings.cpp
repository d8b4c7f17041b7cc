/*
 * Builds code-unit tables from lists of glyph names: the encoding's name picks a constant list,
 * and each of its names is resolved through the glyph-name table. Nothing is cached, so every call
 * builds the table anew.
 */
#include "pdfglean/encodings.hpp"

#include "pdfglean/glyphnames.hpp"
#include "pdfglean/text_string.hpp"

namespace pdfglean {

std::expected<EncodingTable, std::string> glyph_names_to_table(
    std::span<const std::string_view, 256> names) {
  EncodingTable table{};
  for (std::size_t code = 0; code < 256; ++code) {
    if (names[code].empty()) continue;
    auto value = glyphnames::name_to_unicode(names[code]);
    // One unknown name fails the whole table; no partial result is returned.
    if (!value) return std::unexpected("unknown glyph name " + std::string(names[code]));
    table[code] = *value;
  }
  return table;
}

std::expected<EncodingTable, std::string> encoding_to_unicode_table(std::string_view name) {
  if (name == "WinAnsiEncoding") return glyph_names_to_table(WIN_ANSI_ENCODING);
  if (name == "MacRomanEncoding") return glyph_names_to_table(MAC_ROMAN_ENCODING);
  if (name == "MacExpertEncoding") return glyph_names_to_table(MAC_EXPERT_ENCODING);
  return std::unexpected("unexpected encoding \"" + pdf_to_utf8(name) + "\"");
}

}  // namespace pdfglean
