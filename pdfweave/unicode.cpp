/*
 * Passes UTF-8 work on to the platform text helpers and decodes UTF-16 itself. Raw bytes are first
 * paired into code units, which then go through the same surrogate handling as units supplied
 * directly.
 */
#include "pdfweave/unicode.hpp"

#include "platform/text/quote.hpp"
#include "platform/text/utf8.hpp"

namespace pdfweave::unicode {
namespace {

constexpr char32_t kReplacement = platform::text::kReplacementCharacter;

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return platform::text::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) { return platform::text::to_utf8_lossy(bytes); }

void append_utf8(std::string& out, char32_t cp) { platform::text::append_utf8(out, cp); }

std::string utf16_to_utf8(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // A high surrogate is combined only if a low one follows directly; D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = U+1F600, and the extra increment steps over the second unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);  // an unpaired surrogate becomes U+FFFD there
    }
  }
  return out;
}

std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian) {
  std::basic_string<std::uint16_t> buffer;
  buffer.reserve(bytes.size() / 2);
  // The bound stops before an unpaired last byte, which is accounted for after the conversion.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    buffer.push_back(static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out = utf16_to_utf8(std::span<const std::uint16_t>(buffer.data(), buffer.size()));
  if (bytes.size() % 2 != 0) append_utf8(out, kReplacement);
  return out;
}

std::string debug_quote(std::string_view raw) {
  return platform::text::debug_quoted(utf8_lossy(raw));
}

}  // namespace pdfweave::unicode
