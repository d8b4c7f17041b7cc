/*
 * Turns a font's ToUnicode entry into a map from codes to UTF-8 text. read_unicode_map resolves
 * the entry, reads its stream and passes the bytes to unicode_map_from_cmap, then charges the
 * codes kept to the extraction's budget. get_unicode_map takes the shared result from the
 * extraction and returns a copy. A null pointer or empty optional means no map, which is distinct
 * from an empty map.
 */
#include "pdfglean/unicode_map.hpp"

#include <fmt/format.h>

#include <vector>

#include "pdfglean/cmap_reader.hpp"
#include "pdfglean/extraction.hpp"
#include "pdfglean/limits.hpp"
#include "pdfglean/text_string.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf16.hpp"

namespace pdfglean {

Lookup<UnicodeMap> unicode_map_from_cmap(std::string_view cmap, std::size_t max_codes,
                                         std::size_t* dropped) {
  // Collects both the entries read_to_unicode rejects and those rejected below.
  std::size_t bad = 0;
  auto pairs = read_to_unicode(cmap, max_codes, &bad);
  if (!pairs) return std::unexpected(pairs.error());
  UnicodeMap out;
  out.reserve(pairs->size());
  std::vector<uint16_t> units;
  for (auto& [code, dst] : *pairs) {
    if (dst.size() % 2 != 0) {
      ++bad;
      continue;
    }
    units.clear();
    // Joins big-endian byte pairs: D8 and 3D make 0xD83D. The unsigned casts stop bytes from 0x80
    // up from being sign-extended where char is signed.
    for (std::size_t i = 0; i < dst.size(); i += 2)
      units.push_back(static_cast<uint16_t>((static_cast<unsigned char>(dst[i]) << 8) |
                                            static_cast<unsigned char>(dst[i + 1])));
    // Skipped without raising bad, so a lone surrogate such as <D800> never shows in the count of
    // malformed entries.
    if (units.size() == 1 && units[0] >= 0xD800 && units[0] <= 0xDFFF) continue;
    auto text = platform::text::utf16_to_utf8_strict(units);
    if (!text) {
      ++bad;
      continue;
    }
    out.emplace(code, std::move(*text));
  }
  // Adds to the caller's count rather than setting it; the early error return leaves it untouched.
  if (dropped != nullptr) *dropped += bad;
  return out;
}

Lookup<std::optional<UnicodeMap>> get_unicode_map(Extraction& x, const pdfweave::Dictionary& font) {
  const Lookup<SharedUnicodeMap>& shared = x.unicode_map(font);
  if (!shared) return std::unexpected(shared.error());
  if (*shared == nullptr) return std::optional<UnicodeMap>{};
  return std::optional<UnicodeMap>(**shared);
}

Lookup<SharedUnicodeMap> read_unicode_map(Extraction& x, const pdfweave::Dictionary& font) {
  auto entry = maybe_get_obj(x.doc(), font, "ToUnicode");
  if (!entry) return std::unexpected(entry.error());
  if (*entry == nullptr) return SharedUnicodeMap();
  if (const pdfweave::Name* n = (*entry)->if_name()) {
    std::string text = pdf_to_utf8(n->bytes);
    if (text == "Identity-H") return SharedUnicodeMap();
    return std::unexpected("not yet implemented: unsupported ToUnicode name: " +
                           platform::text::debug_quoted(text));
  }
  const pdfweave::Stream* s = (*entry)->if_stream();
  if (s == nullptr) return std::unexpected("unsupported cmap " + (*entry)->debug_string());
  const pdfweave::Object* raw = font.find("ToUnicode");
  // Taken from the entry as written, before any reference is followed; a direct object has no id.
  std::optional<pdfweave::ObjectId> id =
      raw->if_reference() ? std::optional(*raw->if_reference()) : std::nullopt;
  // Kept as the map it makes, not as bytes; read no further than a map can be worth.
  auto bytes = x.contents(*s, id, /*keep=*/false, limits::kMaxCMapBytes);
  if (!bytes) return std::unexpected(bytes.error());
  // A cut stream is not an error: the map is built from the bytes that were read.
  if (bytes->cut) {
    x.diagnostics().add(pdfweave::diagnostics::Severity::kWarning, "pdfglean",
                        fmt::format("ToUnicode map read up to its limit of {} bytes; the rest of "
                                    "it is ignored",
                                    limits::kMaxCMapBytes),
                        id);
  }
  // The CMap reader works on bytes, so a map with binary strings is read rather than refused.
  std::size_t dropped = 0;
  // The limit is what earlier maps have left of the document's budget, not a fixed size per map.
  auto map = unicode_map_from_cmap(bytes->bytes, x.unicode_codes_left(), &dropped);
  if (!map) {
    // Reworded so that the message names the budget of the whole document instead of the remainder
    // passed in above.
    if (map.error().starts_with(kTooManyCodes)) {
      return std::unexpected(
          fmt::format("the ToUnicode maps of this document hold more than its "
                      "budget of {} codes",
                      x.unicode_code_budget()));
    }
    return std::unexpected(map.error());
  }
  // Charged only once the map is built, and only for codes kept: 10 pairs with 2 dropped cost 8.
  x.spend_unicode_codes(map->size());
  if (dropped > 0) {
    x.diagnostics().add(pdfweave::diagnostics::Severity::kWarning, "pdfglean",
                        fmt::format("ToUnicode map: {} malformed entries left out, {} kept",
                                    dropped, map->size()),
                        id);
  }
  // The move comes last because the budget and the warning both need the map's size.
  return std::make_shared<const UnicodeMap>(std::move(*map));
}

Lookup<std::optional<UnicodeMap>> get_unicode_map(const pdfweave::Document& doc,
                                                  const pdfweave::Dictionary& font) {
  // A fresh extraction starts with its own budget and no maps read; the returned copy outlives it.
  Extraction x(doc);
  return get_unicode_map(x, font);
}

}  // namespace pdfglean
