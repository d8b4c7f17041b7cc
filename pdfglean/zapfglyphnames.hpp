#pragma once
// Glyph name -> Unicode lookup of the Zapf Dingbats glyph list (used only for the standard
// ZapfDingbats font). Thread-safe, allocation-free.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdfglean::zapfglyphnames {

/// The UTF-16 code unit of a Zapf Dingbats glyph name ("a1" ... "a191", "space"), or none.
[[nodiscard]] std::optional<uint16_t> zapfdigbats_names_to_unicode(std::string_view name);

}  // namespace pdfglean::zapfglyphnames
