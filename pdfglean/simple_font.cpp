// Construction of simple fonts: encoding table, ToUnicode completion from Differences, widths.
#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "pdfglean/cff_encoding.hpp"
#include "pdfglean/core_fonts.hpp"
#include "pdfglean/differences.hpp"
#include "pdfglean/extraction.hpp"
#include "pdfglean/font.hpp"
#include "pdfglean/glyphnames.hpp"
#include "pdfglean/limits.hpp"
#include "pdfglean/text_string.hpp"
#include "pdfglean/type1_encoding.hpp"
#include "pdfglean/zapfglyphnames.hpp"
#include "platform/log/log.hpp"
#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace pdfglean {
namespace {

using pdfweave::Dictionary;
using pdfweave::Document;
using pdfweave::Object;
using pdfweave::diagnostics::Severity;
using BuiltinEncoding = std::map<uint32_t, std::string>;

// Puts text in compatibility form so that complete_map can tell a difference of form from a real
// one: the ligature U+FB01 and the two letters "fi" both come out as "fi". When ICU reports a
// failure the input comes back unchanged, and the comparison is then made on the plain text.
std::string nfkc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = norm->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

// The halves of UTF-16 pairs, 0xD800 to 0xDFFF, cannot be encoded in UTF-8 on their own and give
// an empty string. A code mapped to one can therefore still get an entry in complete_map, with
// empty text.
std::string unit_text(uint16_t u) {
  if (u >= 0xD800 && u <= 0xDFFF) return {};  // a lone surrogate has no text
  std::string s;
  platform::text::append_utf8(s, u);
  return s;
}

// Working state for one font. It holds references, so the extraction, document, dictionary and
// font must outlive it. Order matters: font.unicode_map has to be set before encoding_table runs,
// because apply_differences completes it, and encoding_table has to run before widths, because
// standard_widths reads font.encoding.
struct Builder {
  Extraction& x;
  const Document& doc;
  const Dictionary& dict;
  // When set, an unknown BaseEncoding name, refused Differences or missing widths no longer fail
  // the font. An Encoding that directly names an unknown encoding still does.
  bool lenient;
  std::string base_font;
  std::string subtype;
  PdfSimpleFont& font;

