#pragma once
// Glyph name -> Unicode lookups over constant, built-in tables. Thread-safe, allocation-free.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdfglean::glyphnames {

/// The UTF-16 code unit of a glyph name of the general table (Adobe Glyph List and TeX glyph
/// list), or none. Exact, case-sensitive; "uniXXXX"-style names are not parsed.
[[nodiscard]] std::optional<uint16_t> name_to_unicode(std::string_view name);

}  // namespace pdfglean::glyphnames
