/*
 * Looks fonts up in the static table by a linear scan; metrics copies the records, but not the
 * glyph data they refer to.
 */
#include "pdfglean/core_fonts.hpp"

namespace pdfglean::core_fonts {

std::vector<FontMetrics> metrics() {
  std::vector<FontMetrics> out;
  out.reserve(14);
  for (const FontMetrics* f : data::kFonts) out.push_back(*f);
  return out;
}

const FontMetrics* find(std::string_view base_font) {
  for (const FontMetrics* f : data::kFonts) {
    if (f->name == base_font) return f;
  }
  return nullptr;
}

}  // namespace pdfglean::core_fonts
