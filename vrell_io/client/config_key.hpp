#pragma once
// The configuration keys of the S3, GCS and Azure back ends and their parsers. A key has one
// canonical text (its display form) and is accepted under that text or any of its aliases; the
// parsers take lower-case names and refuse everything else. The keys "allow_http", "timeout" and
// "connect_timeout" belong to every cloud.
//
// Thread-safety: plain values and functions.

#include <compare>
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
/// cloud's own names count ("aws_…", "google_…", "azure_…"), and of the shared keys
/// "allow_http": a name no cloud owns, such as "endpoint" or "token", may be set for some other
/// program and must not choose where a store sends its credentials.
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

/// Whether `options` (one cloud's keys) say allow_http with a value config_flag takes as true.
bool allows_http(const std::map<ConfigKey, std::string>& options);

}  // namespace vrell_io::client
