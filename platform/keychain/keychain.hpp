#pragma once
// The user's keychain: secrets stored under a (service, account) pair, one per pair. Secrets
// handed to or returned by these functions are never logged or printed.
//
// Thread-safety: implementations may be called from any thread.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::keychain {

struct Error {
  std::string message;
  const std::string& to_string() const { return message; }
};

template <typename T>
using Result = std::expected<T, Error>;

class Keychain {
 public:
  virtual ~Keychain() = default;

  /// Stores `secret` under (service, account), replacing a secret stored there before.
  /// Errors: the keychain is unreachable, locked, or refuses access (its own message).
  [[nodiscard]] virtual Result<void> set_password(std::string_view service,
                                                  std::string_view account,
                                                  std::string_view secret) = 0;

  /// The secret stored under (service, account), or empty when there is none.
  /// Errors: the keychain is unreachable, locked, or refuses access.
  [[nodiscard]] virtual Result<std::optional<std::string>> get_password(
      std::string_view service, std::string_view account) = 0;
};

/// The desktop's Secret Service (over the session D-Bus): generic password items with the
/// attributes "service" and "account" in the default collection.
class SecretServiceKeychain final : public Keychain {
 public:
  [[nodiscard]] Result<void> set_password(std::string_view service, std::string_view account,
                                          std::string_view secret) override;
  [[nodiscard]] Result<std::optional<std::string>> get_password(std::string_view service,
                                                                std::string_view account) override;
};

/// A keychain held in memory, for tests.
class MemoryKeychain final : public Keychain {
 public:
  [[nodiscard]] Result<void> set_password(std::string_view service, std::string_view account,
                                          std::string_view secret) override;
  [[nodiscard]] Result<std::optional<std::string>> get_password(std::string_view service,
                                                                std::string_view account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

/// The process-wide Secret Service keychain.
Keychain& system_keychain();

}  // namespace platform::keychain
