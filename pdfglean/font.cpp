/*
 * Turns a font dictionary into a font object, and turns the bytes of shown strings into codes,
 * widths and UTF-8 text for one-byte fonts. Building starts strictly by Subtype; when that is
 * refused, a warning is recorded and ever simpler substitutes are tried, so make_font always has a
 * font to hand back. Decoding takes a code off the front of the string, then looks it up in the
 * ToUnicode map and, failing that, in the encoding table. Fonts keep a bare pointer to their
 * dictionary and to the document's diagnostics, so the document must outlive them.
 */
#include "pdfglean/font.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "pdfglean/differences.hpp"
#include "pdfglean/extraction.hpp"
#include "pdfglean/font_internal.hpp"
#include "pdfglean/text_string.hpp"
#include "platform/log/log.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace pdfglean {

using pdfweave::Dictionary;
using pdfweave::Document;
using pdfweave::Object;
using pdfweave::diagnostics::Severity;

constexpr std::string_view kSource = "pdfglean";

// `bytes` is this function's own copy of the view and serves as the cursor: next_char shortens it
// until nothing is left, which ends the loop. The text is looked up by `text_code`, not `code`,
// since the two can differ in a composite font.
std::string PdfFont::decode(std::string_view bytes) const {
  std::string out;
  while (auto c = next_char(bytes)) out += decode_char(c->text_code);
  return out;
}

namespace {

std::optional<CharCode> next_byte(std::string_view& cursor) {
  if (cursor.empty()) return std::nullopt;
  // Without the unsigned cast, a byte such as 0xE9 could turn negative where char is signed and
  // widen to a huge code instead of 233.
  auto b = static_cast<unsigned char>(cursor.front());
  cursor.remove_prefix(1);
  return CharCode{b, 1, b};
}

// Writes out the whole map, so callers should build it only when a message is really needed.
std::string map_debug(const UnicodeMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [code, text] : map) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(code) + ": " + platform::text::debug_quoted(text);
  }
  return out + "}";
}

std::string dict_debug(const Dictionary* d) { return d ? d->debug_string() : "<<>>"; }

}  // namespace

std::string PdfSimpleFont::debug() const { return dict_debug(font); }

// A font without widths and a code without an entry end the same way, with `missing_width`.
double PdfSimpleFont::get_width(uint32_t code) const {
  if (widths == nullptr) return missing_width;
  auto it = widths->find(code);
  return it != widths->end() ? it->second : missing_width;
}

std::optional<CharCode> PdfSimpleFont::next_char(std::string_view& cursor) const {
  return next_byte(cursor);
}

// An entry in the ToUnicode map wins even when its text is empty. Only a code absent from an
// existing map is reported; a font with no map uses its encoding silently, or PDF_DOC_ENCODING
// when it has none.
std::string PdfSimpleFont::decode_char(uint32_t code) const {
  if (unicode_map) {
    if (auto it = unicode_map->find(code); it != unicode_map->end()) return it->second;
    std::string text = to_utf8(encoding ? *encoding : PDF_DOC_ENCODING, code);
    // Null until a maker sets it, so a font straight from the Extraction builders decodes without
    // reporting.
    if (diagnostics != nullptr) {
      // Keyed by font and code: the map's text is built once, however often the code is shown.
      std::string key = fmt::format("{}:{}", static_cast<const void*>(this), code);
      diagnostics->add_keyed(
          Severity::kNote, kSource, "missing " + key,
          [&] {
            return "missing char " + std::to_string(code) + " in unicode map " +
                   map_debug(*unicode_map) + " for " + debug();
          },
          object);
      // The differing prefixes, "missing" and "fallback", give the two notes of one code separate
      // keys, so the second is not taken for a repeat of the first.
      diagnostics->add_keyed(
          Severity::kNote, kSource, "fallback " + key,
          [&] {
            return "falling back to encoding " + std::to_string(code) + " -> " +
                   platform::text::debug_quoted(text);
          },
          object);
    }
    return text;
  }
  return to_utf8(encoding ? *encoding : PDF_DOC_ENCODING, code);
}

std::string PdfType3Font::debug() const { return dict_debug(font); }

// Brings glyph-space widths to the same thousandths that simple fonts use: a width of 50 under a
// horizontal scale of 0.01 gives 50 * 0.01 * 1000 = 500.
double PdfType3Font::get_width(uint32_t code) const {
  auto it = widths.find(code);
  return it != widths.end() ? it->second * matrix_x * 1000.0 : 0.0;
}

std::optional<CharCode> PdfType3Font::next_char(std::string_view& cursor) const {
  return next_byte(cursor);
}

std::string PdfType3Font::decode_char(uint32_t code) const {
  if (unicode_map) {
    if (auto it = unicode_map->find(code); it != unicode_map->end()) return it->second;
  }
  return to_utf8(encoding ? *encoding : PDF_DOC_ENCODING, code);
}

