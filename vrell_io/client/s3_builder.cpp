// Configuration of the S3 back end: keys, URL, credentials and region into an S3 client.
#include <fmt/format.h>

#include "vrell_io/client/cloud_internal.hpp"
#include "vrell_io/client/s3.hpp"

namespace vrell_io::client {
namespace {

constexpr const char* kStore = "S3";

// Lets the S3 client ask the store's provider for every request; caching is the provider's.
class ProviderBridge final : public platform::cloud::aws::CredentialsProvider {
 public:
  explicit ProviderBridge(AwsCredentialProviderPtr inner) : inner_(std::move(inner)) {}
  std::string debug() const override { return inner_->debug(); }
  // Runs on the S3 client's behalf, so the provider's failure is turned into the platform's
  // credentials error, keeping its text. The optional fields start empty, and the session token is
  // set only if the provider gave one.
  platform::cloud::Result<platform::cloud::aws::Credentials> provide_credentials() override {
    auto credential = inner_->get_credential();
    if (!credential)
      return std::unexpected(platform::cloud::Error::credentials(credential.error().to_string()));
    platform::cloud::aws::Credentials out{platform::cloud::Secret((*credential)->key_id),
                                          platform::cloud::Secret((*credential)->secret_key),
                                          std::nullopt, std::nullopt};
    if ((*credential)->token) out.session_token = platform::cloud::Secret(*(*credential)->token);
    return out;
  }

 private:
  AwsCredentialProviderPtr inner_;
};

std::optional<std::string> bucket_of_url(std::string_view url) {
  for (std::string_view scheme : {"s3://", "s3a://"}) {
    if (!url.starts_with(scheme)) continue;
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

}  // namespace

AmazonS3Builder& AmazonS3Builder::with_config(ConfigKey key, std::string value) {
  // Stored under the canonical name, so two keys that share one fill the same entry and the later
  // value wins.
  config_[std::string(key.canonical)] = std::move(value);
  return *this;
}

AmazonS3Builder& AmazonS3Builder::with_url(std::string url) {
  url_ = std::move(url);
  return *this;
}

AmazonS3Builder& AmazonS3Builder::with_credentials(AwsCredentialProviderPtr provider) {
  credentials_ = std::move(provider);
  return *this;
}

AmazonS3Builder& AmazonS3Builder::with_region(std::string region) {
  region_ = std::move(region);
  return *this;
}

AmazonS3Builder& AmazonS3Builder::with_allow_http(bool allow) {
  allow_http_ = allow;
  return *this;
}

// An empty value counts as not set, so it falls back to the default or to the "missing" error just
// as an absent key does.
std::optional<std::string> AmazonS3Builder::value(std::string_view key) const {
  auto it = config_.find(key);
  if (it == config_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Gathers the settings into one client configuration and stops at the first error. The builder
// itself is not changed, so it can build again, and each success makes a new client.
Result<std::shared_ptr<AmazonS3>> AmazonS3Builder::build() const {
  platform::cloud::s3::Config config;
  if (auto bucket = value(keys::kAwsBucket)) config.bucket = *bucket;
  if (url_) {
    auto bucket = bucket_of_url(*url_);
    if (!bucket) {
      return std::unexpected(
          ClientError::generic(kStore, "Unable to recognise URL \"" + *url_ + "\""));
    }
    // The URL's bucket replaces one given as a key. A URL without a usable bucket is an error even
    // when the key is set.
    config.bucket = *bucket;
  }
  if (config.bucket.empty())
    return std::unexpected(ClientError::generic(kStore, "Missing bucket name"));
  // The first one given wins: with_region, then the region key, then the default region key, then
  // "us-east-1".
  config.region = region_.value_or(
      value(keys::kAwsRegion).value_or(value(keys::kAwsDefaultRegion).value_or("us-east-1")));
  config.endpoint = value(keys::kAwsEndpoint);
  config.virtual_hosted_style = config_flag(value(keys::kAwsVirtualHostedStyle).value_or(""));
  config.skip_signature = config_flag(value(keys::kAwsSkipSignature).value_or(""));
  // This switches on what AmazonS3 tests before create-mode puts and copy_if_not_exists. A value
  // other than "etag" stops the build, so a misspelt setting does not silently leave those calls
  // unavailable.
  if (auto conditional = value(keys::kAwsConditionalPut)) {
    if (*conditional != "etag") {
      return std::unexpected(ClientError::generic(
          kStore, "unknown aws_conditional_put \"" + *conditional + "\" (only \"etag\" is known)"));
    }
    config.conditional_put = true;
  }
  // Runs before allow_http is assigned, so the value worked out below, with with_allow_http first,
  // is the one that stays.
  if (auto applied = cloud::apply_client_keys(config_, config.client, kStore); !applied) {
    return std::unexpected(applied.error());
  }
  // The keys are the caller's own, so an http:// endpoint among them asks for plain http.
  config.client.allow_http = allow_http_.value_or(plain_http_allowed(config_, config.endpoint));

  // A provider from with_credentials goes first, and the access keys are then ignored. The pointer
  // is copied, so the builder keeps its own.
  AwsCredentialProviderPtr provider = credentials_;
  const auto key = value(keys::kAwsAccessKeyId);
  const auto secret = value(keys::kAwsSecretAccessKey);
  if (!provider && key && secret) {
    provider = std::make_shared<StaticAwsCredentialProvider>(
        AwsCredential{*key, *secret, value(keys::kAwsSessionToken)});
  }
  // Half a key pair is an error even when signing is skipped, and the message names the missing
  // half: an access key id alone gives "Missing secret access key". With a provider set, this is
  // not checked.
  if (!provider && (key || secret)) {
    return std::unexpected(
        ClientError::generic(kStore, key ? "Missing secret access key" : "Missing access key id"));
  }
  if (provider) config.credentials = std::make_shared<ProviderBridge>(std::move(provider));
  // Having no credentials is allowed only for unsigned requests. If both are configured, the
  // credentials are still handed to the client.
  if (!config.credentials && !config.skip_signature) {
    return std::unexpected(ClientError::generic(kStore, "Missing credentials"));
  }
  // The configuration is moved away here, so nothing may read it after this line.
  auto client = platform::cloud::s3::Client::make(std::move(config));
  if (!client) return std::unexpected(ClientError::generic(kStore, client.error().message()));
  return std::make_shared<AmazonS3>(std::move(*client));
}

}  // namespace vrell_io::client
