#include "pdfglean/text_string.hpp"

#include "platform/text/utf8.hpp"

#include <vector>

namespace pdfglean {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes UTF-16; `lenient` replaces unpaired surrogates instead of failing.
std::optional<std::string> decode_utf16(std::span<const uint16_t> units, bool lenient) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    uint16_t u = units[i];
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      append_utf8(out, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      if (!lenient) return std::nullopt;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace

void append_utf8(std::string& out, uint32_t cp) {
  platform::text::append_utf8(out, static_cast<char32_t>(cp));
}

std::optional<std::string> utf16_to_utf8(std::span<const uint16_t> units) {
  return decode_utf16(units, /*lenient=*/false);
}

std::string pdf_to_utf8(std::string_view bytes) {
  if (bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    std::vector<uint16_t> units;
    units.reserve((bytes.size() - 2) / 2 + 1);
    std::size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                            static_cast<unsigned char>(bytes[i + 1])));
    }
    std::string out = *decode_utf16(units, /*lenient=*/true);
    if (i < bytes.size()) append_utf8(out, kReplacement);  // odd trailing byte
    return out;
  }
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) append_utf8(out, PDF_DOC_ENCODING[b]);
  return out;
}

std::string to_utf8(const EncodingTable& table, uint32_t code) {
  uint16_t value = table[code & 0xFF];
  if (is_high(value) || is_low(value)) return {};
  std::string out;
  append_utf8(out, value);
  return out;
}

}  // namespace pdfglean