void font_internal::warn(Extraction& x, std::string text, std::optional<pdfweave::ObjectId> id) {
  x.diagnostics().add(Severity::kWarning, kSource, std::move(text), id);
}

namespace {

using font_internal::warn;

// The encoding table of a Type 3 font's Encoding name or dictionary; a Differences array is
// read once for every font that shares it.
Lookup<EncodingTable> type3_encoding(Extraction& x, const Object& enc) {
  const Document& doc = x.doc();
  if (const pdfweave::Name* n = enc.if_name()) return encoding_to_unicode_table(n->bytes);
  const Dictionary* d = enc.if_dict();
  if (d == nullptr) return std::unexpected(std::string("wrong type"));
  // Stays the base when BaseEncoding is absent, unreadable or not a name. A name that has no table
  // refuses the encoding instead.
  EncodingTable table = PDF_DOC_ENCODING;
  auto base = maybe_get_obj(doc, *d, "BaseEncoding");
  if (base && *base && (*base)->if_name()) {
    auto t = encoding_to_unicode_table((*base)->if_name()->bytes);
    if (!t) return std::unexpected(t.error());
    table = *t;
  }
  auto diffs = maybe_get_obj(doc, *d, "Differences");
  const pdfweave::Array* arr = diffs && *diffs ? (*diffs)->if_array() : nullptr;
  if (arr == nullptr) return table;
  // Only the parsed overrides are shared, not the finished table, because fonts with the same
  // Differences may start from different base encodings.
  auto overrides = x.shared_resource<TableOverrides>(
      "Type 3 Differences", *diffs, [&]() -> Lookup<std::shared_ptr<const TableOverrides>> {
        auto read = parse_type3_differences(*arr);
        if (!read) return std::unexpected(read.error());
        return std::make_shared<const TableOverrides>(*read);
      });
  if (!overrides) return std::unexpected(overrides.error());
  // An empty slot keeps the base entry, so the overrides must be applied after the base table is
  // chosen.
  for (std::size_t c = 0; c < 256; ++c) {
    if ((**overrides)[c]) table[c] = *(**overrides)[c];
  }
  return table;
}

// Encoding, FirstChar, LastChar and Widths are required and an unreadable ToUnicode map refuses
// the font, whereas a poor FontMatrix or FontBBox merely leaves the defaults in place.
Lookup<std::unique_ptr<PdfFont>> build_type3_font(Extraction& x, const Dictionary& dict) {
  const Document& doc = x.doc();
  auto font = std::make_unique<PdfType3Font>();
  font->font = &dict;
  const auto& map = x.unicode_map(dict);
  if (!map) return std::unexpected(map.error());
  font->unicode_map = *map;
  auto enc = maybe_get_obj(doc, dict, "Encoding");
  if (!enc) return std::unexpected(enc.error());
  if (*enc == nullptr) return std::unexpected(std::string("Encoding"));
  auto table = type3_encoding(x, **enc);
  if (!table) return std::unexpected(table.error());
  font->encoding = *table;
  if (auto m = get_opt_floats(doc, dict, "FontMatrix"); m && m->size() >= 4) {
    const auto& v = *m;
    // The square root of the determinant is the matrix's mean scale, and the absolute value
    // accepts mirrored glyph spaces. For [0.001 0 0 0.001 0 0] it is 0.001, which with a height of
    // 1000 gives an em of 1.
    double scale = std::sqrt(std::abs(v[0] * v[3] - v[1] * v[2]));
    // A singular matrix, or one whose first entry is 0 (a quarter turn), changes neither
    // `matrix_x` nor `em`; the two are replaced together or not at all.
    if (std::isfinite(scale) && scale > 0 && std::isfinite(v[0]) && v[0] != 0) {
      font->matrix_x = std::abs(v[0]);
      double height = 1000.0;
      if (auto box = get_opt_floats(doc, dict, "FontBBox"); box && box->size() >= 4) {
        // The absolute difference allows the box's corners in either order; a flat box keeps the
        // height of 1000.
        double h = std::abs((*box)[3] - (*box)[1]);
        if (std::isfinite(h) && h > 0) height = h;
      }
      font->em = std::clamp(scale * height, 1e-3, 1e3);
    }
  }
  auto first = get_i64(dict, "FirstChar");
  auto last = get_i64(dict, "LastChar");
  auto widths = get_floats(doc, dict, "Widths");
  if (!first || !last || !widths)
    return std::unexpected(!first ? first.error() : !last ? last.error() : widths.error());
  // Refused before any sum is made of it.
  if (*first < 0 || *first > 255) return std::unexpected(std::string("FirstChar outside 0-255"));
  for (std::size_t k = 0; k < widths->size(); ++k)
    font->widths.insert_or_assign(static_cast<uint32_t>(*first + static_cast<int64_t>(k)),
                                  (*widths)[k]);
  // With FirstChar 65 and three widths, the codes are 65, 66 and 67, so LastChar has to be 67. A
  // mismatch discards the font, including the widths just filled in.
  if (*first + static_cast<int64_t>(widths->size()) - 1 != *last)
    return std::unexpected(std::string("FirstChar, LastChar and Widths disagree"));
  return std::unique_ptr<PdfFont>(std::move(font));
}

// What is left of a font that could not be built: its encoding name and ToUnicode map when
// they read, so that its text still shows.
std::shared_ptr<PdfFont> fallback_font(Extraction& x, const Dictionary& dict) {
  auto font = std::make_shared<PdfSimpleFont>();
  font->font = &dict;
  if (const auto& map = x.unicode_map(dict); map) font->unicode_map = *map;
  auto enc = maybe_get_obj(x.doc(), dict, "Encoding");
  // An Encoding dictionary is not tried here; without a usable name the encoding stays unset and
  // decode_char uses PDF_DOC_ENCODING.
  if (enc && *enc && (*enc)->if_name()) {
    if (auto t = encoding_to_unicode_table((*enc)->if_name()->bytes)) font->encoding = *t;
  }
  return font;
}

// The font without its place in the document: diagnostics and object are set by make_font.
std::shared_ptr<PdfFont> unplaced_font(Extraction& x, const Dictionary& dict,
                                       std::optional<pdfweave::ObjectId> id) {
  auto built = build_font(x, dict);
  if (built) return std::shared_ptr<PdfFont>(std::move(*built));
  const Document& doc = x.doc();
  // Recorded before a substitute is chosen, so every substitution leaves the reason for the
  // refusal behind.
  warn(x, "font not built (" + built.error() + "), using a fallback: " + dict.debug_string(), id);
  // A composite font keeps its two-byte codes and ToUnicode text where it can.
  auto subtype = get_name_string(doc, dict, "Subtype");
  if (subtype && *subtype == "Type0") {
    // The member defaults do the rest: Identity-H look-up and a width of 1000 for each CID. The
    // bytes 00 41 thus read as the single code 65.
    auto cid = std::make_shared<PdfCIDFont>();
    cid->font = &dict;
    if (const auto& map = x.unicode_map(dict); map) cid->unicode_map = *map;
    return cid;
  }
  // Type 3 fonts skip this step because PdfSimpleFont returns its widths without applying a
  // FontMatrix. They go to the plain fallback, as does a font whose Subtype cannot be read.
  if (subtype && *subtype != "Type3") {
    if (auto lenient = build_lenient_simple_font(x, dict))
      return std::shared_ptr<PdfFont>(std::move(*lenient));
  }
  return fallback_font(x, dict);
}

}  // namespace

