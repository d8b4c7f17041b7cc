#include "vrell_io/client/config_key.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <span>

namespace vrell_io::client {
namespace {

struct KeySpec {
  std::string_view canonical;
  std::initializer_list<std::string_view> aliases;
};

const std::array kCommon = {
    KeySpec{keys::kAllowHttp, {}},
    KeySpec{keys::kTimeout, {}},
    KeySpec{keys::kConnectTimeout, {}},
};

const std::array kS3 = {
    KeySpec{keys::kAwsAccessKeyId, {"access_key_id"}},
    KeySpec{keys::kAwsSecretAccessKey, {"secret_access_key"}},
    KeySpec{keys::kAwsSessionToken, {"aws_token", "session_token", "token"}},
    KeySpec{keys::kAwsRegion, {"region"}},
    KeySpec{keys::kAwsDefaultRegion, {"default_region"}},
    KeySpec{keys::kAwsBucket, {"aws_bucket_name", "bucket", "bucket_name"}},
    KeySpec{keys::kAwsEndpoint, {"aws_endpoint_url", "endpoint", "endpoint_url"}},
    KeySpec{keys::kAwsVirtualHostedStyle, {"virtual_hosted_style_request"}},
    KeySpec{keys::kAwsSkipSignature, {"skip_signature"}},
    KeySpec{keys::kAwsConditionalPut, {"conditional_put"}},
};

const std::array kGcs = {
    KeySpec{keys::kGoogleServiceAccount,
            {"service_account", "google_service_account_path", "service_account_path"}},
    KeySpec{keys::kGoogleServiceAccountKey, {"service_account_key"}},
    KeySpec{keys::kGoogleApplicationCredentials, {"application_credentials"}},
    KeySpec{keys::kGoogleBucket, {"google_bucket_name", "bucket", "bucket_name"}},
    KeySpec{keys::kGoogleStorageToken, {"token", "bearer_token"}},
    KeySpec{keys::kGoogleEndpoint, {"endpoint", "google_storage_endpoint"}},
};

const std::array kAzure = {
    KeySpec{keys::kAzureAccountName, {"account_name", "azure_storage_account"}},
    KeySpec{keys::kAzureAccountKey,
            {"azure_storage_access_key", "azure_storage_master_key", "access_key", "account_key",
             "master_key"}},
    KeySpec{keys::kAzureSasKey, {"azure_storage_sas_token", "sas_key", "sas_token"}},
    KeySpec{keys::kAzureContainer, {"container_name"}},
    KeySpec{keys::kAzureEndpoint, {"azure_endpoint", "endpoint"}},
};

std::optional<std::string_view> find(std::span<const KeySpec> specs, std::string_view name) {
  for (const auto& spec : specs) {
    if (spec.canonical == name || std::ranges::find(spec.aliases, name) != spec.aliases.end()) {
      return spec.canonical;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ConfigKey> parse_config_key(Cloud cloud, std::string_view name) {
  std::span<const KeySpec> specs;
  switch (cloud) {
    case Cloud::kS3:
      specs = kS3;
      break;
    case Cloud::kGcs:
      specs = kGcs;
      break;
    case Cloud::kAzure:
      specs = kAzure;
      break;
  }
  if (auto canonical = find(specs, name)) return ConfigKey{cloud, *canonical};
  if (auto canonical = find(kCommon, name)) return ConfigKey{cloud, *canonical};
  return std::nullopt;
}

bool config_flag(std::string_view value) {
  std::string lower(value);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "true" || lower == "1" || lower == "yes" || lower == "on";
}

}  // namespace vrell_io::client
