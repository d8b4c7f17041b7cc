// Configuration of the Cloud Storage back end from keys and a URL.
#include <fstream>
#include <sstream>

#include "vrell_io/client/cloud_internal.hpp"
#include "vrell_io/client/gcs.hpp"

namespace vrell_io::client {
namespace {

constexpr const char* kStore = "GCS";

std::optional<std::string> bucket_of_url(std::string_view url) {
  if (!url.starts_with("gs://")) return std::nullopt;
  std::string_view rest = url.substr(5);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

Result<std::string> read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(
        ClientError::generic(kStore, "cannot read the service account key file " + path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

GoogleCloudStorageBuilder& GoogleCloudStorageBuilder::with_config(ConfigKey key,
                                                                  std::string value) {
  config_[std::string(key.canonical)] = std::move(value);
  return *this;
}

GoogleCloudStorageBuilder& GoogleCloudStorageBuilder::with_url(std::string url) {
  url_ = std::move(url);
  return *this;
}

GoogleCloudStorageBuilder& GoogleCloudStorageBuilder::with_allow_http(bool allow) {
  allow_http_ = allow;
  return *this;
}

Result<std::shared_ptr<GoogleCloudStorage>> GoogleCloudStorageBuilder::build() const {
  const auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto it = config_.find(key);
    if (it == config_.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  platform::cloud::gcs::Config config;
  config.bucket = value(keys::kGoogleBucket).value_or("");
  if (url_) {
    auto bucket = bucket_of_url(*url_);
    if (!bucket)
      return std::unexpected(
          ClientError::generic(kStore, "Unable to recognise URL \"" + *url_ + "\""));
    config.bucket = *bucket;
  }
  if (config.bucket.empty())
    return std::unexpected(ClientError::generic(kStore, "Missing bucket name"));
  config.endpoint = value(keys::kGoogleEndpoint);
  if (auto applied = cloud::apply_client_keys(config_, config.client, kStore); !applied) {
    return std::unexpected(applied.error());
  }
  // The token address comes from the key file, not from the endpoint: only allow_http lets the
  // exchange, a signed assertion, go out in plain http.
  platform::cloud::ClientOptions token_options = config.client;
  token_options.allow_http = allow_http_.value_or(plain_http_allowed(config_, std::nullopt));
  // The keys are the caller's own, so an http:// endpoint among them asks for plain http.
  config.client.allow_http = allow_http_.value_or(plain_http_allowed(config_, config.endpoint));

  std::optional<std::string> key_json = value(keys::kGoogleServiceAccountKey);
  for (auto path_key : {keys::kGoogleServiceAccount, keys::kGoogleApplicationCredentials}) {
    if (key_json) break;
    if (auto path = value(path_key)) {
      auto text = read_key_file(*path);
      if (!text) return std::unexpected(std::move(text).error());
      key_json = std::move(*text);
    }
  }
  if (auto token = value(keys::kGoogleStorageToken)) {
    config.tokens = std::make_shared<platform::cloud::gcs::StaticTokenProvider>(
        platform::cloud::Secret(*token));
  } else if (key_json) {
    auto key = platform::cloud::gcs::ServiceAccountKey::parse(*key_json);
    if (!key) return std::unexpected(ClientError::generic(kStore, key.error().message()));
    config.tokens = std::make_shared<platform::cloud::gcs::ServiceAccountTokenProvider>(
        std::move(*key), std::move(token_options));
  } else {
    return std::unexpected(
        ClientError::generic(kStore, "Missing credentials: give a service account key or a token"));
  }
  auto client = platform::cloud::gcs::Client::make(std::move(config));
  if (!client) return std::unexpected(ClientError::generic(kStore, client.error().message()));
  return std::make_shared<GoogleCloudStorage>(std::move(*client));
}

}  // namespace vrell_io::client
