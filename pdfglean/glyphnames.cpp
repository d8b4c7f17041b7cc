#include "pdfglean/glyphnames.hpp"

#include "pdfglean/glyph_tables_data.hpp"

namespace pdfglean::data {

std::optional<uint16_t> find_glyph(std::span<const GlyphEntry> table, std::string_view name) {
  std::size_t left = 0;
  std::size_t right = table.size();
  std::size_t size = right;
  while (left < right) {
    std::size_t mid = left + size / 2;
    // string_view compares as unsigned bytes, a prefix before every longer name it begins.
    int cmp = table[mid].name.compare(name);
    if (cmp == 0) return table[mid].value;
    if (cmp > 0) {
      right = mid;
    } else {
      left = mid + 1;
    }
    size = right - left;
  }
  return std::nullopt;
}

}  // namespace pdfglean::data

namespace pdfglean::glyphnames {

std::optional<uint16_t> name_to_unicode(std::string_view name) {
  return data::find_glyph({data::kGlyphNames, data::kGlyphNamesCount}, name);
}

}  // namespace pdfglean::glyphnames
