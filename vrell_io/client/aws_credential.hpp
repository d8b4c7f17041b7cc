#pragma once
// The AWS credential the S3 back end signs with, and the interface that answers one. The debug
// forms never show the secret access key, the session token or the key id.
//
// Thread-safety: providers are asked from any number of threads at once.

#include <memory>
#include <optional>
#include <string>

#include "vrell_io/client/store.hpp"

namespace vrell_io::client {

struct AwsCredential {
  std::string key_id;
  std::string secret_key;
  std::optional<std::string> token;

  /// `AwsCredential { key_id: "***", secret_key: "***", token: None }`.
  std::string debug() const;
  bool operator==(const AwsCredential&) const = default;
};

class AwsCredentialProvider {
 public:
  virtual ~AwsCredentialProvider() = default;
  virtual std::string debug() const = 0;
  /// A new shared credential. Errors: the provider's, as a client error.
  [[nodiscard]] virtual Result<std::shared_ptr<const AwsCredential>> get_credential() = 0;
};
using AwsCredentialProviderPtr = std::shared_ptr<AwsCredentialProvider>;

/// Always answers the same credential.
class StaticAwsCredentialProvider final : public AwsCredentialProvider {
 public:
  explicit StaticAwsCredentialProvider(AwsCredential credential)
      : credential_(std::make_shared<const AwsCredential>(std::move(credential))) {}
  std::string debug() const override {
    return "StaticCredentialProvider { credential: " + credential_->debug() + " }";
  }
  Result<std::shared_ptr<const AwsCredential>> get_credential() override { return credential_; }

 private:
  std::shared_ptr<const AwsCredential> credential_;
};

}  // namespace vrell_io::client
