#pragma once
// The font model: turns the bytes of a shown string into character codes, advance widths and
// Unicode text. Fonts are built once per font dictionary and document (the extraction's cache),
// never changed after, and shared by the pages and graphics states that use them on one thread.
// What several fonts may share (a ToUnicode map, a CMap, a W array, a font program's encoding,
// a Differences array) is read once per document and held by each font through a shared
// pointer to its parsed form, which depends on nothing but the resource (and what its kind of
// the extraction's cache names besides). What a font has to report (a code its map lacks) goes
// to the document's diagnostics.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdfglean/cmap_reader.hpp"
#include "pdfglean/code_lookup.hpp"
#include "pdfglean/encodings.hpp"
#include "pdfglean/fwd.hpp"
#include "pdfglean/objects.hpp"
#include "pdfglean/unicode_map.hpp"

namespace pdfglean {

/// One character code taken from a string: `code` selects the glyph (the CID of a composite
/// font, else the byte), `length` is its length in bytes and `text_code` the code as the string
/// holds it, which ToUnicode maps are keyed by.
struct CharCode {
  uint32_t code;
  uint8_t length;
  uint32_t text_code;
};

/// Code (or CID) -> width in glyph units (1/1000 of text space).
using WidthMap = std::unordered_map<uint32_t, double>;

class PdfFont {
 public:
  virtual ~PdfFont() = default;

  /// The font dictionary in its debug form.
  virtual std::string debug() const = 0;
  /// The code's advance in glyph units.
  virtual double get_width(uint32_t code) const = 0;
  /// Takes the next code from the front of `cursor`; none at the end of the string.
  virtual std::optional<CharCode> next_char(std::string_view& cursor) const = 0;
  /// The Unicode text (may be empty) of a code as the string holds it (`CharCode::text_code`).
  virtual std::string decode_char(uint32_t code) const = 0;

  /// The height of the font's em in text space for a font size of 1: 1 for every font whose
  /// glyph space has 1000 units to the em; Type 3 fonts tell it by FontMatrix and FontBBox.
  virtual double size_scale() const { return 1.0; }

  /// The whole string decoded, codes' texts joined.
  std::string decode(std::string_view bytes) const;

  /// Where the font reports what it meets while decoding (the document's list), and the
  /// font's object there; set by make_font. Borrowed from the document.
  pdfweave::diagnostics::Diagnostics* diagnostics = nullptr;
  std::optional<pdfweave::ObjectId> object;
};

/// Type1, TrueType, MMType1 and every other simple font: one-byte codes.
class PdfSimpleFont final : public PdfFont {
 public:
  std::optional<EncodingTable> encoding;
  const pdfweave::Dictionary* font = nullptr;
  /// Null without widths (every code takes the missing width).
  std::shared_ptr<const WidthMap> widths;
  /// Null without a ToUnicode map.
  std::shared_ptr<const UnicodeMap> unicode_map;
  double missing_width = 0.0;

  std::string debug() const override;
  double get_width(uint32_t code) const override;
  std::optional<CharCode> next_char(std::string_view& cursor) const override;
  std::string decode_char(uint32_t code) const override;
};

/// Type 3 fonts: one-byte codes; widths of the Widths array in glyph space, mapped to text
/// space by the FontMatrix.
class PdfType3Font final : public PdfFont {
 public:
  std::optional<EncodingTable> encoding;
  const pdfweave::Dictionary* font = nullptr;
  WidthMap widths;
  /// Null without a ToUnicode map.
  std::shared_ptr<const UnicodeMap> unicode_map;
  /// The FontMatrix's horizontal scale ([0.001 0 0 0.001 0 0] when absent or unusable).
  double matrix_x = 0.001;
  /// The height of the glyphs in text space for a font size of 1: the FontBBox's height (1000
  /// when it gives none) through the FontMatrix.
  double em = 1.0;

