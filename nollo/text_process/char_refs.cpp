/*
 * Replaces character references in a text by the characters they stand for, under one of three
 * rule sets. expand copies the text between ampersands and hands each candidate to expand_numeric
 * or expand_named. Both append the value to the output and return how many input bytes they used,
 * or append nothing and return 0, in which case the ampersand is copied as it is. HTML names come
 * from a table that find_name searches by halves. declares_html_entities is a separate test on a
 * DOCTYPE.
 */
#include "nollo/text_process/char_refs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "nollo/text_process/html_entities.hpp"
#include "platform/text/utf8.hpp"

namespace nollo::text_process::char_refs {
namespace {

using html_entities::NamedReference;

// The first value after the last Unicode code point, used as the ceiling at which an overlong
// number stops growing.
constexpr std::uint32_t kPastUnicode = 0x110000;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The binary search depends on the table being sorted by name; an entry out of order could be
// missed.
const NamedReference* find_name(std::string_view name) {
  const auto table = html_entities::named_references();
  const auto it = std::lower_bound(
      table.begin(), table.end(), name,
      [](const NamedReference& entry, std::string_view wanted) { return entry.name < wanted; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

// An empty result means the name is unknown, which is unambiguous since none of the five values is
// empty.
std::string_view xml_name(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return {};
}

// Browsers read the C1 controls of a numeric reference as the windows-1252 characters.
char32_t windows_1252(std::uint32_t code) {
  static constexpr std::array<char32_t, 32> kC1 = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // The code must lie in 0x80 to 0x9F. 0x80 gives the euro sign, 0x20AC; 0x81 has a zero in the
  // table and stays 0x81.
  const char32_t mapped = kC1[code - 0x80];
  return mapped != 0 ? mapped : code;
}

bool is_scalar(std::uint32_t code) {
  return code != 0 && code < kPastUnicode && (code < 0xD800 || code > 0xDFFF);
}

// A numeric reference at raw[at] ("&#"): the bytes it spans, 0 when it is kept as written.
std::size_t expand_numeric(std::string_view raw, std::size_t at, Names names, std::string& out) {
  std::size_t p = at + 2;
  // A capital X marks hexadecimal only under the HTML rule. Elsewhere "&#X41;" has no digits after
  // "&#" and is kept as written.
  const bool hex = p < raw.size() && (raw[p] == 'x' || (names == Names::kHtml && raw[p] == 'X'));
  if (hex) ++p;
  const std::size_t digits = p;
  std::uint32_t code = 0;
  for (int d; p < raw.size() && (d = digit_value(raw[p], hex)) >= 0; ++p) {
    // Clamping at every step keeps the sum within 32 bits however many digits follow: the largest
    // step is 0x110000 * 16 + 15. A clamped code then fails is_scalar.
    code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d),
                                   kPastUnicode);
  }
  if (p == digits) return 0;
  const bool semicolon = p < raw.size() && raw[p] == ';';
  const std::size_t end = semicolon ? p + 1 : p;
  if (names != Names::kHtml) {
    // Outside HTML a missing semicolon, zero, a surrogate or a number past Unicode leaves the
    // reference as written.
    if (!semicolon || !is_scalar(code)) return 0;
    platform::text::append_utf8(out, code);
    return end - at;
  }
  // HTML keeps no numeric reference that has digits: an invalid code such as "&#0;" becomes the
  // replacement character, and "&#128;" becomes the euro sign.
  if (!is_scalar(code)) {
    platform::text::append_utf8(out, platform::text::kReplacementCharacter);
  } else {
    platform::text::append_utf8(out, code >= 0x80 && code <= 0x9F ? windows_1252(code) : code);
  }
  return end - at;
}

// A named reference at raw[at] ("&" and a letter or digit): the bytes it spans, 0 when it is
// kept as written.
std::size_t expand_named(std::string_view raw, std::size_t at, Names names, std::string& out) {
  // The scan stops after kLongestName characters, so a long run of letters costs no more than the
  // longest name in the table.
  std::size_t p = at + 1;
  while (p < raw.size() && p - at <= html_entities::kLongestName && is_alnum(raw[p])) ++p;
  const std::string_view name = raw.substr(at + 1, p - at - 1);
  const bool semicolon = p < raw.size() && raw[p] == ';';
  if (name.empty()) return 0;
  if (names == Names::kXml) {
    // Without its semicolon the name is not even looked up, so "&amp" stays as it is.
    const std::string_view value = semicolon ? xml_name(name) : std::string_view();
    out += value;
    return value.empty() ? 0 : p + 1 - at;
  }
  // A full name with its semicolon is tried before any shorter one, so a legacy name cannot cut a
  // longer name short.
  if (semicolon) {
    if (const NamedReference* found = find_name(name)) {
      out += found->value;
      return p + 1 - at;
    }
  }
  if (names == Names::kXhtml) return 0;
  // The longest legacy name the letters begin with ("&notit;" reads as "not" then "it;"). Legacy
  // names are short, so only that many starts are looked up, however long the run of letters.
  static const std::size_t longest_legacy = [] {
    std::size_t longest = 0;
    for (const NamedReference& entry : html_entities::named_references()) {
      if (entry.bare) longest = std::max(longest, entry.name.size());
    }
    return longest;
  }();
  // Tries the longest start first and accepts only names marked bare. The bytes used are the
  // ampersand and the matched letters; the rest is left for expand to copy as text.
  for (std::size_t length = std::min(name.size(), longest_legacy); length > 0; --length) {
    const NamedReference* found = find_name(name.substr(0, length));
    if (found != nullptr && found->bare) {
      out += found->value;
      return 1 + length;
    }
  }
  return 0;
}

}  // namespace

// raw must not point into out, which is cleared before raw is read.
bool expand(std::string_view raw, Names names, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t amp = raw.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(at));
      break;
    }
    out.append(raw.substr(at, amp - at));
    std::size_t used = 0;
    if (amp + 1 < raw.size() && raw[amp + 1] == '#') {
      used = expand_numeric(raw, amp, names, out);
    } else if (amp + 1 < raw.size() && is_alnum(raw[amp + 1])) {
      used = expand_named(raw, amp, names, out);
    }
    // A used count of 0 would leave the loop in place, so one byte is taken for the ampersand. The
    // characters after it are then copied as ordinary text, as in "a & b".
    if (used == 0) {
      out += '&';
      used = 1;
    }
    at = amp + used;
  }
  // Checks the whole result, including bytes copied straight from raw, so input that is not UTF-8
  // is noticed here.
  return platform::text::is_valid_utf8(out);
}

