/*
 * Rests on decode_utf8(), which reads one sequence and reports how many bytes it took. Validation
 * and lossy conversion step through a text by that length, which is at least 1 even on failure, so
 * their loops always advance. append_utf8() is the reverse direction and also supplies the
 * replacement characters.
 */
#include "platform/text/utf8.hpp"

#include <cstdint>

namespace platform::text {

Decoded decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t value = 0;
  // The second byte's range narrows after some leads: that is what rules out overlong forms,
  // surrogates and values past U+10FFFF without decoding first.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // Leads C0 and C1 could only start overlong forms of ASCII, so they fall through to the invalid
  // case with the stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= text.size()) return {kReplacementCharacter, i, false};
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    // Here i counts the bytes accepted so far, and the offending byte is left for the next call:
    // E2 82 7A returns length 2, and "z" is then decoded normally.
    if (b < min || b > max) return {kReplacementCharacter, i, false};
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    pos += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Must precede the length choice, since a surrogate would otherwise be written as an ill-formed
  // three-byte sequence.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // 0xE9 splits into 3 and 0x29, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace platform::text
