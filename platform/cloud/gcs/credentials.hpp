#pragma once
// Bearer tokens for Google Cloud Storage: a token given by the caller, or one exchanged for a
// service account's signed assertion (a JSON web token signed RS256 with the account's private
// key, posted to the account's token address). Exchanged tokens are cached until a minute before
// they expire. Debug forms show neither the private key nor a token.
//
// Thread-safety: providers may be asked from any number of threads at once.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cloud/secret.hpp"
#include "platform/cloud/time.hpp"
#include "platform/cloud/transport.hpp"

namespace platform::cloud::gcs {

class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual std::string debug() const = 0;
  /// Errors: kCredentials (the exchange failed or was refused).
  [[nodiscard]] virtual Result<Secret> token() = 0;
};
using TokenProviderPtr = std::shared_ptr<TokenProvider>;

class StaticTokenProvider final : public TokenProvider {
 public:
  explicit StaticTokenProvider(Secret token) : token_(std::move(token)) {}
  std::string debug() const override {
    return "StaticTokenProvider { token: " + token_.debug() + " }";
  }
  Result<Secret> token() override { return token_; }

 private:
  Secret token_;
};

/// The parts of a service account key file the exchange needs.
struct ServiceAccountKey {
  std::string client_email;
  Secret private_key;  ///< PEM
  std::string private_key_id;
  std::string token_uri = "https://oauth2.googleapis.com/token";

  /// Errors: kInvalidConfig (not JSON, not a service account key, fields missing).
  [[nodiscard]] static Result<ServiceAccountKey> parse(std::string_view json);
};

class ServiceAccountTokenProvider final : public TokenProvider {
 public:
  /// `options` apply to the token requests (plain http only where they allow it).
  ServiceAccountTokenProvider(ServiceAccountKey key, ClientOptions options,
                              std::function<Clock::time_point()> now = Clock::now);
  std::string debug() const override;
  Result<Secret> token() override;

  /// The signed assertion for `at` (for tests).
  [[nodiscard]] Result<std::string> assertion(Clock::time_point at) const;

 private:
  ServiceAccountKey key_;
  Transport transport_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<std::pair<Secret, Clock::time_point>> cached_;
};

inline constexpr const char* kStorageScope =
    "https://www.googleapis.com/auth/devstorage.full_control";

}  // namespace platform::cloud::gcs
