// The response check of the service's replies and the decoding of their body text.
#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/utf16.hpp"
#include "platform/text/utf8.hpp"
#include "vrelldb/remote/client.hpp"

namespace vrelldb::remote::client {

namespace {

// The lambda takes unsigned char so that bytes above 0x7F do not reach std::tolower as negative
// values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// The charset parameter of a content type, lower case and unquoted, or "".
std::string charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return "";
  // The whole type is lowered, so "Charset=UTF-8" is found as well and the result can be compared
  // with lower-case labels.
  const std::string type = lower(*content_type);
  const auto at = type.find("charset=");
  if (at == std::string::npos) return "";
  // Skips the 8 characters of "charset=" and then cuts at the next ';'. From `text/html;
  // charset="UTF-8"; a=b` this leaves `"utf-8"`, and the erase below removes the quotes.
  std::string value = type.substr(at + 8);
  value = value.substr(0, value.find(';'));
  std::erase_if(value, [](char c) { return c == '"' || c == ' ' || c == '\t'; });
  return value;
}

// Each Latin-1 byte has the same number as its code point, so no table is needed: 0xE9 becomes
// U+00E9, written as the two bytes C3 A9.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (const unsigned char byte : bytes) platform::text::append_utf8(out, byte);
  return out;
}

}  // namespace

std::string body_text(std::string_view body, const std::optional<std::string>& content_type) {
  // The marks are tested before the content type is looked at, so a body that starts with one is
  // decoded by it whatever its label says. The mark itself, 3 bytes for UTF-8 and 2 for UTF-16, is
  // cut off first.
  if (body.starts_with("\xEF\xBB\xBF")) return platform::text::to_utf8_lossy(body.substr(3));
  if (body.starts_with("\xFE\xFF")) {
    // The flag selects big-endian byte order: FE FF announces it, FF FE the opposite.
    return platform::text::utf16_bytes_to_utf8_lossy(body.substr(2), true);
  }
  if (body.starts_with("\xFF\xFE")) {
    return platform::text::utf16_bytes_to_utf8_lossy(body.substr(2), false);
  }
  const std::string charset = charset_of(content_type);
  if (charset == "utf-16be") return platform::text::utf16_bytes_to_utf8_lossy(body, true);
  // Plain "utf-16" gets here only without a byte-order mark and is then read as little-endian.
  if (charset == "utf-16le" || charset == "utf-16") {
    return platform::text::utf16_bytes_to_utf8_lossy(body, false);
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") {
    return latin1_to_utf8(body);
  }
  return platform::text::to_utf8_lossy(body);  // UTF-8, also for labels not known here
}

std::string_view reason_phrase(long status) {
  // The array size must match the number of entries: a larger size would add entries of status 0
  // with an empty phrase, a smaller one would not compile.
  static constexpr std::array<std::pair<long, std::string_view>, 40> kPhrases{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {511, "Network Authentication Required"},
  }};
  // Compares only the status of each pair. A status outside the table, such as 418, gives an empty
  // phrase.
  const auto it = std::ranges::find(kPhrases, status, &std::pair<long, std::string_view>::first);
  return it == kPhrases.end() ? std::string_view() : it->second;
}

// Needed after each get or post, as those return refusals as ordinary replies. Only 200 passes: a
// 204 fails with Runtime, and so does a 302, since redirects are not followed.
Result<void> RestfulVrellDbClient::check_response(const Reply& reply) {
  if (reply.status == 200) return {};
  std::string text;
  if (reply.body) {
    // The reply's own content type decides the decoding. An empty but present body gives an empty
    // error text; the status line is used only when the body is absent.
    text = body_text(*reply.body, reply.header("Content-Type"));
  } else {
    text = std::to_string(reply.status) + " " + std::string(reason_phrase(reply.status));
  }
  // Separates faults of the request from the rest: 404 becomes InvalidInput, 500 becomes Runtime.
  if (reply.status >= 400 && reply.status <= 499) {
    return std::unexpected(Error::invalid_input(std::move(text)));
  }
  return std::unexpected(Error::runtime(std::move(text)));
}

}  // namespace vrelldb::remote::client
