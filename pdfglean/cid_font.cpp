// Composite (Type 0) fonts: codes through the CMap to CIDs, widths by CID from W and DW,
// text from the ToUnicode map or the character collection's table.
#include <fmt/format.h>

#include <algorithm>

#include "pdfglean/extraction.hpp"
#include "pdfglean/font.hpp"
#include "pdfglean/font_internal.hpp"
#include "pdfglean/limits.hpp"
#include "pdfglean/text_string.hpp"
#include "platform/text/utf8.hpp"

namespace pdfglean {

using pdfweave::Dictionary;
using pdfweave::Document;
using pdfweave::Object;

std::string PdfCIDFont::debug() const { return font ? font->debug_string() : "<<>>"; }

double PdfCIDFont::get_width(uint32_t cid) const {
  if (widths == nullptr) return default_width;
  if (auto it = widths->singles.find(cid); it != widths->singles.end()) return it->second;
  const auto& ranges = widths->ranges;
  auto range = std::upper_bound(ranges.begin(), ranges.end(), cid,
                                [](uint32_t c, const CidWidthRange& r) { return c < r.first; });
  if (range != ranges.begin() && cid <= std::prev(range)->last) return std::prev(range)->width;
  return default_width;
}

const std::shared_ptr<const CodeLookup>& PdfCIDFont::identity_h_lookup() {
  static const auto identity = std::make_shared<const CodeLookup>(CodeMapping::identity_h());
  return identity;
}

std::optional<CharCode> PdfCIDFont::next_char(std::string_view& cursor) const {
  while (!cursor.empty()) {
    uint32_t code = 0;
    uint8_t n = 0;
    bool covered = false;
    while (n < 4 && n < cursor.size() && !covered) {
      code = (code << 8) | static_cast<unsigned char>(cursor[n]);
      ++n;
      covered = lookup->covers(n, code);
    }
    if (!covered) {
      cursor.remove_prefix(1);  // resynchronise on the next byte
      continue;
    }
    cursor.remove_prefix(n);
    if (auto cid = lookup->cid(code)) return CharCode{*cid, n, code};
    // A code that no CID range covers shows nothing; the rest of the string goes on.
  }
  return std::nullopt;
}

// ToUnicode maps character codes, not CIDs: the two agree only under an identity CMap.
std::string PdfCIDFont::decode_char(uint32_t code) const {
  if (unicode_map) {
    if (auto it = unicode_map->find(code); it != unicode_map->end()) return it->second;
  }
  if (!collection) return {};
  auto cid = lookup->cid(code);
  if (!cid || *cid >= collection->size() || (*collection)[*cid] == 0) return {};
  std::string text;
  platform::text::append_utf8(text, (*collection)[*cid]);
  return text;
}

namespace font_internal {
namespace {

// The W entry: "c [w1 w2 ...]" gives CIDs from c their widths, "c1 c2 w" one width to a range.
// What it gives depends on the array alone, so fonts that share one read it once.
Lookup<CidWidths> read_cid_widths(const Document& doc, const Object& w) {
  CidWidths out;
  auto list = opt_objects(doc, w);
  if (!list) return out;
  const auto& items = *list;
  auto number = [&](std::size_t i) -> std::optional<double> {
    auto target = follow(doc, *items[i]);
    if (!target) return std::nullopt;
    auto v = as_num(**target);
    return v ? std::optional<double>(*v) : std::nullopt;
  };
  for (std::size_t i = 0; i < items.size();) {
    if (i + 1 >= items.size()) return std::unexpected(std::string("W entry without widths"));
    auto first = number(i);
    if (!first || *first < 0 || *first > 0xFFFFFFFF)
      return std::unexpected(std::string("W entry does not start with a CID"));
    auto c = static_cast<uint32_t>(*first);
    auto next = follow(doc, *items[i + 1]);
    if (next && (*next)->if_array() != nullptr) {
      for (const Object& e : *(*next)->if_array()) {
        auto v = as_num(e);
        if (!v) return std::unexpected(v.error());
        out.singles.insert_or_assign(c++, *v);
      }
      i += 2;
      continue;
    }
    if (i + 2 >= items.size()) return std::unexpected(std::string("W range without a width"));
    auto last = number(i + 1);
    auto width = number(i + 2);
    if (!last || !width || *last < *first || *last > 0xFFFFFFFF)
      return std::unexpected(std::string("W range of the wrong form"));
    out.ranges.push_back({c, static_cast<uint32_t>(*last), *width});
    i += 3;
  }
  std::stable_sort(out.ranges.begin(), out.ranges.end(),
                   [](const CidWidthRange& a, const CidWidthRange& b) { return a.first < b.first; });
  return out;
}

// The descendant's W entry, read once for every font that shares it; null without one.
Lookup<std::shared_ptr<const CidWidths>> shared_cid_widths(Extraction& x,
                                                           const Dictionary& descendant) {
  const Object* w = descendant.find("W");
  if (w == nullptr) return std::shared_ptr<const CidWidths>();
  auto target = follow(x.doc(), *w);
  const Object* key = target ? *target : w;
  return x.shared_resource<CidWidths>("W", key, [&]() -> Lookup<std::shared_ptr<const CidWidths>> {
    auto read = read_cid_widths(x.doc(), *key);
    if (!read) return std::unexpected(read.error());
    return std::make_shared<const CidWidths>(std::move(*read));
  });
}

// An embedded CMap stream ready for look-up, read once for every font that shares it.
Lookup<std::shared_ptr<const CodeLookup>> shared_cmap(Extraction& x, const pdfweave::Stream& s,
                                                      std::optional<pdfweave::ObjectId> id) {
  return x.shared_resource<CodeLookup>("CMap", &s, [&]() -> Lookup<std::shared_ptr<const CodeLookup>> {
    auto bytes = x.contents(s, id, /*keep=*/false, limits::kMaxCMapBytes);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->cut) {
      warn(x,
           fmt::format("CMap read up to its limit of {} bytes; the rest of it is ignored",
                       limits::kMaxCMapBytes),
           id);
    }
    auto mapping = read_code_mapping(bytes->bytes);
    if (!mapping) return std::unexpected(mapping.error());
    return std::make_shared<const CodeLookup>(*mapping);
  });
}

// The ordering of an Adobe character collection with a CID-to-Unicode table (GB1, CNS1,
// Japan1, Korea1) that the descendant font's CIDSystemInfo names.
std::optional<std::string> adobe_collection(const Document& doc, const Dictionary& descendant) {
  const Dictionary* info = get_opt_dict(doc, descendant, "CIDSystemInfo");
  if (info == nullptr) return std::nullopt;
  auto text = [&](std::string_view key) -> std::string {
    auto v = maybe_get_obj(doc, *info, key);
    if (!v || *v == nullptr || (*v)->if_string() == nullptr) return {};
    return std::string((*v)->if_string()->bytes);
  };
  std::string ordering = text("Ordering");
  if (text("Registry") != "Adobe") return std::nullopt;
  for (std::string_view known : {"GB1", "CNS1", "Japan1", "Korea1"}) {
    if (ordering == known) return ordering;
  }
  return std::nullopt;
}

}  // namespace

Lookup<std::unique_ptr<PdfFont>> build_cid_font(Extraction& x, const Dictionary& dict) {
  const Document& doc = x.doc();
  auto font = std::make_unique<PdfCIDFont>();
  font->font = &dict;
  auto descendants = maybe_get_obj(doc, dict, "DescendantFonts");
  if (!descendants) return std::unexpected(descendants.error());
  const pdfweave::Array* arr = *descendants ? (*descendants)->if_array() : nullptr;
  if (arr == nullptr || arr->empty()) return std::unexpected(std::string("DescendantFonts"));
  const Dictionary* descendant = opt_dict(doc, (*arr)[0]);
  if (descendant == nullptr)
    return std::unexpected(std::string("descendant font is not a dictionary"));

  auto encoding = maybe_get_obj(doc, dict, "Encoding");
  if (!encoding) return std::unexpected(encoding.error());
  if (*encoding == nullptr) return std::unexpected(std::string("Encoding"));
  if (const pdfweave::Name* n = (*encoding)->if_name()) {
    // The other predefined CMaps come from poppler-data; without them two-byte identity codes
    // still find their ToUnicode text and widths.
    if (n->bytes != "Identity-H" && n->bytes != "Identity-V") {
      if (auto predefined = x.predefined_cmap(std::string(n->bytes))) font->lookup = predefined;
    }
  } else if (const pdfweave::Stream* s = (*encoding)->if_stream()) {
    const pdfweave::Object* raw = dict.find("Encoding");
    auto lookup = shared_cmap(x, *s, raw->if_reference() ? std::optional(*raw->if_reference())
                                                         : std::nullopt);
    if (!lookup) return std::unexpected(lookup.error());
    font->lookup = std::move(*lookup);
  } else {
    return std::unexpected("unsupported encoding " + (*encoding)->debug_string());
  }

  if (const auto& map = x.unicode_map(dict); map) {
    font->unicode_map = *map;
  } else {
    warn(x, "ToUnicode map not read: " + map.error(), std::nullopt);
  }
  if (auto dw = maybe_get_obj(doc, *descendant, "DW"); dw && *dw) {
    if (auto v = as_num(**dw)) font->default_width = *v;
  }
  auto widths = shared_cid_widths(x, *descendant);
  if (!widths) return std::unexpected(widths.error());
  font->widths = std::move(*widths);
  if (!font->unicode_map || font->unicode_map->empty()) {
    if (auto ordering = adobe_collection(doc, *descendant)) {
      font->collection = x.cid_collection(*ordering);
    }
  }
  return std::unique_ptr<PdfFont>(std::move(font));
}

}  // namespace font_internal
}  // namespace pdfglean
