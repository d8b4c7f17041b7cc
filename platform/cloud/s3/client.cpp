/*
 * Turns object calls into S3 REST requests and their answers into results. A public method fills a
 * Call and hands it to send or send_stream, which give the transport a callback to prepare;
 * prepare hashes, signs and builds the HTTP request. An answer outside 2xx goes through error_of,
 * which reads S3's XML error document. The methods are const and keep nothing between calls beyond
 * the configuration, the endpoint and the transport.
 */
#include "platform/cloud/s3/client.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "platform/cloud/aws/sigv4.hpp"
#include "platform/cloud/crypto.hpp"
#include "platform/cloud/internal.hpp"
#include "platform/cloud/s3/call_internal.hpp"

namespace platform::cloud::s3 {
namespace {

// A redirect counts as a failure too: 301 reaches error_of like 403 or 500.
bool success(long status) { return status >= 200 && status < 300; }

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_error_document(std::string_view body) {
  pugi::xml_document doc;
  // A body that doesn't parse as XML ends here, and one with another root, such as a successful
  // copy's result, ends at the check below. Callers rely on that to probe a 200 answer for a
  // hidden error.
  if (!doc.load_buffer(body.data(), body.size())) return std::nullopt;
  const pugi::xml_node error = doc.child("Error");
  if (!error) return std::nullopt;
  return std::pair{std::string(error.child_value("Code")),
                   std::string(error.child_value("Message"))};
}

// Missing headers don't fail the call: the size falls to 0, the time to the epoch, and the ETag
// stays unset.
ObjectInfo info_from_headers(std::string_view key, const http::Response& response) {
  return ObjectInfo{std::string(key), internal::object_size(response),
                    internal::last_modified(response), response.header("ETag")};
}

Result<std::shared_ptr<Client>> Client::make(Config config) {
  if (config.bucket.empty()) return std::unexpected(Error::invalid_config("S3: no bucket given"));
  // An explicitly empty region overrides the struct's default, so it is filled again here; both
  // the host name and the signing scope need it.
  if (config.region.empty()) config.region = "us-east-1";
  std::string address = config.endpoint.value_or(
      fmt::format("https://{}.s3.{}.amazonaws.com", config.bucket, config.region));
  // The built-in address already carries the bucket in its host, so object_path must not add it to
  // the path again.
  if (!config.endpoint) config.virtual_hosted_style = true;
  auto endpoint = Endpoint::parse(address);
  if (!endpoint) return std::unexpected(endpoint.error());
  // After this check, credentials are null only together with skip_signature. prepare depends on
  // it when it dereferences them.
  if (!config.credentials && !config.skip_signature) {
    return std::unexpected(Error::invalid_config("S3: no credentials provider given"));
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Client>(new Client(std::move(config), std::move(*endpoint)));
}

// With an empty endpoint path, bucket "b" and key "x/y" give "/b/x/y" path-style and "/x/y"
// virtual-hosted. The key goes in unencoded, since prepare encodes the whole path once; encoding
// here would do it twice.
std::string Client::object_path(std::string_view key) const {
  std::string path = endpoint_.path;
  if (!config_.virtual_hosted_style) path += "/" + config_.bucket;
  path += "/";
  path += key;
  return path;
}

std::string Client::debug() const {
  return fmt::format(
      "S3Client {{ bucket: \"{}\", region: \"{}\", endpoint: \"{}\", credentials: {} }}",
      config_.bucket, config_.region, endpoint_.base(),
      config_.credentials ? config_.credentials->debug() : "None");
}

// Runs inside the transport's callback, so each request built gets current credentials and a
// current signing time. It copies from the call instead of moving, because the same call must
// serve a later attempt and the error text.
Result<http::Request> Client::prepare(Call& call) const {
  const std::string payload = crypto::hex(crypto::sha256(call.body));
  aws::sigv4::Request signable{call.method, call.path, call.query, {}};
  signable.headers.emplace_back("Host", endpoint_.authority);
  for (auto& header : call.headers) signable.headers.push_back(header);
  signable.headers.emplace_back("x-amz-content-sha256", payload);
  if (!config_.skip_signature) {
    auto credentials = config_.credentials->provide_credentials();
    if (!credentials) {
      return std::unexpected(
          Error::credentials("S3: could not get credentials: " + credentials.error().message()));
    }
    // S3 keys are taken literally, so "a//b" and "a/../b" must stay as they are. The URL below is
    // built with the same flag, because the path sent has to match the path signed.
    const aws::sigv4::Scope scope{config_.region, "s3", Clock::now(), /*normalize_path=*/false};
    aws::sigv4::sign(signable, *credentials, scope, payload);
  }
  http::Request request;
  request.method = call.method;
  request.url = endpoint_.scheme + "://" + endpoint_.authority +
                aws::sigv4::canonical_uri(call.path, /*normalize_path=*/false);
  // The query is written in its canonical form, so the server sees the same encoding that was
  // signed.
  if (!call.query.empty()) request.url += "?" + aws::sigv4::canonical_query(call.query);
  // libcurl writes the Host header itself, from the same authority.
  for (auto& header : signable.headers) {
    if (header.first != "Host") request.headers.push_back(std::move(header));
  }
  request.body = std::string(call.body);
  return request;
}

Error Client::error_of(const Call& call, const http::Response& response) const {
  auto document = parse_error_document(response.body);
  std::string code = document ? document->first : "";
  std::string message = document ? document->second : "";
  if (code.empty() && response.status == 404) code = "NoSuchKey";
  return Error::service(
      response.status, code,
      fmt::format("S3 {} answered {}{}{}", call.what, response.status,
                  code.empty() ? "" : " " + code, message.empty() ? "" : ": " + message));
}

Result<http::Response> Client::send(Call call) const {
  // The lambda refers to the local call, which this function owns until the transport returns. The
  // call's body is only a view, so the caller's bytes must also live that long.
  auto response = transport_.send_retrying([&] { return prepare(call); });
  if (!response) return std::unexpected(response.error());
  if (!success(response->status)) return std::unexpected(error_of(call, *response));
  return response;
}

Result<http::Response> Client::send_stream(Call call, const http::BodySink& sink) const {
  auto response = transport_.stream_retrying([&] { return prepare(call); }, sink);
  if (!response) return std::unexpected(response.error());
  if (!success(response->status)) return std::unexpected(error_of(call, *response));
  return response;
}

Result<ObjectInfo> Client::get(std::string_view key,
                               std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                               const http::BodySink& sink) const {
  Call call{
      "GET", object_path(key), {}, {}, {}, fmt::format("GET s3://{}/{}", config_.bucket, key)};
  // Added before sending, so that the Range header is among the signed ones.
  if (range) call.headers.emplace_back("Range", http::range_header(range->first, range->second));
  auto response = send_stream(std::move(call), sink);
  if (!response) return std::unexpected(response.error());
  return info_from_headers(key, *response);
}

Result<ObjectInfo> Client::head(std::string_view key) const {
  auto response = send(Call{
      "HEAD", object_path(key), {}, {}, {}, fmt::format("HEAD s3://{}/{}", config_.bucket, key)});
  if (!response) return std::unexpected(response.error());
  return info_from_headers(key, *response);
}

Result<void> Client::put(std::string_view key, std::string_view body, bool if_absent) const {
  Call call{
      "PUT", object_path(key), {}, {}, body, fmt::format("PUT s3://{}/{}", config_.bucket, key)};
  if (if_absent) {
    // Refused before anything is sent: dropping the condition instead would let the put overwrite
    // an existing object.
    if (!config_.conditional_put) {
      return std::unexpected(Error(
          Error::Code::kService, "S3: writing only if absent needs conditional puts switched on"));
    }
    call.headers.emplace_back("If-None-Match", "*");
  }
  auto response = send(std::move(call));
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<void> Client::delete_object(std::string_view key) const {
  auto response = send(Call{"DELETE",
                            object_path(key),
                            {},
                            {},
                            {},
                            fmt::format("DELETE s3://{}/{}", config_.bucket, key)});
  // Deleting a missing object is a success on S3; some servers answer 404 all the same.
  if (!response && response.error().code() != Error::Code::kNotFound) {
    return std::unexpected(response.error());
  }
  return {};
}

Result<void> Client::copy(std::string_view from, std::string_view to) const {
  Call call{"PUT", object_path(to),
            {},    {},
            {},    fmt::format("COPY s3://{0}/{1} to s3://{0}/{2}", config_.bucket, from, to)};
  // Source and destination both lie in this client's bucket. The source travels as a header value,
  // so it is encoded here; prepare encodes only the request path.
  call.headers.emplace_back("x-amz-copy-source",
                            uri_encode("/" + config_.bucket + "/" + std::string(from), false));
  auto response = send(std::move(call));
  if (!response) return std::unexpected(response.error());
  // A copy can fail after its 200 status: the error then comes in the body.
  if (auto document = parse_error_document(response->body)) {
    // The HTTP status was a success, so 500 stands in for it to report the failure as a service
    // error.
    return std::unexpected(
        Error::service(500, document->first,
                       fmt::format("S3 COPY s3://{}/{} failed: {}: {}", config_.bucket, from,
                                   document->first, document->second)));
  }
  return {};
}

}  // namespace platform::cloud::s3
