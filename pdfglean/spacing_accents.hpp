#pragma once
// Spacing accents that typesetters draw as glyphs of their own over or under a letter (TeX's
// accent primitive draws the accent first, then the letter), and the letter they become with
// the accent's combining mark.
//
// Thread-safety: pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace pdfglean::spacing_accents {

/// True when `text` is exactly one spacing accent: ` ´ ˆ ˜ ¯ ˘ ˙ ¨ ˚ ˝ ˇ ¸ ˛.
bool is_spacing_accent(std::string_view text);

/// `letter` followed by the combining form of `accent`, composed (NFC): "¨" on "a" gives "ä".
/// A dotless i or j under an accent above takes its dot back ("¨" on "ı" gives "ï").
/// None when `accent` is not a spacing accent or `letter` does not start with a letter.
std::optional<std::string> accented(std::string_view accent, std::string_view letter);

}  // namespace pdfglean::spacing_accents
