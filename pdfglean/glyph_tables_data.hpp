#pragma once
// Generated glyph-name tables (tools/pdf_tables). Package-internal: use glyphnames.hpp and
// zapfglyphnames.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pdfglean::data {

struct GlyphEntry {
  std::string_view name;
  uint16_t value;
};

/// The general table (Adobe Glyph List and TeX glyph list), sorted by name in unsigned byte
/// order; a name that the lists give different values stands twice, on adjacent entries.
extern const GlyphEntry kGlyphNames[];
extern const std::size_t kGlyphNamesCount;
/// The Zapf Dingbats glyph list, sorted the same way.
extern const GlyphEntry kZapfGlyphNames[];
extern const std::size_t kZapfGlyphNamesCount;

/// Binary search over a sorted table; of two equal names it returns whichever the search meets
/// first, so results are fixed by the table's layout.
std::optional<uint16_t> find_glyph(std::span<const GlyphEntry> table, std::string_view name);

}  // namespace pdfglean::data
