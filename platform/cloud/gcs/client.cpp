#include "platform/cloud/gcs/client.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/cloud/gcs/json_internal.hpp"
#include "platform/cloud/internal.hpp"

namespace platform::cloud::gcs {
namespace {

using Json = nlohmann::json;

bool success(long status) { return status >= 200 && status < 300; }

}  // namespace

namespace internal {

std::string field(const Json& json, const char* name) {
  auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<ObjectInfo> info_of(const Json& json) {
  ObjectInfo info;
  info.name = field(json, "name");
  // The JSON API sends 64-bit numbers as strings.
  const std::string size = field(json, "size");
  try {
    info.size = std::stoull(size);
  } catch (...) {
    return std::unexpected(Error::invalid_response("GCS: bad object size \"" + size + "\""));
  }
  const auto updated = parse_rfc3339(field(json, "updated"));
  if (!updated) return std::unexpected(Error::invalid_response("GCS: bad object time"));
  info.updated = *updated;
  if (auto tag = field(json, "etag"); !tag.empty()) info.e_tag = tag;
  return info;
}

}  // namespace internal

using internal::field;
using internal::info_of;

Result<std::shared_ptr<Client>> Client::make(Config config) {
  if (config.bucket.empty()) return std::unexpected(Error::invalid_config("GCS: no bucket given"));
  if (!config.tokens) return std::unexpected(Error::invalid_config("GCS: no credentials given"));
  auto endpoint = Endpoint::parse(config.endpoint.value_or("https://storage.googleapis.com"));
  if (!endpoint) return std::unexpected(endpoint.error());
  return std::shared_ptr<Client>(new Client(std::move(config), std::move(*endpoint)));
}

std::string Client::debug() const {
  return fmt::format("GcsClient {{ bucket: \"{}\", endpoint: \"{}\", credentials: {} }}",
                     config_.bucket, endpoint_.base(), config_.tokens->debug());
}

std::string Client::object_url(std::string_view name) const {
  return fmt::format("{}/storage/v1/b/{}/o/{}", endpoint_.base(), uri_encode(config_.bucket),
                     uri_encode(name));
}

Result<http::Request> Client::authorised(http::Request request) const {
  auto token = config_.tokens->token();
  if (!token) return std::unexpected(token.error());
  request.headers.emplace_back("Authorization", "Bearer " + token->expose());
  return request;
}

Error Client::error_of(const std::string& what, const http::Response& response) const {
  std::string reason;
  std::string message;
  const Json body = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object()) {
    if (auto error = body.find("error"); error != body.end() && error->is_object()) {
      message = field(*error, "message");
      if (auto errors = error->find("errors"); errors != error->end() && errors->is_array() &&
                                               !errors->empty() && (*errors)[0].is_object()) {
        reason = field((*errors)[0], "reason");
      }
    }
  }
  return Error::service(
      response.status, reason,
      fmt::format("GCS {} answered {}{}{}", what, response.status,
                  reason.empty() ? "" : " " + reason, message.empty() ? "" : ": " + message));
}

Result<http::Response> Client::send(http::Request request, const std::string& what) const {
  auto response = transport_.send_retrying([&] { return authorised(request); });
  if (!response) return std::unexpected(response.error());
  // A resumable upload answers 308 for every chunk but the last.
  if (!success(response->status) && response->status != 308) {
    return std::unexpected(error_of(what, *response));
  }
  return std::move(*response);
}

Result<void> Client::get(std::string_view name,
                         std::optional<std::pair<std::uint64_t, std::uint64_t>> range,
                         const http::BodySink& sink) const {
  http::Request request = cloud::internal::request("GET", object_url(name) + "?alt=media", {}, {});
  if (range) request.headers.emplace_back("Range", http::range_header(range->first, range->second));
  auto signed_request = authorised(std::move(request));
  if (!signed_request) return std::unexpected(signed_request.error());
  auto response = transport_.stream(*signed_request, sink);
  if (!response) return std::unexpected(response.error());
  if (!success(response->status)) {
    return std::unexpected(
        error_of(fmt::format("GET gs://{}/{}", config_.bucket, name), *response));
  }
  return {};
}

Result<ObjectInfo> Client::head(std::string_view name) const {
  auto response = send(cloud::internal::request("GET", object_url(name), {}, {}),
                       fmt::format("metadata of gs://{}/{}", config_.bucket, name));
  if (!response) return std::unexpected(response.error());
  const Json json = Json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object())
    return std::unexpected(Error::invalid_response("GCS: metadata is not JSON"));
  return info_of(json);
}

Result<void> Client::put(std::string_view name, std::string_view body, bool if_absent) const {
  std::string url = fmt::format("{}/upload/storage/v1/b/{}/o?uploadType=media&name={}",
                                endpoint_.base(), uri_encode(config_.bucket), uri_encode(name));
  if (if_absent) url += "&ifGenerationMatch=0";
  auto response =
      send(cloud::internal::request("POST", url, {{"Content-Type", "application/octet-stream"}},
                                    std::string(body)),
           fmt::format("upload of gs://{}/{}", config_.bucket, name));
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<void> Client::delete_object(std::string_view name) const {
  auto response = send(cloud::internal::request("DELETE", object_url(name), {}, {}),
                       fmt::format("DELETE gs://{}/{}", config_.bucket, name));
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace platform::cloud::gcs
