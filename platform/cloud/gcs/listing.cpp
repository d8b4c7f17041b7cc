// Listings, copies and resumable uploads of the Cloud Storage client.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/cloud/gcs/client.hpp"
#include "platform/cloud/gcs/json_internal.hpp"
#include "platform/cloud/internal.hpp"

namespace platform::cloud::gcs {
using internal::field;
using internal::info_of;
using Json = nlohmann::json;

Result<ListPage> Client::list(std::string_view prefix, std::optional<std::string_view> delimiter,
                              std::optional<std::string_view> page_token,
                              std::optional<int> max_results) const {
  QueryParams query;
  if (!prefix.empty()) query.emplace_back("prefix", std::string(prefix));
  if (delimiter) query.emplace_back("delimiter", std::string(*delimiter));
  if (page_token) query.emplace_back("pageToken", std::string(*page_token));
  if (max_results) query.emplace_back("maxResults", std::to_string(*max_results));
  std::string url =
      fmt::format("{}/storage/v1/b/{}/o", endpoint_.base(), uri_encode(config_.bucket));
  if (!query.empty()) url += "?" + query_string(query);
  auto response = send(cloud::internal::request("GET", url, {}, {}),
                       fmt::format("listing of gs://{}/{}", config_.bucket, prefix));
  if (!response) return std::unexpected(response.error());
  const Json json = Json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::unexpected(Error::invalid_response("GCS listing: not JSON"));
  ListPage page;
  if (auto items = json.find("items"); items != json.end() && items->is_array()) {
    for (const auto& item : *items) {
      auto info = info_of(item);
      if (!info) return std::unexpected(info.error());
      page.objects.push_back(std::move(*info));
    }
  }
  if (auto prefixes = json.find("prefixes"); prefixes != json.end() && prefixes->is_array()) {
    for (const auto& p : *prefixes) {
      if (p.is_string()) page.prefixes.push_back(p.get<std::string>());
    }
  }
  if (auto token = field(json, "nextPageToken"); !token.empty()) page.next_token = token;
  return page;
}

Result<void> Client::copy(std::string_view from, std::string_view to, bool if_absent) const {
  const std::string what =
      fmt::format("copy of gs://{0}/{1} to gs://{0}/{2}", config_.bucket, from, to);
  std::optional<std::string> rewrite_token;
  // Large objects are rewritten in several calls, each continuing the one before.
  for (int round = 0; round < 1000; ++round) {
    std::string url = fmt::format("{}/rewriteTo/b/{}/o/{}", object_url(from),
                                  uri_encode(config_.bucket), uri_encode(to));
    QueryParams query;
    if (if_absent) query.emplace_back("ifGenerationMatch", "0");
    if (rewrite_token) query.emplace_back("rewriteToken", *rewrite_token);
    if (!query.empty()) url += "?" + query_string(query);
    auto response = send(
        cloud::internal::request("POST", url, {{"Content-Type", "application/json"}}, "{}"), what);
    if (!response) return std::unexpected(response.error());
    const Json json = Json::parse(response->body, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::unexpected(Error::invalid_response("GCS rewrite: not JSON"));
    if (auto done = json.find("done");
        done != json.end() && done->is_boolean() && done->get<bool>()) {
      return {};
    }
    rewrite_token = field(json, "rewriteToken");
    if (rewrite_token->empty())
      return std::unexpected(Error::invalid_response("GCS rewrite: neither done nor a token"));
  }
  return std::unexpected(Error::invalid_response("GCS " + what + " did not finish"));
}

Result<std::string> Client::start_upload(std::string_view name) const {
  const std::string url =
      fmt::format("{}/upload/storage/v1/b/{}/o?uploadType=resumable&name={}", endpoint_.base(),
                  uri_encode(config_.bucket), uri_encode(name));
  auto response =
      send(cloud::internal::request("POST", url, {{"Content-Type", "application/json"}}, "{}"),
           fmt::format("upload start of gs://{}/{}", config_.bucket, name));
  if (!response) return std::unexpected(response.error());
  auto session = response->header("Location");
  if (!session || session->empty()) {
    return std::unexpected(
        Error::invalid_response("GCS: a resumable upload started without a session"));
  }
  // The session address gets the bearer token: it must be the service's own.
  if (!session->starts_with(endpoint_.scheme + "://" + endpoint_.authority + "/")) {
    return std::unexpected(Error::invalid_response(
        "GCS: a resumable upload's session is not on the service's address: " +
        redact_url(*session)));
  }
  return *session;
}

Result<void> Client::upload_chunk(const std::string& session, std::uint64_t offset,
                                  std::string_view chunk,
                                  std::optional<std::uint64_t> total) const {
  const std::string size = total ? std::to_string(*total) : "*";
  const std::string range =
      chunk.empty() ? fmt::format("bytes */{}", size)
                    : fmt::format("bytes {}-{}/{}", offset, offset + chunk.size() - 1, size);
  auto response = send(
      cloud::internal::request("PUT", session, {{"Content-Range", range}}, std::string(chunk)),
      fmt::format("upload of {} bytes at {} of gs://{}", chunk.size(), offset, config_.bucket));
  if (!response) return std::unexpected(response.error());
  if (total && response->status == 308) {
    return std::unexpected(
        Error::invalid_response("GCS: the last chunk left the upload incomplete"));
  }
  if (!total && response->status != 308) {
    return std::unexpected(Error::invalid_response(
        fmt::format("GCS: a chunk was answered {} before the upload's end", response->status)));
  }
  return {};
}

}  // namespace platform::cloud::gcs
