#include "nollo/preprocess.hpp"

#include <unicode/uchar.h>

#include <string_view>

#include "textcleave/semantic.hpp"

namespace nollo {
namespace {

// The byte length of the character at `at` (1 for a byte that starts no valid sequence).
std::size_t char_length(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (at + len > s.size()) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

char32_t code_point(std::string_view s, std::size_t at, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (len == 1) return b0 < 0x80 ? b0 : 0xFFFD;
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return c;
}

bool white_space_at(std::string_view s, std::size_t at, std::size_t& len) {
  len = char_length(s, at);
  return textcleave::text::is_white_space(code_point(s, at, len));
}

// Whether a run of the character at `at` may be shortened: punctuation and symbols only, so
// that numbers, words and bytes that are not UTF-8 keep every character.
bool shortens(std::string_view s, std::size_t at, std::size_t len) {
  if (len == 1 && static_cast<unsigned char>(s[at]) >= 0x80) return false;
  const auto c = static_cast<UChar32>(code_point(s, at, len));
  return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// Step 1: runs of four or more equal punctuation or symbol characters become three.
std::string shorten_repeats(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t len = char_length(s, at);
    const std::string_view ch = s.substr(at, len);
    std::size_t run = 1;
    std::size_t end = at + len;
    while (s.compare(end, len, ch) == 0 && char_length(s, end) == len) {
      ++run;
      end += len;
    }
    const std::size_t kept = run >= 4 && shortens(s, at, len) ? 3 : run;
    for (std::size_t i = 0; i < kept; ++i) out.append(ch);
    at = end;
  }
  return out;
}

// Step 2: every run of white space becomes one space.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t len = 0;
    if (!white_space_at(s, at, len)) {
      out.append(s.substr(at, len));
      at += len;
      continue;
    }
    while (at < s.size() && white_space_at(s, at, len)) at += len;
    out.push_back(' ');
  }
  return out;
}

// Steps 3 and 4: two or more of `c` in a row become one.
std::string squeeze(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size(); ++at) {
    if (s[at] == c && !out.empty() && out.back() == c && at > 0 && s[at - 1] == c) continue;
    out.push_back(s[at]);
  }
  return out;
}

// Step 5: NUL becomes backslash, space, zero.
std::string show_nul(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\0') {
      out += "\\ 0";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < s.size() && white_space_at(s, begin, len)) begin += len;
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t p = end - 1;
    while (p > begin && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    if (!white_space_at(s, p, len) || p + len != end) break;
    end = p;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string preprocess_text(std::string text) {
  std::string out = shorten_repeats(text);
  out = collapse_white_space(out);
  out = squeeze(out, '-');
  out = squeeze(out, '_');
  out = show_nul(out);
  return trim_white_space(out);
}

}  // namespace nollo
