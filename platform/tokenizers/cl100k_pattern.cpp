// The encoding's pattern, alternative by alternative, as a hand-written matcher:
//   's|'t|'re|'ve|'m|'ll|'d (any letter case) | [^\r\n\p{L}\p{N}]?\p{L}+ | \p{N}{1,3}
//   | ?[^\s\p{L}\p{N}]+[\r\n]* | \s*[\r\n]+ | \s+(?!\S) | \s+
#include "platform/tokenizers/cl100k_internal.hpp"
#include "platform/tokenizers/unicode_internal.hpp"

namespace platform::tokenizers::internal {

namespace {

// Character at `at` and its length; length 0 at the end of the text.
struct Char {
  char32_t c = 0;
  std::size_t len = 0;
};
Char char_at(std::string_view s, std::size_t at) {
  Char ch;
  if (at >= s.size()) return ch;
  if (static_cast<unsigned char>(s[at]) < 0x80) return {static_cast<unsigned char>(s[at]), 1};
  ch.c = decode_utf8(s, at, ch.len);
  return ch;
}

bool is_crlf(char32_t c) { return c == '\r' || c == '\n'; }

// The pattern's alternatives, tried in order at `at`; each returns the match length or 0.
// 1: an apostrophe contraction ('s 't 're 've 'm 'll 'd, any letter case).
std::size_t match_contraction(std::string_view s, std::size_t at) {
  if (s[at] != '\'' || at + 1 >= s.size()) return 0;
  const auto lower = [&](std::size_t i) {
    return i < s.size() ? static_cast<char>(s[i] | 0x20) : '\0';
  };
  const char a = lower(at + 1);
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
  const char b = lower(at + 2);
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return 3;
  return 0;
}

std::size_t letters_from(std::string_view s, std::size_t at) {
  std::size_t end = at;
  // Most letters are ASCII: those need no decoding.
  while (end < s.size() && ((s[end] | 0x20) >= 'a' && (s[end] | 0x20) <= 'z')) ++end;
  for (Char ch = char_at(s, end); ch.len != 0 && is_letter(ch.c); ch = char_at(s, end))
    end += ch.len;
  return end;
}

// 2: [^\r\n\p{L}\p{N}]?\p{L}+
std::size_t match_word(std::string_view s, std::size_t at) {
  const Char first = char_at(s, at);
  if (is_letter(first.c)) return letters_from(s, at) - at;
  if (is_crlf(first.c) || is_number(first.c)) return 0;
  const Char next = char_at(s, at + first.len);
  if (next.len == 0 || !is_letter(next.c)) return 0;
  return letters_from(s, at + first.len) - at;
}

// 3: \p{N}{1,3}
std::size_t match_digits(std::string_view s, std::size_t at) {
  std::size_t end = at;
  for (int i = 0; i < 3; ++i) {
    const Char ch = char_at(s, end);
    if (ch.len == 0 || !is_number(ch.c)) break;
    end += ch.len;
  }
  return end - at;
}

bool is_symbol(char32_t c) { return !is_white_space(c) && !is_letter(c) && !is_number(c); }

// 4: " ?[^\s\p{L}\p{N}]+[\r\n]*"
std::size_t match_symbols(std::string_view s, std::size_t at) {
  std::size_t end = at;
  if (s[at] == ' ') {
    const Char next = char_at(s, at + 1);
    if (next.len == 0 || !is_symbol(next.c)) return 0;
    end = at + 1;
  }
  const Char first = char_at(s, end);
  if (first.len == 0 || !is_symbol(first.c)) return 0;
  for (Char ch = first; ch.len != 0 && is_symbol(ch.c); ch = char_at(s, end)) end += ch.len;
  while (end < s.size() && is_crlf(static_cast<unsigned char>(s[end]))) ++end;
  return end - at;
}

// 5 to 7 on a run of white space starting at `at`:
// \s*[\r\n]+  up to and including the run's last CR or LF;
// \s+(?!\S)   the run without its last character, unless the run ends the text;
// \s+         the whole run.
std::size_t match_space(std::string_view s, std::size_t at) {
  std::size_t end = at;
  std::size_t last_crlf_end = 0;
  std::size_t last_char_start = at;
  for (Char ch = char_at(s, end); ch.len != 0 && is_white_space(ch.c); ch = char_at(s, end)) {
    last_char_start = end;
    end += ch.len;
    if (is_crlf(ch.c)) last_crlf_end = end;
  }
  if (end == at) return 0;
  if (last_crlf_end != 0) return last_crlf_end - at;
  if (end == s.size() || last_char_start == at) return end - at;
  return last_char_start - at;
}

}  // namespace

std::size_t next_piece(std::string_view s, std::size_t at) {
  if (std::size_t n = match_contraction(s, at)) return n;
  if (std::size_t n = match_word(s, at)) return n;
  if (std::size_t n = match_digits(s, at)) return n;
  if (std::size_t n = match_symbols(s, at)) return n;
  if (std::size_t n = match_space(s, at)) return n;
  // Unreachable for valid text; a lone undecodable byte still moves on.
  std::size_t len;
  decode_utf8(s, at, len);
  return len;
}

}  // namespace platform::tokenizers::internal
