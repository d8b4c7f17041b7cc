/*
 * Splits a URL text into its parts, normalises them and writes them back out. parse cuts the
 * scheme, then the fragment, then the query, and hands what is left to parse_authority and
 * normalise_path. The parts are stored percent-encoded, except that a special scheme's host is
 * decoded and lower-cased. Decoding of the path and query happens when query_pairs or to_file_path
 * is called. from_directory_path goes the opposite way and builds a "file" URL straight from a raw
 * path.
 */
#include "vrell_io/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vrell_io::url {

namespace {

// The character functions of <cctype> are undefined for negative values, so bytes of 0x80 and
// above must be cast before the call.
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

/// Percent-encodes bytes outside printable ASCII and those in `extra`.
std::string encode(std::string_view text, std::string_view extra) {
  std::string out;
  for (unsigned char c : text) {
    // A "%" passes through unless `extra` lists it, so escapes already in the text are not encoded
    // twice: "a b%20" becomes "a%20b%20". Non-ASCII text is escaped byte by byte.
    if (c <= 0x20 || c >= 0x7f || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

constexpr std::string_view kPathEncode = "\"#<>?`{}";
constexpr std::string_view kQueryEncode = "\"#<>";
constexpr std::string_view kFragmentEncode = "\"<>`";
// For raw file names, where "%" is an ordinary character: it must be escaped here, or a name such
// as "a%41" would decode to "aA" later.
constexpr std::string_view kSegmentEncode = "\"#<>?`{}%/";

// An escaped dot counts as a dot, so "%2e" segments are resolved like plain ones.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  std::string l = to_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

/// Normalises a hierarchical path: resolves "." and "..", encodes what must be encoded.
std::string normalise_path(std::string_view raw, bool special) {
  std::string text(raw);
  if (special) std::replace(text.begin(), text.end(), '\\', '/');
  std::vector<std::string> segments;
  // Skips the leading slash, which would otherwise yield an empty first segment.
  std::size_t start = text.starts_with('/') ? 1 : 0;
  // Remembers that the last segment was a dot segment, which leaves a directory: "/a/b/.." drops b
  // and comes out as "/a/".
  bool trailing = false;
  // The bound includes text.size() so that a final slash yields an empty last segment and is kept:
  // "/a/" stays "/a/".
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view seg(text.data() + start, end - start);
    if (is_double_dot(seg)) {
      // A ".." at the root has nothing to remove and is dropped, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      trailing = true;
    } else if (is_single_dot(seg)) {
      trailing = true;
    } else {
      segments.push_back(encode(seg, kPathEncode));
      trailing = false;
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (trailing) out += "/";
  if (out.empty() && (special || !raw.empty())) out = "/";
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// Parses "user:pass@host:port" into the URL; false on an invalid port.
bool parse_authority(std::string_view auth, Url& url) {
  // The last "@" ends the user info; earlier ones belong to it and are escaped. "a@b@h" gives user
  // "a%40b" and host "h".
  const auto at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = auth.substr(0, at);
    const auto colon = userinfo.find(':');
    // Without a colon the position is npos and substr takes the whole user info as the name. With
    // several, the first one splits, and the rest go escaped into the password.
    url.username = encode(userinfo.substr(0, colon), "\"#<>?`{}/:;=@[\\]^|");
    if (colon != std::string_view::npos) {
      url.password = encode(userinfo.substr(colon + 1), "\"#<>?`{}/:;=@[\\]^|");
    }
    auth.remove_prefix(at + 1);
  }
  std::size_t colon = auth.rfind(':');
  // A "]" after the last colon means that colon lies inside a bracketed IPv6 address: "[::1]" has
  // no port, while "[::1]:80" has port 80.
  if (colon != std::string_view::npos && auth.find(']', colon) == std::string_view::npos) {
    std::string_view port = auth.substr(colon + 1);
    auth = auth.substr(0, colon);
    // A bare colon as in "host:" is accepted and leaves the port unset.
    if (!port.empty()) {
      unsigned long value = 0;
      for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Tested after each digit, so a long run of digits is refused before `value` can overflow.
        if (value > 65535) return false;
      }
      url.port = static_cast<std::uint16_t>(value);
    }
  }
  const bool special = is_special(url.scheme);
  for (char c : auth) {
    if (c == ' ' || c == '<' || c == '>' || c == '^' || c == '|') {
      return false;
    }
  }
  url.host = special ? to_lower(percent_decode(auth)) : encode(auth, "");
  if (url.scheme == "file" && url.host == "localhost") url.host.clear();
  if (special && url.scheme != "file" && url.host.empty()) return false;
  return true;
}

}  // namespace

// Compares exactly, so the scheme must already be lower case; parse lowers it first.
bool is_special(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"ftp",   "file", "http",
                                                               "https", "ws",   "wss"};
  return std::find(kSpecial.begin(), kSpecial.end(), scheme) != kSpecial.end();
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the "%" is copied as text. "%41" gives
    // 4 * 16 + 1 = 65, "A", while "%4" stays. Decoded output is not scanned again, so "%2541"
    // gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<Url> parse(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    // Tabs and line breaks are dropped anywhere in the text, even inside the scheme or host.
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  // A scheme starts with a letter, so an absolute path such as "/data/x" ends here.
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() &&
         (is_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  Url url;
  url.scheme = to_lower(std::string_view(text).substr(0, i));
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(text).substr(i + 1);

  // Must come before the query search, because a "?" behind "#" belongs to the fragment: "p?a#b?c"
  // has query "a" and fragment "b?c".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), kFragmentEncode);
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    // An empty query after "?" is still set, which keeps it distinct from no query; to_string then
    // writes the "?" back.
    url.query = encode(rest.substr(q + 1), special ? "\"#<>'" : kQueryEncode);
    rest = rest.substr(0, q);
  }
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    url.has_authority = true;
    if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
    url.path = normalise_path(rest.substr(end), special);
  } else if (special) {
    if (url.scheme != "file") return std::nullopt;  // http:x needs a base URL
    url.has_authority = true;
    url.path = normalise_path(rest, true);
  } else if (!rest.empty() && rest[0] == '/') {
    url.path = normalise_path(rest, false);
  } else {
    url.path = encode(rest, "");  // an opaque path such as "b" of "a:b"
  }
  return url;
}

std::string Url::to_string() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!query) return out;
  std::string_view q = *query;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // Must precede percent-decoding, or an escaped plus would turn into a space too: "a+b%2Bc"
    // reads as "a b+c".
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return percent_decode(plus);
  };
  std::size_t start = 0;
  while (start <= q.size()) {
    std::size_t end = q.find('&', start);
    if (end == std::string_view::npos) end = q.size();
    std::string_view pair = q.substr(start, end - start);
    // Skips the empty pieces of "a=1&&b=2" or of a trailing "&".
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      // The first "=" splits, so "a=b=c" gives "a" and "b=c". A key without "=" gets an empty
      // value.
      out.emplace_back(decode(pair.substr(0, eq)),
                       eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> Url::to_file_path() const {
  if (scheme != "file" || !host.empty() || !path.starts_with('/')) return std::nullopt;
  std::string out;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string seg = percent_decode(std::string_view(path).substr(start, end - start));
    // A file-system path cannot contain a NUL byte, so an escaped "%00" makes the conversion fail.
    if (seg.find('\0') != std::string::npos) return std::nullopt;
    out += "/" + seg;
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::optional<Url> Url::from_directory_path(std::string_view absolute) {
  if (!absolute.starts_with('/')) return std::nullopt;
  Url url;
  url.scheme = "file";
  url.has_authority = true;
  std::size_t start = 1;
  while (start < absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string_view::npos) end = absolute.size();
    std::string_view seg = absolute.substr(start, end - start);
    // Empty segments are dropped, so "/a//b/" and "/a/b" give the same URL. The root has no
    // segments and ends up as "/".
    if (!seg.empty()) url.path += "/" + encode(seg, kSegmentEncode);
    start = end + 1;
  }
  url.path += "/";
  return url;
}

}  // namespace vrell_io::url
