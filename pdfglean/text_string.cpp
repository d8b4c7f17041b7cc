#include "pdfglean/text_string.hpp"

#include "platform/text/utf16.hpp"
#include "platform/text/utf8.hpp"

namespace pdfglean {

std::string pdf_to_utf8(std::string_view bytes) {
  if (bytes.size() > 2 && bytes.starts_with("\xFE\xFF")) {
    return platform::text::utf16_bytes_to_utf8_lossy(bytes.substr(2), /*big_endian=*/true);
  }
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) platform::text::append_utf8(out, PDF_DOC_ENCODING[b]);
  return out;
}

std::string to_utf8(const EncodingTable& table, uint32_t code) {
  uint16_t value = table[code & 0xFF];
  // 0 is no character: a NUL in the text would be garbage, not a character of the page.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return {};
  std::string out;
  platform::text::append_utf8(out, value);
  return out;
}

}  // namespace pdfglean
