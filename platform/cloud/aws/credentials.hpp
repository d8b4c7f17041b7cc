#pragma once
// AWS credentials and their sources: fixed credentials, the process environment, the shared
// credentials and config files, and the default chain that tries them in turn. Credentials carry
// their secret parts as Secret, so no debug form shows them.
//
// Thread-safety: providers may be asked from any number of threads at once. The environment and
// profile sources read the environment and files on every call (the caller caches).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/error.hpp"
#include "platform/cloud/secret.hpp"
#include "platform/cloud/time.hpp"

namespace platform::cloud::aws {

using platform::cloud::Clock;

struct Credentials {
  Secret access_key_id;
  Secret secret_access_key;
  std::optional<Secret> session_token;
  /// When the credentials stop working; absent for long-term keys.
  std::optional<Clock::time_point> expiry;

  /// `Credentials { access_key_id: "***", secret_access_key: "***", session_token: None, ... }`.
  std::string debug() const;
  bool operator==(const Credentials&) const = default;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual std::string debug() const = 0;
  /// Errors: kCredentialsNotLoaded when this source has nothing configured; kCredentials when
  /// what it has is broken.
  [[nodiscard]] virtual Result<Credentials> provide_credentials() = 0;
};
using CredentialsProviderPtr = std::shared_ptr<CredentialsProvider>;

/// Always answers the same credentials.
class StaticProvider final : public CredentialsProvider {
 public:
  explicit StaticProvider(Credentials credentials) : credentials_(std::move(credentials)) {}
  std::string debug() const override { return "StaticProvider { " + credentials_.debug() + " }"; }
  Result<Credentials> provide_credentials() override { return credentials_; }

 private:
  Credentials credentials_;
};

/// AWS_ACCESS_KEY_ID (or AWS_ACCESS_KEY), AWS_SECRET_ACCESS_KEY (or AWS_SECRET_KEY),
/// AWS_SESSION_TOKEN and AWS_CREDENTIAL_EXPIRATION (RFC 3339).
class EnvironmentProvider final : public CredentialsProvider {
 public:
  std::string debug() const override { return "EnvironmentProvider"; }
  Result<Credentials> provide_credentials() override;
};

/// The profile AWS_PROFILE (default "default") of the shared credentials file
/// (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials) and the config file
/// (AWS_CONFIG_FILE, default ~/.aws/config); the credentials file wins for a key in both.
/// Role assumption and credential processes are not supported and give kCredentials.
class ProfileProvider final : public CredentialsProvider {
 public:
  /// `profile` overrides AWS_PROFILE.
  explicit ProfileProvider(std::optional<std::string> profile = std::nullopt)
      : profile_(std::move(profile)) {}
  std::string debug() const override;
  Result<Credentials> provide_credentials() override;

 private:
  std::optional<std::string> profile_;
};

/// Asks its members in order; the first answer, or the first error other than
/// kCredentialsNotLoaded, is the chain's. Nothing loaded anywhere is kCredentialsNotLoaded.
class ChainProvider final : public CredentialsProvider {
 public:
  explicit ChainProvider(std::vector<CredentialsProviderPtr> members)
      : members_(std::move(members)) {}
  std::string debug() const override;
  Result<Credentials> provide_credentials() override;

 private:
  std::vector<CredentialsProviderPtr> members_;
};

/// The default chain: environment, then the shared profile files. `region` is the region the
/// chain's members would use for their own requests.
CredentialsProviderPtr default_credential_chain(std::optional<std::string> region);

}  // namespace platform::cloud::aws
