#pragma once
// Metrics of the 14 standard PDF fonts (character code, advance width, glyph name), generated
// from the fonts' AFM files. Constant data; thread-safe.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pdfglean::core_fonts {

/// One glyph: its code in the font's built-in encoding (-1 when not encoded), its advance width
/// in thousandths of the text size, and its name.
struct CharMetrics {
  int64_t code;
  double width;
  std::string_view name;
};

/// One standard font; `glyphs` in the order of its metrics file (encoded by code, then the rest).
struct FontMetrics {
  std::string_view name;
  std::string_view encoding_scheme;
  std::span<const CharMetrics> glyphs;
};

/// The 14 fonts in fixed order: Courier-Bold, Courier-BoldOblique, Courier-Oblique, Courier,
/// Helvetica-Bold, Helvetica-BoldOblique, Helvetica-Oblique, Helvetica, Symbol, Times-Bold,
/// Times-BoldItalic, Times-Italic, Times-Roman, ZapfDingbats. The records refer to static data.
[[nodiscard]] std::vector<FontMetrics> metrics();

/// The record whose name equals `base_font` exactly (no aliases), or nullptr.
[[nodiscard]] const FontMetrics* find(std::string_view base_font);

namespace data {
extern const FontMetrics* const kFonts[14];
}

}  // namespace pdfglean::core_fonts
