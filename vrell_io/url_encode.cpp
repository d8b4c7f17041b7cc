/*
 * Escapes text byte by byte for use in URLs; both public functions share one encoder and differ in
 * the kept bytes and the treatment of spaces.
 */
#include "vrell_io/url_encode.hpp"

#include <cctype>

namespace vrell_io::url {

namespace {

std::string encode(std::string_view text, std::string_view keep, bool plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    // A "%" is escaped unless kept, so already encoded text gets encoded again.
    if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: "/" is 0x2F and becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string percent_encode_except(std::string_view text, std::string_view keep) {
  return encode(text, keep, false);
}

std::string form_encode(std::string_view text) { return encode(text, "*-._", true); }

}  // namespace vrell_io::url
