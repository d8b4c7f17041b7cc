/*
 * Decides by comparing text whether an address belongs to the application's origin, and builds the
 * policy header and the loggable form of an address. Origin lower-cases its parts once when
 * constructed, so contains() lower-cases only the address's side. The navigation check builds on
 * contains().
 */
#include "platform/shell/page_policy.hpp"

#include <cassert>

#include "platform/text/quote.hpp"

namespace platform::shell {
namespace {

constexpr std::size_t kLoggedUriBytes = 200;

// Folds ASCII letters only, whatever the locale; other bytes stay as they are and must match
// exactly.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Origin::Origin(std::string_view scheme, std::string_view host)
    : scheme_(lower(scheme)), host_(lower(host)) {
  assert(!scheme_.empty() && !host_.empty());
}

bool Origin::contains(std::string_view uri) const {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || lower(uri.substr(0, colon)) != scheme_) return false;
  std::string_view rest = uri.substr(colon + 1);
  // An address without "//", such as "zorv:page", has no authority to compare and is refused.
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The authority as a whole: user info, a port or an escape makes it another origin.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return lower(authority) == host_;
}

bool navigation_allowed(std::string_view uri, const Origin& origin) {
  return origin.contains(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::string content_security_policy(std::span<const std::string> frame_sources) {
  std::string frames;
  for (const std::string& source : frame_sources) {
    if (!frames.empty()) frames += ' ';
    frames += source;
  }
  // With no sources, the directive needs the keyword 'none' to forbid frames explicitly.
  if (frames.empty()) frames = "'none'";
  return "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
         "img-src 'self'; connect-src 'self'; frame-src " +
         frames + "; object-src 'none'; base-uri 'none'";
}

std::string loggable_uri(std::string_view uri) {
  std::string_view kept = uri.substr(0, uri.find_first_of("?#"));
  const bool cut = kept.size() > kLoggedUriBytes;
  // The cut counts bytes before quoting and may split a UTF-8 character, hence the hex escapes for
  // invalid bytes below; the quoted text can exceed 200 bytes.
  if (cut) kept = kept.substr(0, kLoggedUriBytes);
  std::string out = platform::text::debug_quoted(kept, platform::text::InvalidUtf8::kHexEscaped);
  if (cut) out += "…";
  return out;
}

}  // namespace platform::shell
