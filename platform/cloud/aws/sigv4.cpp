/*
 * Signs a request by building its canonical text, hashing that into a string to sign, and keying
 * an HMAC with a secret derived for one day, region and service. The canonical helpers are shared
 * between the signed text and the header that describes it, so both list the same names in the
 * same order. Signing appends headers to the request, and whatever must be covered has to be there
 * before the signature is computed.
 */
#include "platform/cloud/aws/sigv4.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/cloud/crypto.hpp"
#include "platform/cloud/internal.hpp"

namespace platform::cloud::aws::sigv4 {
namespace {

// Trimmed, with every run of white space inside turned into one space.
std::string canonical_value(std::string_view value) {
  std::string out;
  bool space = false;
  for (const char c : value) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // White space is only noted here and written once another character follows, which drops it
      // at both ends: "  a   b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Header names (lower case) to their values joined by ",", in the order given.
std::map<std::string, std::string> canonical_headers(const Request& request) {
  // The map's ordering supplies the sort by name that the signature format requires, for both the
  // header lines and the signed-names list.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    auto [it, fresh] = headers.try_emplace(internal::lower(name), canonical_value(value));
    if (!fresh) it->second += "," + canonical_value(value);
  }
  return headers;
}

// Resolves dot segments and repeated slashes with a stack: "/a/./b//../c/" pushes a and b, pops b,
// pushes c and gives "/a/c/". A ".." at the root is dropped.
std::string normalized(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (const auto segment : segments) out += "/" + std::string(segment);
  // A path ending in a dot segment names a directory and keeps a final slash, so "/a/b/.." gives
  // "/a/". When no segment is left the result is "/".
  const bool trailing = path.ends_with('/') || path.ends_with("/.") || path.ends_with("/..");
  if (out.empty() || (trailing && !segments.empty())) out += "/";
  return out;
}

}  // namespace

std::string amz_date(Clock::time_point time) {
  // floor rounds down even before the epoch, so the time left after taking off the days is never
  // negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(seconds - days);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::string canonical_uri(std::string_view path, bool normalize_path) {
  const std::string resolved = normalize_path ? normalized(path) : std::string(path);
  // Slashes stay as separators, and an empty path is signed as "/".
  return uri_encode(resolved.empty() ? "/" : resolved, /*encode_slash=*/false);
}

std::string canonical_query(const QueryParams& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  // Encoding comes before sorting because the order must be that of the encoded text: ":" sorts
  // after "0" when raw, but before it as "%3A".
  for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name), uri_encode(value));
  std::ranges::sort(encoded);
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    // The "=" is written for an empty value too, so a bare name `acl` becomes "acl=".
    out += name + "=" + value;
  }
  return out;
}

std::string signed_headers(const Request& request) {
  std::string out;
  for (const auto& [name, value] : canonical_headers(request)) {
    if (!out.empty()) out.push_back(';');
    out += name;
  }
  return out;
}

std::string canonical_request(const Request& request, std::string_view payload_hash,
                              bool normalize_path) {
  std::string headers;
  // Each header line ends in its own newline and the format below adds another, giving the blank
  // line required before the signed names.
  for (const auto& [name, value] : canonical_headers(request)) headers += name + ":" + value + "\n";
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method,
                     canonical_uri(request.path, normalize_path), canonical_query(request.query),
                     headers, signed_headers(request), payload_hash);
}

std::string credential_scope(const Scope& scope) {
  // The first eight characters of the timestamp are the date, "20150830" from "20150830T123600Z".
  return fmt::format("{}/{}/{}/aws4_request", amz_date(scope.time).substr(0, 8), scope.region,
                     scope.service);
}

std::string string_to_sign(std::string_view canonical_request, const Scope& scope) {
  return fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date(scope.time), credential_scope(scope),
                     crypto::hex(crypto::sha256(canonical_request)));
}

// Each HMAC result is the key of the next, in the order date, region, service, terminator. The raw
// bytes are passed on; hex text would give a different key. The inputs must match those of
// credential_scope, from which the service derives its own key.
std::string signing_key(std::string_view secret_access_key, const Scope& scope) {
  const std::string date = crypto::hmac_sha256("AWS4" + std::string(secret_access_key),
                                               amz_date(scope.time).substr(0, 8));
  const std::string region = crypto::hmac_sha256(date, scope.region);
  const std::string service = crypto::hmac_sha256(region, scope.service);
  return crypto::hmac_sha256(service, "aws4_request");
}

std::string authorization(const Request& request, const Credentials& credentials,
                          const Scope& scope, std::string_view payload_hash) {
  const std::string to_sign =
      string_to_sign(canonical_request(request, payload_hash, scope.normalize_path), scope);
  const std::string signature = crypto::hex(
      crypto::hmac_sha256(signing_key(credentials.secret_access_key.expose(), scope), to_sign));
  return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                     credentials.access_key_id.expose(), credential_scope(scope),
                     signed_headers(request), signature);
}

void sign(Request& request, const Credentials& credentials, const Scope& scope,
          std::string_view payload_hash) {
  // A date header already present is kept, whatever its letter case. It should agree with
  // `scope.time`, from which the string to sign takes its timestamp.
  const bool dated = std::ranges::any_of(request.headers, [](const http::Header& h) {
    return internal::lower(h.first) == "x-amz-date";
  });
  if (!dated) request.headers.emplace_back("X-Amz-Date", amz_date(scope.time));
  // Added before the signature is computed, so the token is among the signed headers.
  if (credentials.session_token) {
    request.headers.emplace_back("X-Amz-Security-Token", credentials.session_token->expose());
  }
  // The value is computed before the header is appended, so Authorization does not sign itself.
  // Headers changed after this point no longer match the signature.
  request.headers.emplace_back("Authorization",
                               authorization(request, credentials, scope, payload_hash));
}

}  // namespace platform::cloud::aws::sigv4
