#include "nodrin/quote.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace nodrin {
namespace {

// One step of UTF-8 decoding at `pos`: the length of a valid sequence, or, for an invalid one,
// the negated length of its maximal valid prefix (at least one byte), as the Unicode standard's
// substitution practice counts it.
int sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (pos + i >= text.size()) return -i;
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return -i;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const int n = sequence_length(text, pos);
    if (n < 0) return false;
    pos += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const int n = sequence_length(text, pos);
    if (n > 0) {
      out.append(text.substr(pos, n));
      pos += n;
    } else {
      out += "\xEF\xBF\xBD";
      pos += -n;
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const int n = sequence_length(text, pos);
    if (n < 0) {
      for (int i = 0; i < -n; ++i) {
        out += fmt::format("\\x{:02X}", static_cast<std::uint8_t>(text[pos + i]));
      }
      pos += -n;
      continue;
    }
    const char c = text[pos];
    if (n == 1) {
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
        default:
          if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
          } else {
            out += c;
          }
      }
    } else {
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out + "\"";
}

}  // namespace nodrin