// Every Subtype other than Type0 and Type3 is handled as a simple font, unknown names included;
// only a Subtype that cannot be read is an error here.
Lookup<std::unique_ptr<PdfFont>> build_font(Extraction& x, const Dictionary& dict) {
  auto subtype = get_name_string(x.doc(), dict, "Subtype");
  if (!subtype) return std::unexpected("Subtype: " + subtype.error());
  if (*subtype == "Type0") return font_internal::build_cid_font(x, dict);
  if (*subtype == "Type3") return build_type3_font(x, dict);
  auto simple = build_simple_font(x, dict);
  if (!simple) return std::unexpected(simple.error());
  return std::unique_ptr<PdfFont>(std::move(*simple));
}

// The Extraction ends with this call, but the font holds its parsed resources through shared
// pointers and reports to the document's own list, so it remains usable.
Lookup<std::unique_ptr<PdfFont>> build_font(const Document& doc, const Dictionary& dict) {
  Extraction x(doc);
  auto font = build_font(x, dict);
  if (font) (*font)->diagnostics = &doc.diagnostics;
  return font;
}

Lookup<std::unique_ptr<PdfSimpleFont>> build_simple_font(const Document& doc,
                                                         const Dictionary& dict) {
  Extraction x(doc);
  auto font = build_simple_font(x, dict);
  if (font) (*font)->diagnostics = &doc.diagnostics;
  return font;
}

// Never fails: a refused font comes back as a substitute. Diagnostics and object are set last, in
// one place, so that they reach whichever kind of font was chosen.
std::shared_ptr<PdfFont> make_font(Extraction& x, const Dictionary& dict,
                                   std::optional<pdfweave::ObjectId> id) {
  std::shared_ptr<PdfFont> font = unplaced_font(x, dict, id);
  font->diagnostics = &x.diagnostics();
  font->object = id;
  return font;
}

// With a fresh Extraction nothing parsed is reused from earlier fonts, and without an id the
// font's notes name no object.
std::shared_ptr<PdfFont> make_font(const Document& doc, const Dictionary& dict) {
  Extraction x(doc);
  return make_font(x, dict);
}

}  // namespace pdfglean
