/*
 * Looks a name up with data::find_glyph in the Zapf table, passed together with its entry count.
 */
#include "pdfglean/zapfglyphnames.hpp"

#include "pdfglean/glyph_tables_data.hpp"

namespace pdfglean::zapfglyphnames {

std::optional<uint16_t> zapfdigbats_names_to_unicode(std::string_view name) {
  return data::find_glyph({data::kZapfGlyphNames, data::kZapfGlyphNamesCount}, name);
}

}  // namespace pdfglean::zapfglyphnames
