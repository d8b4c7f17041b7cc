#pragma once
// The font builders shared by font.cpp (simple and Type 3 fonts, the fallbacks) and
// cid_font.cpp (composite fonts). Package-internal.

#include <memory>
#include <optional>
#include <string>

#include "pdfglean/font.hpp"

namespace pdfglean::font_internal {

/// A warning diagnostic of the font model.
void warn(Extraction& x, std::string text, std::optional<pdfweave::ObjectId> id);

/// A composite font from its Type 0 dictionary. Errors: why it cannot be built.
[[nodiscard]] Lookup<std::unique_ptr<PdfFont>> build_cid_font(Extraction& x,
                                                              const pdfweave::Dictionary& dict);

}  // namespace pdfglean::font_internal
