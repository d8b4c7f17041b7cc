// Configuration of the Azure Blob back end from keys and a URL.
#include "vrell_io/client/azure.hpp"
#include "vrell_io/client/cloud_internal.hpp"

namespace vrell_io::client {
namespace {

constexpr const char* kStore = "MicrosoftAzure";

// `account` has no value for the az and azure schemes, which name only a container.
struct UrlParts {
  std::optional<std::string> account;
  std::string container;
};

// "az://container/...", "azure://container/...", "https://account.blob.core.windows.net/c/...".
std::optional<UrlParts> parse_url(std::string_view url) {
  for (std::string_view scheme : {"az://", "azure://"}) {
    if (!url.starts_with(scheme)) continue;
    std::string_view rest = url.substr(scheme.size());
    // Cuts at the first delimiter; when there is none, npos makes substr keep everything. "data/x"
    // gives "data".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty()) return std::nullopt;
    return UrlParts{std::nullopt, std::string(rest)};
  }
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHost = ".blob.core.windows.net/";
  if (url.starts_with(kHttps)) {
    const std::string_view rest = url.substr(kHttps.size());
    // The text before the host suffix is the account: host account "acct" with path "data/x" gives
    // "acct" and "data". The suffix ends in a slash, so a URL without one after the host is not
    // recognised.
    const auto host_end = rest.find(kHost);
    if (host_end == std::string_view::npos) return std::nullopt;
    std::string_view container = rest.substr(host_end + kHost.size());
    container = container.substr(0, container.find_first_of("/?#"));
    if (container.empty()) return std::nullopt;
    return UrlParts{std::string(rest.substr(0, host_end)), std::string(container)};
  }
  return std::nullopt;
}

}  // namespace

MicrosoftAzureBuilder& MicrosoftAzureBuilder::with_config(ConfigKey key, std::string value) {
  // Stored under the canonical name, so keys sharing that name share one entry and the later value
  // wins.
  config_[std::string(key.canonical)] = std::move(value);
  return *this;
}

MicrosoftAzureBuilder& MicrosoftAzureBuilder::with_url(std::string url) {
  url_ = std::move(url);
  return *this;
}

MicrosoftAzureBuilder& MicrosoftAzureBuilder::with_allow_http(bool allow) {
  allow_http_ = allow;
  return *this;
}

Result<std::shared_ptr<MicrosoftAzure>> MicrosoftAzureBuilder::build() const {
  // An empty value counts as not set, so an empty key or SAS token never becomes a credential.
  const auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto it = config_.find(key);
    if (it == config_.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  platform::cloud::azure::Config config;
  config.account = value(keys::kAzureAccountName).value_or("");
  config.container = value(keys::kAzureContainer).value_or("");
  // Applied after the keys so that the URL wins: its container always replaces the configured one,
  // its account only when it names one.
  if (url_) {
    auto parts = parse_url(*url_);
    if (!parts)
      return std::unexpected(
          ClientError::generic(kStore, "Unable to recognise URL \"" + *url_ + "\""));
    if (parts->account) config.account = *parts->account;
    config.container = parts->container;
  }
  config.endpoint = value(keys::kAzureEndpoint);
  // The two are independent: when both are set, both reach the client.
  if (auto key = value(keys::kAzureAccountKey)) config.account_key = platform::cloud::Secret(*key);
  if (auto sas = value(keys::kAzureSasKey)) config.sas = platform::cloud::Secret(*sas);
  if (auto applied = cloud::apply_client_keys(config_, config.client, kStore); !applied) {
    return std::unexpected(applied.error());
  }
  // The keys are the caller's own, so an http:// endpoint among them asks for plain http.
  config.client.allow_http = allow_http_.value_or(plain_http_allowed(config_, config.endpoint));
  // The configuration is moved away here, so every setting must be made above. An empty account or
  // container is not tested before this call; an error from the client's factory is passed on with
  // its message under this store's name.
  auto client = platform::cloud::azure::Client::make(std::move(config));
  if (!client) return std::unexpected(ClientError::generic(kStore, client.error().message()));
  return std::make_shared<MicrosoftAzure>(std::move(*client));
}

}  // namespace vrell_io::client
