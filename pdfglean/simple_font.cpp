// Construction of simple fonts: encoding table, ToUnicode completion from Differences, widths.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "pdfglean/cff_encoding.hpp"
#include "pdfglean/core_fonts.hpp"
#include "pdfglean/extraction.hpp"
#include "pdfglean/font.hpp"
#include "pdfglean/glyphnames.hpp"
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

std::string unit_text(uint16_t u) {
  if (u >= 0xD800 && u <= 0xDFFF) return {};  // a lone surrogate has no text
  std::string s;
  platform::text::append_utf8(s, u);
  return s;
}

struct Builder {
  Extraction& x;
  const Document& doc;
  const Dictionary& dict;
  bool lenient;
  std::string base_font;
  std::string subtype;
  PdfSimpleFont& font;

  std::optional<EncodingTable> builtin_table(
      const std::optional<std::map<uint32_t, std::string>>& builtin) const;
  Lookup<void> apply_differences(const pdfweave::Array& diffs, EncodingTable& table);
  Lookup<void> encoding_table(const Object* enc,
                              const std::optional<std::map<uint32_t, std::string>>& builtin);
  Lookup<void> widths(const Dictionary* descriptor);
  Lookup<void> standard_widths(const core_fonts::FontMetrics& metrics);
  void note(std::string text) const {
    x.diagnostics().add(Severity::kNote, "pdfglean", std::move(text));
  }
};

// The font's own encoding, which an Encoding dictionary without BaseEncoding differs from: that
// of its embedded Type 1 program, or the built-in encoding of a standard font. PDFDocEncoding is
// a poor stand-in there (0xAE would read as a registered sign instead of the fi ligature).
std::optional<EncodingTable> Builder::builtin_table(
    const std::optional<std::map<uint32_t, std::string>>& builtin) const {
  if (builtin) {
    EncodingTable table = PDF_DOC_ENCODING;
    for (const auto& [code, glyph] : *builtin) {
      if (code > 255) continue;
      if (auto u = glyphnames::name_to_unicode(pdf_to_utf8(glyph))) table[code] = *u;
    }
    return table;
  }
  const core_fonts::FontMetrics* metrics = core_fonts::find(base_font);
  if (metrics == nullptr) return std::nullopt;
  bool zapf = metrics->name == "ZapfDingbats";
  EncodingTable table{};
  for (const auto& g : metrics->glyphs) {
    if (g.code < 0 || g.code > 255) continue;
    auto u = zapf ? zapfglyphnames::zapfdigbats_names_to_unicode(g.name)
                  : glyphnames::name_to_unicode(g.name);
    if (u) table[static_cast<std::size_t>(g.code)] = *u;
  }
  return table;
}

Lookup<void> Builder::apply_differences(const pdfweave::Array& diffs, EncodingTable& table) {
  int64_t code = 0;
  for (const Object& raw : diffs) {
    auto e = follow(doc, raw);
    if (!e) return std::unexpected(e.error());
    if (const int64_t* i = (*e)->if_integer()) {
      code = *i;
      continue;
    }
    const pdfweave::Name* n = (*e)->if_name();
    if (n == nullptr) {
      if (lenient) continue;
      return std::unexpected(std::string("wrong type in Differences"));
    }
    std::string glyph = pdf_to_utf8(n->bytes);
    if (code < 0 || code > 255) {
      if (!lenient) return std::unexpected(std::string("Differences code beyond the table"));
      ++code;
      continue;
    }
    auto c = static_cast<uint32_t>(code);
    if (auto u = glyphnames::name_to_unicode(glyph)) {
      table[c] = *u;
      std::string text = unit_text(*u);
      if (font.unicode_map) {
        auto it = font.unicode_map->find(c);
        if (it == font.unicode_map->end()) {
          font.unicode_map->emplace(c, text);
        } else if (it->second != text) {
          bool same = nfkc(it->second) == nfkc(text);
          note("Unicode mismatch " + std::string(same ? "true" : "false") + " " + glyph + " " +
               platform::text::debug_quoted(it->second) + " Ok(" +
               platform::text::debug_quoted(text) + ") [" + std::to_string(*u) + "]");
        }
      }
    } else if (font.unicode_map && base_font.find("FontAwesome") != std::string::npos) {
      font.unicode_map->try_emplace(c, std::string());
    } else {
      note("unknown glyph name '" + glyph + "' for font " + base_font);
    }
    ++code;
  }
  return {};
}