  std::optional<EncodingTable> builtin_table(const BuiltinEncoding* builtin) const;
  Lookup<void> apply_differences(const Object& diffs, EncodingTable& table);
  void complete_map(const ParsedDifferences& parsed, const Object& key);
  void note_unknown_glyphs(const ParsedDifferences& parsed, const Object& key);
  Lookup<void> encoding_table(const Object* enc, const BuiltinEncoding* builtin);
  Lookup<void> widths(const Dictionary* descriptor);
  Lookup<void> standard_widths(const core_fonts::FontMetrics& metrics);
  void note(std::string text) const {
    x.diagnostics().add(Severity::kNote, "pdfglean", std::move(text));
  }
};

// The font's own encoding, which an Encoding dictionary without BaseEncoding differs from: that
// of its embedded Type 1 program, or the built-in encoding of a standard font. PDFDocEncoding is
// a poor stand-in there (0xAE would read as a registered sign instead of the fi ligature).
std::optional<EncodingTable> Builder::builtin_table(const BuiltinEncoding* builtin) const {
  // An embedded program goes before the metrics of a standard font. Its glyphs are laid over
  // PDF_DOC_ENCODING, so a code it does not list, or lists with an unknown glyph name, keeps the
  // PDFDocEncoding value.
  if (builtin) {
    EncodingTable table = PDF_DOC_ENCODING;
    for (const auto& [code, glyph] : *builtin) {
      // Keys are 32 bits wide but the table ends at 255. Larger codes are skipped here, whereas
      // encoding_table fails on them when the font has no Encoding entry.
      if (code > 255) continue;
      if (auto u = glyphnames::name_to_unicode(pdf_to_utf8(glyph))) table[code] = *u;
    }
    return table;
  }
  const core_fonts::FontMetrics* metrics = core_fonts::find(base_font);
  if (metrics == nullptr) return std::nullopt;
  bool zapf = metrics->name == "ZapfDingbats";
  // Unlike the table for an embedded program, this one starts blank: a code that the metrics do
  // not cover takes nothing from PDFDocEncoding.
  EncodingTable table{};
  for (const auto& g : metrics->glyphs) {
    // Negative codes must go before the cast to size_t, which would turn -1 into a huge index.
    if (g.code < 0 || g.code > 255) continue;
    auto u = zapf ? zapfglyphnames::zapfdigbats_names_to_unicode(g.name)
                  : glyphnames::name_to_unicode(g.name);
    if (u) table[static_cast<std::size_t>(g.code)] = *u;
  }
  return table;
}

// Read once per array for every font that shares it; each font applies it to its own table
// and map.
Lookup<void> Builder::apply_differences(const Object& diffs, EncodingTable& table) {
  // A refusal travels inside the shared result as data instead of failing the read, so strict and
  // lenient fonts can use the same one and each decides by its own mode below. The caller has to
  // make sure that diffs is an array, as encoding_table does, because the result of if_array() is
  // dereferenced.
  auto parsed = x.shared_resource<ParsedDifferences>(
      "Differences", &diffs, [&]() -> Lookup<std::shared_ptr<const ParsedDifferences>> {
        auto read = parse_differences(doc, *diffs.if_array());
        if (!read) return std::unexpected(read.error());
        return std::make_shared<const ParsedDifferences>(std::move(*read));
      });
  if (!parsed) return std::unexpected(parsed.error());
  const ParsedDifferences& p = **parsed;
  if (p.refusal && !lenient) return std::unexpected(*p.refusal);
  // Codes without a value in the parsed table keep what the base encoding gave them: [65 /B]
  // changes entry 65 alone.
  for (std::size_t c = 0; c < 256; ++c) {
    if (p.table[c]) table[c] = *p.table[c];
  }
  bool awesome = base_font.find("FontAwesome") != std::string::npos;
  // A FontAwesome font with a ToUnicode map gets no such notes; complete_map answers there with
  // empty text for codes whose unknown name comes first.
  if (!font.unicode_map || !awesome) note_unknown_glyphs(p, diffs);
  if (font.unicode_map) complete_map(p, diffs);
  return {};
}

// "unknown glyph name" once per array and base font name.
void Builder::note_unknown_glyphs(const ParsedDifferences& parsed, const Object& key) {
  if (parsed.unknown_glyphs.empty()) return;
  (void)x.shared_resource<bool>("unknown glyphs for " + base_font, &key,
                                [&]() -> Lookup<std::shared_ptr<const bool>> {
                                  for (const auto& glyph : parsed.unknown_glyphs)
                                    note("unknown glyph name '" + glyph + "' for font " + base_font);
                                  // The value is a mere marker. The notes are a side effect of
                                  // making it, so a later request that finds it adds none.
                                  return std::make_shared<const bool>(true);
                                });
}

// The font's ToUnicode map completed by the array: codes it lacks take the text of their first
// known glyph name (or, in a FontAwesome font, the empty text of an unknown one that comes
// first); a code whose text differs from its first known glyph's is noted. Made once per map,
// array and FontAwesome-ness, and shared; the map read from the font's ToUnicode stays as read.
void Builder::complete_map(const ParsedDifferences& parsed, const Object& key) {
  bool awesome = base_font.find("FontAwesome") != std::string::npos;
  const std::shared_ptr<const UnicodeMap>& base = font.unicode_map;
  // The address of the base map is part of the key because fonts can share a Differences array and
  // still have different ToUnicode maps. The FontAwesome flag is there because it changes which
  // codes are added.
  auto completed = x.shared_resource<UnicodeMap>(
      fmt::format("ToUnicode {} completed{}", static_cast<const void*>(base.get()),
                  awesome ? " (FontAwesome)" : ""),
      &key, [&]() -> Lookup<std::shared_ptr<const UnicodeMap>> {
        std::vector<std::pair<uint32_t, std::string>> added;
        for (uint32_t c = 0; c < 256; ++c) {
          const auto& first = parsed.first[c];
          // With unknown_at 3 and known_at 7 the unknown name came first and the code gets empty
          // text; the other way round the known glyph supplies it.
          bool unknown_first = awesome && first.unknown_at &&
                               (!first.known_at || *first.unknown_at < *first.known_at);
          std::optional<std::string> before;
          // Text already in the map wins. A glyph name that disagrees with it is noted below but
          // does not replace it.
          if (auto it = base->find(c); it != base->end()) {
            before = it->second;
          } else if (unknown_first) {
            added.emplace_back(c, std::string());
            // Setting this keeps the code from being added a second time below. A known glyph
            // later in the array is then compared with the empty text and noted as a mismatch.
            before = std::string();
          }
          if (!first.known_at) continue;
          std::string text = unit_text(first.known);
          if (!before) {
            added.emplace_back(c, std::move(text));
          } else if (*before != text) {
            // The flag in the note is true when the two texts differ in form alone, as U+FB01 and
            // "fi" do.
            bool same = nfkc(*before) == nfkc(text);
            note("Unicode mismatch " + std::string(same ? "true" : "false") + " " +
                 first.known_glyph + " " + platform::text::debug_quoted(*before) + " Ok(" +
                 platform::text::debug_quoted(text) + ") [" + std::to_string(first.known) + "]");
          }
        }
        // With nothing to add, the map is shared as it is and no copy is made.
        if (added.empty()) return base;
        // The base map is const and may serve other fonts, so the additions go into a copy. No
        // addition collides with an entry: each code in the list was absent from the base and is
        // listed once.
        auto map = std::make_shared<UnicodeMap>(*base);
        for (auto& [c, text] : added) map->emplace(c, std::move(text));
        return std::shared_ptr<const UnicodeMap>(std::move(map));
      });
  // On an error the font keeps the map it had.
  if (completed) font.unicode_map = *completed;
}

// Settles font.encoding. A dictionary is applied in layers: the font's own encoding or else
// PDFDocEncoding, then a known BaseEncoding that replaces the whole table, then Differences that
// overwrite single codes. Without an Encoding entry the embedded program's encoding is used, then
// WinAnsi for TrueType. Otherwise font.encoding is left alone, and standard_widths fills it if it
// is unset.
Lookup<void> Builder::encoding_table(const Object* enc, const BuiltinEncoding* builtin) {
  if (enc != nullptr) {
    // A named encoding stands alone: the built-in one is not consulted, and an unknown name is an
    // error in both modes.
    if (const pdfweave::Name* n = enc->if_name()) {
      auto t = encoding_to_unicode_table(n->bytes);
      if (!t) return std::unexpected(t.error());
      font.encoding = *t;
      return {};
    }
    const Dictionary* d = enc->if_dict();
    if (d == nullptr)
      return std::unexpected(std::string("Encoding is neither a name nor a dictionary"));
    EncodingTable table = builtin_table(builtin).value_or(PDF_DOC_ENCODING);
    auto base = maybe_get_obj(doc, *d, "BaseEncoding");
    // A BaseEncoding that cannot be fetched or is not a name is passed over in both modes; an
    // unknown name is an error in strict mode and ignored in lenient mode.
    if (base && *base && (*base)->if_name()) {
      auto t = encoding_to_unicode_table((*base)->if_name()->bytes);
      if (t) {
        table = *t;
      } else if (!lenient) {
        return std::unexpected(t.error());
      }
    }
    auto diffs = maybe_get_obj(doc, *d, "Differences");
    if (diffs && *diffs && (*diffs)->if_array()) {
      if (auto r = apply_differences(**diffs, table); !r) return r;
    }
    font.encoding = table;
    return {};
  }
  if (builtin) {
    EncodingTable table = PDF_DOC_ENCODING;
    for (const auto& [code, glyph] : *builtin) {
      if (code > 255)
        return std::unexpected(std::string("built-in encoding code beyond the table"));
      if (auto u = glyphnames::name_to_unicode(pdf_to_utf8(glyph))) table[code] = *u;
    }
    font.encoding = table;
  } else if (subtype == "TrueType") {
    font.encoding = *glyph_names_to_table(WIN_ANSI_ENCODING);
  }
  return {};
}

// Takes widths from the metrics of a standard font. Without an encoding the metrics' own codes are
// used and become the encoding too. With one, each glyph is matched to codes through its Unicode
// value, since the encoding may place it elsewhere.
Lookup<void> Builder::standard_widths(const core_fonts::FontMetrics& metrics) {
  bool zapf = metrics.name == "ZapfDingbats";
  auto widths = std::make_shared<WidthMap>();
  if (!font.encoding) {
    EncodingTable table{};
    for (const auto& g : metrics.glyphs) {
      if (g.code < 0 || g.code > 255) continue;
      auto u = zapf ? zapfglyphnames::zapfdigbats_names_to_unicode(g.name)
                    : glyphnames::name_to_unicode(g.name);
      // An unknown glyph name fails this branch in lenient mode too, unlike the branch below,
      // which then skips the glyph.
      if (!u) return std::unexpected("unknown glyph name " + std::string(g.name));
      table[static_cast<std::size_t>(g.code)] = *u;
      widths->insert_or_assign(static_cast<uint32_t>(g.code), g.width);
    }
    font.encoding = table;
    font.widths = std::move(widths);
    return {};
  }
  for (const auto& g : metrics.glyphs) {
    auto u = glyphnames::name_to_unicode(g.name);
    if (!u) {
      if (lenient) continue;
      return std::unexpected("unknown glyph name " + std::string(g.name));
    }
    // The search runs on after a hit because several codes can hold the same character: if 32 and
    // 160 both map to U+0020, both get the width of the space.
    for (uint32_t code = 0; code < 256; ++code)
      if ((*font.encoding)[code] == *u) widths->insert_or_assign(code, g.width);
  }
  font.widths = std::move(widths);
  return {};
}

// FirstChar, LastChar and Widths count only together. If one is missing or unusable, the metrics
// of the standard font named by BaseFont take over; if there is no such font either, strict mode
// fails and lenient mode returns without setting widths.
Lookup<void> Builder::widths(const Dictionary* descriptor) {
  auto first_obj = maybe_get_obj(doc, dict, "FirstChar");
  auto last_obj = maybe_get_obj(doc, dict, "LastChar");
  const int64_t* first = first_obj && *first_obj ? (*first_obj)->if_integer() : nullptr;
  const int64_t* last = last_obj && *last_obj ? (*last_obj)->if_integer() : nullptr;
  auto widths_obj = maybe_get_obj(doc, dict, "Widths");
  auto list = widths_obj && *widths_obj ? opt_floats(doc, **widths_obj) : std::nullopt;
  if (descriptor) {
    // Read before the paths part, so the value is set whether the widths come from the array or
    // from the metrics.
    if (const Object* mw = descriptor->find("MissingWidth")) {
      if (auto v = as_num(*mw)) font.missing_width = *v;
    }
  }
  // A first code outside the table gives no widths: refused before any sum is made of it.
  if (first && last && list && (*first < 0 || *first > 255)) {
    if (!lenient) return std::unexpected(std::string("FirstChar outside 0-255"));
    // Clearing first makes the next condition fail, which sends a lenient font on to the standard
    // metrics.
    first = nullptr;
  }
  if (first && last && list) {
    // Fonts that share one Widths array from the same first code share the map it makes.
    auto made = x.shared_resource<WidthMap>(
        fmt::format("Widths from {}", *first), *widths_obj,
        [&]() -> Lookup<std::shared_ptr<const WidthMap>> {
          // Codes count up from FirstChar: 32 with [278 355] gives 32 the width 278 and 33 the
          // width 355.
          auto map = std::make_shared<WidthMap>();
          for (std::size_t k = 0; k < list->size(); ++k)
            map->insert_or_assign(static_cast<uint32_t>(*first + static_cast<int64_t>(k)),
                                  (*list)[k]);
          return std::shared_ptr<const WidthMap>(std::move(map));
        });
    font.widths = *made;
    // FirstChar 32 with 95 widths has to end at LastChar 126, as 32 + 95 - 1 = 126. A lenient font
    // keeps the whole array when the numbers disagree; LastChar does not shorten it.
    if (*first + static_cast<int64_t>(list->size()) - 1 != *last && !lenient)
      return std::unexpected(std::string("FirstChar, LastChar and Widths disagree"));
    return {};
  }
  const core_fonts::FontMetrics* metrics = core_fonts::find(base_font);
  if (metrics == nullptr) {
    if (lenient) return {};
    return std::unexpected("no widths and " + base_font + " is not a standard font");
  }
  return standard_widths(*metrics);
}

// The built-in encoding of an embedded font program, read once for every font that shares the
// program: a Type 1 program (FontFile) or a CFF one (FontFile3).
struct ProgramEncoding {
  // Lets build_simple_font_mode tell the two kinds apart: a strict font fails on an unreadable
  // Type 1 encoding but goes on without an unreadable CFF one.
  bool cff = false;
  std::optional<BuiltinEncoding> encoding;
  std::string refusal;  // why the program's encoding could not be read
};

// The descriptor's font program's encoding; null when it has no program that is read.
// Errors: the program cannot be decoded.
Lookup<std::shared_ptr<const ProgramEncoding>> program_encoding(Extraction& x,
                                                                const Dictionary& descriptor) {
  const Document& doc = x.doc();
  // FontFile is tried first, and the first usable entry ends the search. One that is missing or
  // not a stream passes the turn to the next key.
  for (std::string_view key : {"FontFile", "FontFile3"}) {
    auto file = maybe_get_obj(doc, descriptor, key);
    if (!file || !*file || !(*file)->if_stream()) continue;
    const pdfweave::Stream& stream = *(*file)->if_stream();
    bool cff = key == "FontFile3";
    // FontFile3 can also hold other formats, such as OpenType. A stream not marked Type1C is
    // skipped, and the font is then treated as having no program.
    if (cff && !stream.dict.type_is("Type1C")) {
      const Object* sub = stream.dict.find("Subtype");
      if (sub == nullptr || sub->if_name() == nullptr || sub->if_name()->bytes != "Type1C")
        continue;
    }
    // The entry as written, before it is resolved, is what carries the object id. The id goes to
    // contents and into the warning; a direct entry has none.
    const pdfweave::Object* raw = descriptor.find(key);
    std::optional<pdfweave::ObjectId> id =
        raw->if_reference() ? std::optional(*raw->if_reference()) : std::nullopt;
    return x.shared_resource<ProgramEncoding>(
        cff ? "CFF encoding" : "Type 1 encoding", &stream,
        [&]() -> Lookup<std::shared_ptr<const ProgramEncoding>> {
          // Only the encoding is read, which lies early in a program of a simple font.
          auto bytes = x.contents(stream, id, /*keep=*/false, limits::kMaxFontProgramBytes);
          if (!bytes) return std::unexpected(bytes.error());
          if (bytes->cut) {
            x.diagnostics().add(Severity::kWarning, "pdfglean",
                                fmt::format("font program read up to its limit of {} bytes for "
                                            "its encoding; the rest of it is ignored",
                                            limits::kMaxFontProgramBytes),
                                id);
          }
          // A parse failure is stored as a refusal, not returned as an error, so that the shared
          // result suits both modes. Bytes that cannot be decoded are an error for either.
          auto read = cff ? read_cff_encoding(bytes->bytes) : read_type1_encoding(bytes->bytes);
          ProgramEncoding out{cff, std::nullopt, {}};
          if (read) {
            out.encoding = std::move(*read);
          } else {
            out.refusal = std::move(read.error());
          }
          return std::make_shared<const ProgramEncoding>(std::move(out));
        });
  }
  return std::shared_ptr<const ProgramEncoding>();
}

// Both public builders run through here. The font keeps the address of dict, so the dictionary
// must outlive it. Even in lenient mode, a failure to read Subtype, Encoding or the bytes of the
// font program ends the build.
Lookup<std::unique_ptr<PdfSimpleFont>> build_simple_font_mode(Extraction& x, const Dictionary& dict,
                                                              bool lenient) {
  const Document& doc = x.doc();
  auto font = std::make_unique<PdfSimpleFont>();
  font->font = &dict;
  auto base = get_name_string(doc, dict, "BaseFont");
  auto subtype = get_name_string(doc, dict, "Subtype");
  if (!base && !lenient) return std::unexpected("BaseFont: " + base.error());
  if (!subtype) return std::unexpected("Subtype: " + subtype.error());
  Builder b{x, doc, dict, lenient, base.value_or(""), *subtype, *font};

  auto enc = maybe_get_obj(doc, dict, "Encoding");
  if (!enc) return std::unexpected(enc.error());
  const Dictionary* descriptor = get_opt_dict(doc, dict, "FontDescriptor");
  std::shared_ptr<const ProgramEncoding> program;
  // For other subtypes no program is read and builtin stays null.
  if (descriptor && (b.subtype == "Type1" || b.subtype == "MMType1")) {
    auto read = program_encoding(x, *descriptor);
    if (!read) return std::unexpected(read.error());
    program = std::move(*read);
    if (program && !program->encoding && !lenient && !program->cff) {
      return std::unexpected(program->refusal);
    }
  }
  // Points into the object that program owns, so program has to stay alive until encoding_table
  // has returned.
  const BuiltinEncoding* builtin = program && program->encoding ? &*program->encoding : nullptr;
  // Has to come before encoding_table, which completes this map from Differences.
  if (const auto& map = x.unicode_map(dict); map) {
    font->unicode_map = *map;
  } else if (!lenient) {
    return std::unexpected(map.error());
  }
  if (auto r = b.encoding_table(*enc, builtin); !r) return std::unexpected(r.error());
  if (auto r = b.widths(descriptor); !r) return std::unexpected(r.error());
  return font;
}

}  // namespace

Lookup<std::unique_ptr<PdfSimpleFont>> build_simple_font(Extraction& x, const Dictionary& dict) {
  return build_simple_font_mode(x, dict, /*lenient=*/false);
}

Lookup<std::unique_ptr<PdfSimpleFont>> build_lenient_simple_font(Extraction& x,
                                                                 const Dictionary& dict) {
  return build_simple_font_mode(x, dict, /*lenient=*/true);
}

}  // namespace pdfglean
