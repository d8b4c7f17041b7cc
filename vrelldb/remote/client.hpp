#pragma once
// `vrelldb::remote::client::RestfulVrellDbClient`: the REST client of the hosted vector database
// service behind "db://<database>" locations. Every request carries the client's default headers
// (the API key, and the database's name where the address does not say it) and has 30 seconds in
// all. Redirects are not followed, so the key goes to the one address the caller chose; plain
// HTTP is used only when the caller's own base address says "http://".
//
// The API key is held as a secret: every debug and display text shows it masked, as it does a
// password in the base address.
//
// Thread-safety: clones share one HTTP session; requests may run from any number of threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cloud/secret.hpp"
#include "platform/http/client.hpp"
#include "platform/http/session.hpp"
#include "vrelldb/error.hpp"

namespace vrelldb::remote::client {

/// The domain below which the service's databases live: https://<db>.<region>.<suffix>.
inline constexpr std::string_view kDefaultDomainSuffix = "api.vrelldb.com";
inline constexpr std::string_view kArrowContentType = "application/vnd.apache.arrow.stream";
inline constexpr std::chrono::seconds kRequestTimeout{30};

/// Largest reply body read, in bytes.
inline constexpr std::uint64_t kMaxReplyBytes = 64ull << 20;

/// A reply of the service; `body` is absent when it could not be read (cut off, too large).
struct Reply {
  long status = 0;
  std::vector<platform::http::Header> headers;
  std::optional<std::string> body;
  /// The first header of that name (letter case ignored), or absent.
  std::optional<std::string> header(std::string_view name) const;
};

/// A default header; a sensitive value is shown as `Sensitive` in debug texts.
struct DefaultHeader {
  std::string name;
  platform::cloud::Secret value;
  bool sensitive = false;
};

/// The HTTP client a database and its tables share: default headers, time limit, session.
class HttpClient {
 public:
  HttpClient(std::vector<DefaultHeader> headers, std::chrono::milliseconds timeout)
      : headers_(std::move(headers)), timeout_(timeout) {}

  const std::vector<DefaultHeader>& default_headers() const { return headers_; }
  /// Sends `request` with the default headers added. A reply whose status arrived but whose body
  /// did not is a reply without body, unless its status is 200. Errors: Http with the
  /// transport's text.
  [[nodiscard]] Result<Reply> send(platform::http::Request request) const;
  /// `Client { default_headers: {"x-api-key": Sensitive, ...}, timeout: Some(30s) }`.
  std::string debug() const;

 private:
  std::vector<DefaultHeader> headers_;
  std::chrono::milliseconds timeout_;
  mutable platform::http::Session session_;
};

class RestfulVrellDbClient {
 public:
  /// `address` is "db://<database>"; `host_override` replaces the service's base address (and
  /// then the database goes in the header "x-vrelldb-database"); region "local" adds the header
  /// "Host". Errors (Http): the URL parser's text; "Invalid database URL (missing host) '<a>'";
  /// "non-ascii api key provided"; "non-ascii database name '<name>' provided".
  [[nodiscard]] static Result<RestfulVrellDbClient> try_new(
      std::string_view address, std::string_view api_key, std::string_view region,
      std::optional<std::string> host_override,
      std::string_view domain_suffix = kDefaultDomainSuffix);

  /// The base address to which request paths are appended.
  const std::string& host() const { return host_; }
  const std::shared_ptr<const HttpClient>& client() const { return client_; }

  /// GET host + path (+ "?" + query when not empty).
  [[nodiscard]] Result<Reply> get(std::string_view path, std::string_view query) const;
  /// POST host + path with `body` and its content type, and "x-request-id: na".
  /// Requires: `body` stays valid until the call returns.
  [[nodiscard]] Result<Reply> post(std::string_view path, std::string_view body,
                                   std::string_view content_type) const;

  /// Status 200 passes; 400-499 fail with InvalidInput, every other status with Runtime, each
  /// with the body's text (decoded by its charset), or "<status> <reason>" when the body could not
  /// be read.
  [[nodiscard]] static Result<void> check_response(const Reply& reply);

  /// `RestfulVrellDbClient { client: Client { .. }, host: ".." }`.
  std::string debug() const;
  /// The base address with any password in it masked.
  std::string host_shown() const;

 private:
  RestfulVrellDbClient(std::shared_ptr<const HttpClient> client, std::string host)
      : client_(std::move(client)), host_(std::move(host)) {}

  std::shared_ptr<const HttpClient> client_;
  std::string host_;
};

/// A reply's body as text: the charset of its content type (UTF-8 when none), a byte-order mark
/// overriding it and dropped; bytes that do not decode become U+FFFD.
std::string body_text(std::string_view body, const std::optional<std::string>& content_type);

/// The standard reason phrase of a status ("Not Found"), or "" when there is none.
std::string_view reason_phrase(long status);

/// Whether `value` may stand in a header: no control byte besides the horizontal tab (bytes above
/// 0x7F pass).
bool is_valid_header_value(std::string_view value);

}  // namespace vrelldb::remote::client
