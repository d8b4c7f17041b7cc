/*
 * Resolves user-supplied key names to canonical ones and decides whether plain http may be used.
 * Each cloud has a table of canonical names with aliases; parse_config_key searches that table and
 * then the common one, and parse_environment_key puts a prefix check in front of it. The
 * plain_http_allowed overloads that take a map only look up the allow_http value and leave the
 * decision to the first overload. Nothing here changes shared state.
 */
#include "vrell_io/client/config_key.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <span>

namespace vrell_io::client {
namespace {

struct KeyNames {
  std::string_view canonical;
  std::initializer_list<std::string_view> aliases;
};

const std::array kCommon = {
    KeyNames{keys::kTimeout, {}},
    KeyNames{keys::kConnectTimeout, {}},
};

// Lookup stops at the first match, so a name should occur in one entry of a table only. The same
// alias may appear in several clouds' tables: "token" means aws_session_token here and
// google_storage_token in kGcs.
const std::array kS3 = {
    KeyNames{keys::kAllowHttp, {"aws_allow_http"}},
    KeyNames{keys::kAwsAccessKeyId, {"access_key_id"}},
    KeyNames{keys::kAwsSecretAccessKey, {"secret_access_key"}},
    KeyNames{keys::kAwsSessionToken, {"aws_token", "session_token", "token"}},
    KeyNames{keys::kAwsRegion, {"region"}},
    KeyNames{keys::kAwsDefaultRegion, {"default_region"}},
    KeyNames{keys::kAwsBucket, {"aws_bucket_name", "bucket", "bucket_name"}},
    KeyNames{keys::kAwsEndpoint, {"aws_endpoint_url", "endpoint", "endpoint_url"}},
    KeyNames{keys::kAwsVirtualHostedStyle, {"virtual_hosted_style_request"}},
    KeyNames{keys::kAwsSkipSignature, {"skip_signature"}},
    KeyNames{keys::kAwsConditionalPut, {"conditional_put"}},
};

const std::array kGcs = {
    KeyNames{keys::kAllowHttp, {"google_allow_http"}},
    KeyNames{keys::kGoogleServiceAccount,
             {"service_account", "google_service_account_path", "service_account_path"}},
    KeyNames{keys::kGoogleServiceAccountKey, {"service_account_key"}},
    KeyNames{keys::kGoogleApplicationCredentials, {"application_credentials"}},
    KeyNames{keys::kGoogleBucket, {"google_bucket_name", "bucket", "bucket_name"}},
    KeyNames{keys::kGoogleStorageToken, {"token", "bearer_token"}},
    KeyNames{keys::kGoogleEndpoint, {"endpoint", "google_storage_endpoint"}},
};

const std::array kAzure = {
    KeyNames{keys::kAllowHttp, {"azure_allow_http"}},
    KeyNames{keys::kAzureAccountName, {"account_name", "azure_storage_account"}},
    KeyNames{keys::kAzureAccountKey,
             {"azure_storage_access_key", "azure_storage_master_key", "access_key", "account_key",
              "master_key"}},
    KeyNames{keys::kAzureSasKey, {"azure_storage_sas_token", "sas_key", "sas_token"}},
    KeyNames{keys::kAzureContainer, {"container_name"}},
    KeyNames{keys::kAzureEndpoint, {"azure_endpoint", "endpoint"}},
};

// Returns the table's own text, not the caller's, so the result stays valid after name is gone.
// For kS3, "bucket_name" gives "aws_bucket". Matching is case-sensitive.
std::optional<std::string_view> find(std::span<const KeyNames> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.canonical == name || std::ranges::find(entry.aliases, name) != entry.aliases.end()) {
      return entry.canonical;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ConfigKey> parse_config_key(Cloud cloud, std::string_view name) {
  std::span<const KeyNames> table;
  switch (cloud) {
    case Cloud::kS3:
      table = kS3;
      break;
    case Cloud::kGcs:
      table = kGcs;
      break;
    case Cloud::kAzure:
      table = kAzure;
      break;
  }
  if (auto canonical = find(table, name)) return ConfigKey{cloud, *canonical};
  if (auto canonical = find(kCommon, name)) return ConfigKey{cloud, *canonical};
  return std::nullopt;
}

// The prefix is tested on the name as given, before aliases are resolved. "azure_endpoint" passes
// and becomes "azure_storage_endpoint", while "timeout" is refused although parse_config_key
// accepts it.
std::optional<ConfigKey> parse_environment_key(Cloud cloud, std::string_view name) {
  std::string_view prefix;
  switch (cloud) {
    case Cloud::kS3:
      prefix = "aws_";
      break;
    case Cloud::kGcs:
      prefix = "google_";
      break;
    case Cloud::kAzure:
      prefix = "azure_";
      break;
  }
  if (!name.starts_with(prefix)) return std::nullopt;
  return parse_config_key(cloud, name);
}

bool config_flag(std::string_view value) {
  std::string lower(value);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can yield. Spaces are not trimmed, so " true" counts as
  // false.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "true" || lower == "1" || lower == "yes" || lower == "on";
}

bool plain_http_allowed(std::optional<std::string_view> allow_http,
                        std::optional<std::string_view> own_endpoint) {
  // A value that is present settles the matter, even an empty one, which config_flag reads as
  // false.
  if (allow_http) return config_flag(*allow_http);
  if (!own_endpoint) return false;
  const auto scheme_end = own_endpoint->find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme(own_endpoint->substr(0, scheme_end));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http";
}

bool plain_http_allowed(const std::map<ConfigKey, std::string>& options,
                        std::optional<std::string_view> own_endpoint) {
  // The map sorts by cloud first and then by canonical text. The cloud is not known here, so the
  // entries are scanned for the text alone.
  const auto found = std::ranges::find_if(
      options, [](const auto& entry) { return entry.first.canonical == keys::kAllowHttp; });
  return plain_http_allowed(
      found == options.end() ? std::nullopt : std::optional<std::string_view>(found->second),
      own_endpoint);
}

bool plain_http_allowed(const std::map<std::string, std::string, std::less<>>& options,
                        std::optional<std::string_view> own_endpoint) {
  // Only the canonical "allow_http" is found; an alias such as "aws_allow_http" must have been
  // resolved before it was stored.
  const auto found = options.find(keys::kAllowHttp);
  return plain_http_allowed(
      found == options.end() ? std::nullopt : std::optional<std::string_view>(found->second),
      own_endpoint);
}

}  // namespace vrell_io::client
