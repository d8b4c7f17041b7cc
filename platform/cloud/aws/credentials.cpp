/*
 * Gathers AWS credentials from the environment or a shared profile and lets a chain pick the first
 * source that answers. The sources signal "nothing configured" with the not-loaded error and
 * broken settings with another code, and the chain goes on or stops by that difference. Nothing is
 * cached here, so a changed variable or file shows up on the next call.
 */
#include "platform/cloud/aws/credentials.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "platform/cloud/aws/profile_file.hpp"
#include "platform/cloud/time.hpp"

namespace platform::cloud::aws {
namespace {

// An empty variable counts as unset, so an empty AWS_SESSION_TOKEN gives no token rather than a
// blank one. The text is copied because getenv's buffer may change when the environment does.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The second name is read only when the first is unset or empty, so the first wins when both are
// set.
std::optional<std::string> env_either(const char* name, const char* other) {
  auto value = env(name);
  return value ? value : env(other);
}

}  // namespace

std::string Credentials::debug() const {
  std::string expiry_text = "None";
  if (expiry) {
    // Prints whole seconds since the clock's epoch; an expiry at 1.9 s shows as Some(1).
    expiry_text = fmt::format(
        "Some({})",
        std::chrono::duration_cast<std::chrono::seconds>(expiry->time_since_epoch()).count());
  }
  return fmt::format(
      "Credentials {{ access_key_id: {}, secret_access_key: {}, session_token: {}, expiry: {} }}",
      access_key_id.debug(), secret_access_key.debug(),
      session_token ? "Some(" + session_token->debug() + ")" : "None", expiry_text);
}

// A key without a secret still counts as not loaded, so a chain moves on to its next member
// instead of failing on half a pair.
Result<Credentials> EnvironmentProvider::provide_credentials() {
  auto key = env_either("AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY");
  if (!key) {
    return std::unexpected(
        Error::credentials_not_loaded("environment variable not set: AWS_ACCESS_KEY_ID"));
  }
  auto secret = env_either("AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY");
  if (!secret) {
    return std::unexpected(
        Error::credentials_not_loaded("environment variable not set: AWS_SECRET_ACCESS_KEY"));
  }
  Credentials credentials{Secret(std::move(*key)), Secret(std::move(*secret)), std::nullopt,
                          std::nullopt};
  if (auto token = env("AWS_SESSION_TOKEN")) credentials.session_token = Secret(std::move(*token));
  if (auto expiry = env("AWS_CREDENTIAL_EXPIRATION")) {
    credentials.expiry = parse_rfc3339(*expiry);
    // An unreadable expiry rejects the whole set with an error that also stops a chain; otherwise
    // the credentials would pass for long-term keys.
    if (!credentials.expiry) {
      return std::unexpected(Error::credentials(
          "AWS_CREDENTIAL_EXPIRATION is not an RFC 3339 time: \"" + *expiry + "\""));
    }
  }
  return credentials;
}

std::string ProfileProvider::debug() const {
  return fmt::format("ProfileProvider {{ profile: {} }}",
                     profile_ ? "Some(\"" + *profile_ + "\")" : "None");
}

Result<Credentials> ProfileProvider::provide_credentials() {
  const std::string name = profile_.value_or(selected_profile());
  const auto section = load_profile(name);
  if (!section) {
    return std::unexpected(
        Error::credentials_not_loaded("no profile \"" + name + "\" in the AWS profile files"));
  }
  // Treats an empty value like a missing key. Names passed in must be lower case, since the parser
  // stores keys that way.
  const auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = section->find(key);
    if (it == section->end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  auto key = value("aws_access_key_id");
  auto secret = value("aws_secret_access_key");
  if (!key || !secret) {
    // Reached only when the key pair is incomplete: a profile with both keys and a role_arn uses
    // the keys. This test merely chooses the clearer message, as either error stops a chain.
    if (value("role_arn") || value("credential_process") || value("sso_session") ||
        value("sso_start_url")) {
      return std::unexpected(Error::credentials(
          "profile \"" + name +
          "\" gets its credentials from a role, a process or single sign-on, which is not "
          "supported; give aws_access_key_id and aws_secret_access_key"));
    }
    return std::unexpected(Error::credentials(
        "profile \"" + name + "\" lacks aws_access_key_id or aws_secret_access_key"));
  }
  Credentials credentials{Secret(std::move(*key)), Secret(std::move(*secret)), std::nullopt,
                          std::nullopt};
  if (auto token = value("aws_session_token"))
    credentials.session_token = Secret(std::move(*token));
  return credentials;
}

std::string ChainProvider::debug() const {
  std::string out = "ChainProvider { members: [";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i > 0) out += ", ";
    out += members_[i]->debug();
  }
  return out + "] }";
}

Result<Credentials> ChainProvider::provide_credentials() {
  std::string tried;
  for (const auto& member : members_) {
    auto credentials = member->provide_credentials();
    // Success and hard errors both leave at once. With a malformed expiry in the environment, for
    // example, the profile files are not consulted.
    if (credentials || credentials.error().code() != Error::Code::kCredentialsNotLoaded) {
      return credentials;
    }
    // Collects each member's reason, parted by "; ", so the final error explains every source that
    // was tried.
    tried += (tried.empty() ? "" : "; ") + credentials.error().message();
  }
  return std::unexpected(Error::credentials_not_loaded("no AWS credentials found: " + tried));
}

CredentialsProviderPtr default_credential_chain(std::optional<std::string> /*region*/) {
  // The members shipped here read local settings only, so none needs the region yet.
  return std::make_shared<ChainProvider>(std::vector<CredentialsProviderPtr>{
      std::make_shared<EnvironmentProvider>(), std::make_shared<ProfileProvider>()});
}

}  // namespace platform::cloud::aws