  std::string debug() const override;
  /// The width in thousandths of text space (Widths times the FontMatrix); 0 for a code
  /// without a width.
  double get_width(uint32_t code) const override;
  double size_scale() const override { return em; }
  std::optional<CharCode> next_char(std::string_view& cursor) const override;
  /// A code missing from an existing map falls back to the encoding table.
  std::string decode_char(uint32_t code) const override;
};

/// CIDs `first`..`last` have the width `width` (a "c1 c2 w" entry of W).
struct CidWidthRange {
  uint32_t first;
  uint32_t last;
  double width;
};

/// The widths a W array gives.
struct CidWidths {
  /// Widths of single CIDs ("c [w1 w2 ...]" entries).
  WidthMap singles;
  /// Widths of CID ranges ("c1 c2 w" entries), sorted by first CID.
  std::vector<CidWidthRange> ranges;
};

/// Type 0 (composite) fonts: codes of one to four bytes mapped to CIDs through the CMap; widths
/// by CID; text from the ToUnicode map by character code, else, for a font of one of the Adobe
/// character collections, from the collection's CID-to-Unicode table by CID.
class PdfCIDFont final : public PdfFont {
 public:
  /// The CMap's code-space and CID ranges, sorted for look-up. Never null.
  std::shared_ptr<const CodeLookup> lookup = identity_h_lookup();
  const pdfweave::Dictionary* font = nullptr;
  /// The descendant's W entry; null without one.
  std::shared_ptr<const CidWidths> widths;
  /// Null without a ToUnicode map.
  std::shared_ptr<const UnicodeMap> unicode_map;
  /// CID -> Unicode code point (0: none) of the font's character collection, shared.
  std::shared_ptr<const std::vector<uint32_t>> collection;
  double default_width = 1000.0;

  std::string debug() const override;
  /// The CID's width from W, else the default width (DW, 1000 without it).
  double get_width(uint32_t cid) const override;
  /// A byte sequence that no code-space range covers loses its first byte, and a code that no
  /// CID range covers is skipped; decoding goes on after either.
  std::optional<CharCode> next_char(std::string_view& cursor) const override;
  std::string decode_char(uint32_t code) const override;

  /// Identity-H (two-byte codes to CIDs of the same value) ready for look-up, shared.
  static const std::shared_ptr<const CodeLookup>& identity_h_lookup();
};

/// Builds the font for a font dictionary (the object `id`, when known) by its Subtype, reading
/// its streams through `x`. A font the model cannot build falls back to a simple font with
/// whatever encoding and ToUnicode map could be read, no widths and a missing width of 0, so its
/// text still shows; why it fell back is a warning diagnostic.
std::shared_ptr<PdfFont> make_font(Extraction& x, const pdfweave::Dictionary& font,
                                   std::optional<pdfweave::ObjectId> id = std::nullopt);
/// The same outside an extraction (a fresh one for this font).
std::shared_ptr<PdfFont> make_font(const pdfweave::Document& doc, const pdfweave::Dictionary& font);

/// The strict builders behind make_font; errors say why a font was refused.
[[nodiscard]] Lookup<std::unique_ptr<PdfFont>> build_font(Extraction& x,
                                                          const pdfweave::Dictionary& font);
[[nodiscard]] Lookup<std::unique_ptr<PdfFont>> build_font(const pdfweave::Document& doc,
                                                          const pdfweave::Dictionary& font);
[[nodiscard]] Lookup<std::unique_ptr<PdfSimpleFont>> build_simple_font(
    Extraction& x, const pdfweave::Dictionary& font);
[[nodiscard]] Lookup<std::unique_ptr<PdfSimpleFont>> build_simple_font(
    const pdfweave::Document& doc, const pdfweave::Dictionary& font);
/// The simple-font construction that degrades instead of refusing: widths it cannot find are
/// left out (codes take the missing width), unreadable ToUnicode maps, font programs, base
/// encodings and Differences entries are skipped.
[[nodiscard]] Lookup<std::unique_ptr<PdfSimpleFont>> build_lenient_simple_font(
    Extraction& x, const pdfweave::Dictionary& font);

}  // namespace pdfglean