Lookup<void> Builder::encoding_table(
    const Object* enc, const std::optional<std::map<uint32_t, std::string>>& builtin) {
  if (enc != nullptr) {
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
      if (auto r = apply_differences(*(*diffs)->if_array(), table); !r) return r;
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

Lookup<void> Builder::standard_widths(const core_fonts::FontMetrics& metrics) {
  bool zapf = metrics.name == "ZapfDingbats";
  if (!font.encoding) {
    EncodingTable table{};
    for (const auto& g : metrics.glyphs) {
      if (g.code < 0 || g.code > 255) continue;
      auto u = zapf ? zapfglyphnames::zapfdigbats_names_to_unicode(g.name)
                    : glyphnames::name_to_unicode(g.name);
      if (!u) return std::unexpected("unknown glyph name " + std::string(g.name));
      table[static_cast<std::size_t>(g.code)] = *u;
      font.widths.insert_or_assign(static_cast<uint32_t>(g.code), g.width);
    }
    font.encoding = table;
    return {};
  }
  for (const auto& g : metrics.glyphs) {
    auto u = glyphnames::name_to_unicode(g.name);
    if (!u) {
      if (lenient) continue;
      return std::unexpected("unknown glyph name " + std::string(g.name));
    }
    for (uint32_t code = 0; code < 256; ++code)
      if ((*font.encoding)[code] == *u) font.widths.insert_or_assign(code, g.width);
  }
  return {};
}

Lookup<void> Builder::widths(const Dictionary* descriptor) {
  auto first_obj = maybe_get_obj(doc, dict, "FirstChar");
  auto last_obj = maybe_get_obj(doc, dict, "LastChar");
  const int64_t* first = first_obj && *first_obj ? (*first_obj)->if_integer() : nullptr;
  const int64_t* last = last_obj && *last_obj ? (*last_obj)->if_integer() : nullptr;
  auto widths_obj = maybe_get_obj(doc, dict, "Widths");
  auto list = widths_obj && *widths_obj ? opt_floats(doc, **widths_obj) : std::nullopt;
  if (descriptor) {
    if (const Object* mw = descriptor->find("MissingWidth")) {
      if (auto v = as_num(*mw)) font.missing_width = *v;
    }
  }
  if (first && last && list) {
    for (std::size_t k = 0; k < list->size(); ++k)
      font.widths.insert_or_assign(static_cast<uint32_t>(*first + static_cast<int64_t>(k)),
                                   (*list)[k]);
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
  std::optional<std::map<uint32_t, std::string>> builtin;
  if (descriptor && (b.subtype == "Type1" || b.subtype == "MMType1")) {
    // The program's own encoding: a Type 1 program (FontFile) or a CFF one (FontFile3).
    for (std::string_view key : {"FontFile", "FontFile3"}) {
      auto file = maybe_get_obj(doc, *descriptor, key);
      if (!file || !*file || !(*file)->if_stream()) continue;
      const pdfweave::Stream& stream = *(*file)->if_stream();
      bool cff = key == "FontFile3";
      if (cff && !stream.dict.type_is("Type1C")) {
        const Object* sub = stream.dict.find("Subtype");
        if (sub == nullptr || sub->if_name() == nullptr || sub->if_name()->bytes != "Type1C")
          continue;
      }
      const pdfweave::Object* raw = descriptor->find(key);
      auto bytes = x.contents(
          stream, raw->if_reference() ? std::optional(*raw->if_reference()) : std::nullopt);
      if (!bytes) return std::unexpected(bytes.error());
      auto read = cff ? read_cff_encoding(bytes->bytes) : read_type1_encoding(bytes->bytes);
      if (read) {
        builtin = std::move(*read);
      } else if (!lenient && !cff) {
        return std::unexpected(read.error());
      }
      break;
    }
  }
  auto map = get_unicode_map(x, dict);
  if (map) {
    font->unicode_map = std::move(*map);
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
