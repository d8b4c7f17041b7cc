#include "platform/keychain/keychain.hpp"

namespace platform::keychain {

Result<void> MemoryKeychain::set_password(std::string_view service, std::string_view account,
                                          std::string_view secret) {
  std::lock_guard lock(mutex_);
  secrets_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

Result<std::optional<std::string>> MemoryKeychain::get_password(std::string_view service,
                                                                std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find({std::string(service), std::string(account)});
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

}  // namespace platform::keychain
