/*
 * Builds the quoted form in one pass over the text. As-is mode sends every byte through
 * append_escaped(). The other mode advances by decode_utf8() steps, escaping single-byte
 * characters, copying longer valid sequences whole and writing invalid bytes in hex.
 */
#include "platform/text/quote.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "platform/text/utf8.hpp"

namespace platform::text {
namespace {

void append_escaped(char c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default: {
      // Where char is signed, 0xC3 would be negative and pass the < 0x20 test, breaking up
      // multi-byte characters.
      const auto byte = static_cast<std::uint8_t>(c);
      if (byte < 0x20 || byte == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", byte);
      } else {
        out += c;
      }
    }
  }
}

}  // namespace

std::string debug_quoted(std::string_view text, InvalidUtf8 invalid) {
  std::string out = "\"";
  if (invalid == InvalidUtf8::kAsIs) {
    for (char c : text) append_escaped(c, out);
    return out + "\"";
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (!d.valid) {
      for (std::size_t i = 0; i < d.length; ++i) {
        out += fmt::format("\\x{:02X}", static_cast<std::uint8_t>(text[pos + i]));
      }
    } else if (d.length == 1) {
      append_escaped(text[pos], out);
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out + "\"";
}

}  // namespace platform::text
