#pragma once
// Addresses of the cloud services: percent-encoding as the signing rules want it, service
// endpoints split into scheme, authority and path, query strings, and the redacted form of an
// address for error texts (signatures, credentials and tokens in its query are hidden).
//
// Thread-safety: plain functions and values.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cloud/error.hpp"

namespace platform::cloud {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

/// Every byte but the unreserved A-Z a-z 0-9 "-" "." "_" "~" as "%XX" (upper-case hex); "/" is
/// kept when `encode_slash` is false.
std::string uri_encode(std::string_view text, bool encode_slash = true);
/// "%XX" decoded; other bytes kept (a "+" stays a "+").
std::string percent_decode(std::string_view text);
/// The parameters encoded with uri_encode and joined by "&", in the order given.
std::string query_string(const QueryParams& params);
/// `url` with the values of the query parameters that carry credentials or signatures replaced
/// by "***"; everything else as given.
std::string redact_url(std::string_view url);

/// A service address: "https://host:port/base".
struct Endpoint {
  std::string scheme;     ///< "http" or "https"
  std::string authority;  ///< host and optional port, as given
  std::string path;       ///< without a trailing "/", empty for the root

  /// Errors: kInvalidConfig for anything but an http(s) address with a host and no query.
  [[nodiscard]] static Result<Endpoint> parse(std::string_view url);
  /// The host without its port.
  std::string host() const;
  /// scheme "://" authority path.
  std::string base() const { return scheme + "://" + authority + path; }
};

}  // namespace platform::cloud