bool declares_html_entities(std::string_view declaration) {
  static constexpr std::array<std::string_view, 9> kPublicIds = {
      "-//W3C//DTD XHTML 1.0 Transitional//EN",
      "-//W3C//DTD XHTML 1.1//EN",
      "-//W3C//DTD XHTML 1.0 Strict//EN",
      "-//W3C//DTD XHTML 1.0 Frameset//EN",
      "-//W3C//DTD XHTML Basic 1.0//EN",
      "-//W3C//DTD XHTML 1.1 plus MathML 2.0//EN",
      "-//W3C//DTD XHTML 1.1 plus MathML 2.0 plus SVG 1.1//EN",
      "-//W3C//DTD MathML 2.0//EN",
      "-//WAPFORUM//DTD XHTML Mobile 1.0//EN"};
  if (!declaration.starts_with("DOCTYPE")) return false;
  const std::size_t keyword = declaration.find("PUBLIC");
  if (keyword == std::string_view::npos) return false;
  const std::size_t open = declaration.find_first_of("\"'", keyword);
  if (open == std::string_view::npos) return false;
  // The identifier ends at the same kind of quote that opened it. What lies between must equal a
  // listed one exactly, with case and spacing.
  const std::size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view id = declaration.substr(open + 1, close - open - 1);
  return std::find(kPublicIds.begin(), kPublicIds.end(), id) != kPublicIds.end();
}

}  // namespace nollo::text_process::char_refs
