#pragma once
// AWS Signature Version 4: the canonical request, the string to sign, the derived signing key and
// the Authorization header, for requests signed in their headers.
//
// Thread-safety: plain functions.

#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud/aws/credentials.hpp"
#include "platform/cloud/url.hpp"
#include "platform/http/client.hpp"

namespace platform::cloud::aws::sigv4 {

/// The payload hash of requests whose body is not hashed (S3 over TLS).
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

/// What is signed. `path` and `query` hold raw (not yet encoded) text; every header given is
/// signed.
struct Request {
  std::string method;
  std::string path = "/";
  QueryParams query;
  std::vector<http::Header> headers;
};

struct Scope {
  std::string region;
  std::string service;
  Clock::time_point time;
  /// Dot segments and repeated slashes are resolved for every service but S3.
  bool normalize_path = true;
};

/// "20150830T123600Z".
std::string amz_date(Clock::time_point time);
/// The encoded path as the canonical request and the request line carry it.
std::string canonical_uri(std::string_view path, bool normalize_path);
/// The encoded query, sorted by name then value.
std::string canonical_query(const QueryParams& query);
/// Lower-cased header names, sorted, joined by ";".
std::string signed_headers(const Request& request);
std::string canonical_request(const Request& request, std::string_view payload_hash,
                              bool normalize_path);
/// "date/region/service/aws4_request".
std::string credential_scope(const Scope& scope);
std::string string_to_sign(std::string_view canonical_request, const Scope& scope);
/// The derived key, raw bytes.
std::string signing_key(std::string_view secret_access_key, const Scope& scope);
/// The Authorization header's value for `request` as it stands.
std::string authorization(const Request& request, const Credentials& credentials,
                          const Scope& scope, std::string_view payload_hash);
/// Adds X-Amz-Date (unless present) and X-Amz-Security-Token (with a session token), then the
/// Authorization header.
void sign(Request& request, const Credentials& credentials, const Scope& scope,
          std::string_view payload_hash);

}  // namespace platform::cloud::aws::sigv4
