#include "pdfglean/unicode_map.hpp"

#include <cstdio>
#include <vector>

#include "pdfglean/cmap_reader.hpp"
#include "pdfglean/text_string.hpp"

namespace pdfglean {

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

Lookup<UnicodeMap> unicode_map_from_cmap(std::string_view cmap) {
  auto pairs = read_to_unicode(cmap);
  if (!pairs) return std::unexpected(pairs.error());
  UnicodeMap out;
  out.reserve(pairs->size());
  std::vector<uint16_t> units;
  for (auto& [code, dst] : *pairs) {
    if (dst.size() % 2 != 0) return std::unexpected("odd-length ToUnicode destination for code " + std::to_string(code));
    units.clear();
    for (std::size_t i = 0; i < dst.size(); i += 2)
      units.push_back(static_cast<uint16_t>((static_cast<unsigned char>(dst[i]) << 8) | static_cast<unsigned char>(dst[i + 1])));
    if (units.size() == 1 && units[0] >= 0xD800 && units[0] <= 0xDFFF) continue;
    auto text = utf16_to_utf8(units);
    if (!text) return std::unexpected("malformed UTF-16 ToUnicode destination for code " + std::to_string(code));
    out.emplace(code, std::move(*text));
  }
  return out;
}

Lookup<std::optional<UnicodeMap>> get_unicode_map(const pdfweave::Document& doc, const pdfweave::Dictionary& font) {
  auto entry = maybe_get_obj(doc, font, "ToUnicode");
  if (!entry) return std::unexpected(entry.error());
  if (*entry == nullptr) return std::optional<UnicodeMap>{};
  if (const pdfweave::Name* n = (*entry)->if_name()) {
    std::string text = pdf_to_utf8(n->bytes);
    if (text == "Identity-H") return std::optional<UnicodeMap>{};
    return std::unexpected("not yet implemented: unsupported ToUnicode name: " + debug_quoted(text));
  }
  if (const pdfweave::Stream* s = (*entry)->if_stream()) {
    // The CMap reader works on bytes, so a map with binary strings is read rather than refused.
    auto map = unicode_map_from_cmap(get_contents(*s));
    if (!map) return std::unexpected(map.error());
    return std::optional<UnicodeMap>(std::move(*map));
  }
  return std::unexpected("unsupported cmap " + (*entry)->debug_string());
}

}  // namespace pdfglean
