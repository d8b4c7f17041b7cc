#pragma once
// The configuration keys of the S3, GCS and Azure back ends and their parsers. A key has one
// canonical text (its display form) and is accepted under that text or any of its aliases; the
// parsers take lower-case names and refuse everything else. The keys "allow_http", "timeout" and
// "connect_timeout" belong to every cloud; "allow_http" also answers to the cloud's own name
// ("aws_allow_http", "google_allow_http", "azure_allow_http"), that of its environment variable.
// plain_http_allowed is the one rule deciding whether a store may speak plain http.
//
// Thread-safety: plain values and functions.

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vrell_io::client {

enum class Cloud { kS3, kGcs, kAzure };

/// A configuration key of one cloud; compared and ordered by its canonical text.
struct ConfigKey {
  Cloud cloud;
  std::string_view canonical;

  auto operator<=>(const ConfigKey&) const = default;
  std::string to_string() const { return std::string(canonical); }
};

/// The key a lower-case name stands for, or absent.
std::optional<ConfigKey> parse_config_key(Cloud cloud, std::string_view name);

/// The key the lower-cased name of an environment variable stands for, or absent. Only the
/// cloud's own names count ("aws_…", "google_…", "azure_…"): a name no cloud owns, such as
/// "endpoint", "token" or "allow_http", may be set for some other program and must not choose
/// where a store sends its credentials, nor that it sends them in the clear.
std::optional<ConfigKey> parse_environment_key(Cloud cloud, std::string_view name);

// Canonical texts, for the back ends' builders.
namespace keys {
inline constexpr std::string_view kAllowHttp = "allow_http";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kConnectTimeout = "connect_timeout";

inline constexpr std::string_view kAwsAccessKeyId = "aws_access_key_id";
inline constexpr std::string_view kAwsSecretAccessKey = "aws_secret_access_key";
inline constexpr std::string_view kAwsSessionToken = "aws_session_token";
inline constexpr std::string_view kAwsRegion = "aws_region";
inline constexpr std::string_view kAwsDefaultRegion = "aws_default_region";
inline constexpr std::string_view kAwsBucket = "aws_bucket";
inline constexpr std::string_view kAwsEndpoint = "aws_endpoint";
inline constexpr std::string_view kAwsVirtualHostedStyle = "aws_virtual_hosted_style_request";
inline constexpr std::string_view kAwsSkipSignature = "aws_skip_signature";
inline constexpr std::string_view kAwsConditionalPut = "aws_conditional_put";

inline constexpr std::string_view kGoogleServiceAccount = "google_service_account";
inline constexpr std::string_view kGoogleServiceAccountKey = "google_service_account_key";
inline constexpr std::string_view kGoogleApplicationCredentials = "google_application_credentials";
inline constexpr std::string_view kGoogleBucket = "google_bucket";
inline constexpr std::string_view kGoogleStorageToken = "google_storage_token";
inline constexpr std::string_view kGoogleEndpoint = "google_endpoint";

inline constexpr std::string_view kAzureAccountName = "azure_storage_account_name";
inline constexpr std::string_view kAzureAccountKey = "azure_storage_account_key";
inline constexpr std::string_view kAzureSasKey = "azure_storage_sas_key";
inline constexpr std::string_view kAzureContainer = "azure_container_name";
inline constexpr std::string_view kAzureEndpoint = "azure_storage_endpoint";
}  // namespace keys

/// True for "true", "1", "yes" and "on" in any letter case.
bool config_flag(std::string_view value);

/// Whether a store may send requests in plain http; refuses unless asked. An allow_http value,
/// when there is one, decides whatever the endpoint: config_flag's true allows, anything else
/// refuses, an http:// endpoint included. Without one, only an http:// endpoint that the caller
/// chose itself (`own_endpoint`) asks for plain http; an endpoint read from the environment is
/// never passed here, since it may have been set for some other program.
bool plain_http_allowed(std::optional<std::string_view> allow_http,
                        std::optional<std::string_view> own_endpoint);
/// As above, with the allow_http value among one cloud's keys.
bool plain_http_allowed(const std::map<ConfigKey, std::string>& options,
                        std::optional<std::string_view> own_endpoint);
/// As above, with the allow_http value among a builder's keys (by canonical text).
bool plain_http_allowed(const std::map<std::string, std::string, std::less<>>& options,
                        std::optional<std::string_view> own_endpoint);

}  // namespace vrell_io::client
