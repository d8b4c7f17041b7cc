#include "vrell_io/object_store/cloud_store.hpp"

#include <algorithm>

#include "vrell_io/client/parse_url.hpp"
#include "vrell_io/client/s3.hpp"
#include "vrell_io/object_store/aws_credentials.hpp"

namespace vrell_io::object_store {
namespace {

using vrell_core::Error;
using vrell_core::Result;

constexpr std::uint64_t kCloudBlockSize = 64 * 1024;

using Options = std::map<client::ConfigKey, std::string>;

std::optional<std::string_view> value_of(const Options& options, std::string_view key) {
  const auto found = std::ranges::find_if(
      options, [&](const auto& entry) { return entry.first.canonical == key; });
  if (found == options.end()) return std::nullopt;
  return found->second;
}

// The builders take an http:// endpoint among their keys as the ask for plain http. That holds
// only for an endpoint the caller gave: one taken from the environment (set for some other
// program, perhaps) must not send keys, tokens and signatures in the clear, so then the decision
// is made here without it and handed to the builder.
std::optional<bool> plain_http(const Options& given, const Options& completed,
                               std::string_view endpoint_key) {
  const auto endpoint = value_of(completed, endpoint_key);
  if (endpoint && endpoint == value_of(given, endpoint_key)) return std::nullopt;
  return client::plain_http_allowed(completed, std::nullopt);
}

Result<ObjectStore> s3_store(url::Url u, StorageOptions options,
                             std::chrono::nanoseconds refresh_offset,
                             client::AwsCredentialProviderPtr aws_credentials) {
  const Options given = options.as_s3_options();
  options.with_env_s3();
  const auto s3_options = options.as_s3_options();
  const auto allow_http = plain_http(given, s3_options, client::keys::kAwsEndpoint);
  std::optional<std::string> region;
  std::optional<std::string> key_id, secret, token;
  for (const auto& [key, value] : s3_options) {
    if (key.canonical == client::keys::kAwsRegion) region = value;
    if (key.canonical == client::keys::kAwsAccessKeyId) key_id = value;
    if (key.canonical == client::keys::kAwsSecretAccessKey) secret = value;
    if (key.canonical == client::keys::kAwsSessionToken) token = value;
  }
  // Keys in the options come first in the credential chain; without them the default chain
  // (environment, profile files) would be asked and the caller's keys ignored.
  if (!aws_credentials && key_id && secret) {
    aws_credentials = std::make_shared<client::StaticAwsCredentialProvider>(
        client::AwsCredential{*key_id, *secret, token});
  }
  auto [provider, chosen_region] =
      build_aws_credential(refresh_offset, std::move(aws_credentials), region);
  // "s3+ddb://bucket/t?x=y" is the store of "s3://bucket/t"; the query is the commit layer's.
  u.scheme = "s3";
  u.query.reset();
  client::AmazonS3Builder builder;
  for (const auto& [key, value] : s3_options) builder.with_config(key, value);
  builder.with_url(u.to_string()).with_credentials(std::move(provider)).with_region(chosen_region);
  if (allow_http) builder.with_allow_http(*allow_http);
  auto store = builder.build();
  if (!store) return std::unexpected(Error::io_from(store.error()));
  VRELL_ASSIGN_OR_RETURN(client::Path base, client::Path::from_text(url::percent_decode(u.path)));
  return ObjectStore{std::move(*store), "s3", std::move(base), kCloudBlockSize};
}

// A GCS or Azure store: the options completed from the cloud's own variables.
Result<ObjectStore> url_store(const url::Url& u, StorageOptions options, client::Cloud cloud) {
  const bool gcs = cloud == client::Cloud::kGcs;
  const Options given = gcs ? options.as_gcs_options() : options.as_azure_options();
  if (gcs) {
    options.with_env_gcs();
  } else {
    options.with_env_azure();
  }
  const Options completed = gcs ? options.as_gcs_options() : options.as_azure_options();
  const auto allow_http = plain_http(
      given, completed, gcs ? client::keys::kGoogleEndpoint : client::keys::kAzureEndpoint);
  auto made = client::parse_url_opts(u.to_string(), completed, allow_http);
  if (!made) return std::unexpected(Error::io_from(made.error()));
  // The path that comes with the store is dropped: the facade's root is the URL's path.
  VRELL_ASSIGN_OR_RETURN(client::Path base, client::Path::from_text(url::percent_decode(u.path)));
  return ObjectStore{std::move(made->first), u.scheme, std::move(base), kCloudBlockSize};
}

}  // namespace

Result<ObjectStore> configure_cloud_store(url::Url normalised, StorageOptions options,
                                          std::chrono::nanoseconds credentials_refresh_offset,
                                          client::AwsCredentialProviderPtr aws_credentials) {
  if (normalised.scheme == "s3" || normalised.scheme == "s3+ddb") {
    return s3_store(std::move(normalised), std::move(options), credentials_refresh_offset,
                    std::move(aws_credentials));
  }
  if (normalised.scheme == "gs") {
    return url_store(normalised, std::move(options), client::Cloud::kGcs);
  }
  if (normalised.scheme == "az") {
    return url_store(normalised, std::move(options), client::Cloud::kAzure);
  }
  return std::unexpected(Error::io("Unsupported URI scheme: " + normalised.scheme));
}

}  // namespace vrell_io::object_store
