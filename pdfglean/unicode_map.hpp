#pragma once
// ToUnicode entries of font dictionaries as code -> text maps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "pdfglean/fwd.hpp"
#include "pdfglean/objects.hpp"

namespace pdfglean {

/// Character code (the CMap's source bytes as a big-endian number) -> UTF-8 text.
using UnicodeMap = std::unordered_map<uint32_t, std::string>;

/// The font's ToUnicode map: none without the entry or for /Identity-H; a map (possibly empty)
/// for a CMap stream. Single surrogate-range destinations are dropped; so are malformed entries
/// (an odd or malformed UTF-16 destination, a source code of the wrong form), which a warning
/// diagnostic counts, while every valid pair is kept.
/// Errors: another name, a stream that cannot be decoded, an object of another kind.
/// Read through `x`, whose document budget of codes the map counts against (a map past it is
/// refused); each map is read once per extraction (a copy is returned).
[[nodiscard]] Lookup<std::optional<UnicodeMap>> get_unicode_map(Extraction& x,
                                                                const pdfweave::Dictionary& font);
/// What get_unicode_map reads (null for none), without the extraction's record of maps read
/// before. A map stream is read up to limits::kMaxCMapBytes; past it the rest is ignored and a
/// warning diagnostic says so.
[[nodiscard]] Lookup<std::shared_ptr<const UnicodeMap>> read_unicode_map(
    Extraction& x, const pdfweave::Dictionary& font);
/// The same outside an extraction.
[[nodiscard]] Lookup<std::optional<UnicodeMap>> get_unicode_map(const pdfweave::Document& doc,
                                                                const pdfweave::Dictionary& font);

/// The map from CMap text, of at most `max_codes` codes; malformed entries are left out and
/// counted in `dropped` (when given). Exposed for tests and fuzzing.
[[nodiscard]] Lookup<UnicodeMap> unicode_map_from_cmap(std::string_view cmap,
                                                       std::size_t max_codes = SIZE_MAX,
                                                       std::size_t* dropped = nullptr);

}  // namespace pdfglean
