#include <libsecret/secret.h>

#include <algorithm>
#include <string>

#include "platform/keychain/keychain.hpp"

namespace platform::keychain {
namespace {

// The generic schema that other Secret Service tools use too, so the items can be inspected
// and removed with them.
const SecretSchema kGenericSchema = {"org.freedesktop.Secret.Generic",
                                     SECRET_SCHEMA_NONE,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

Error take_error(GError* error, std::string_view fallback) {
  Error out{error != nullptr && error->message != nullptr ? error->message : std::string(fallback)};
  if (error != nullptr) g_error_free(error);
  return out;
}

}  // namespace

Result<void> SecretServiceKeychain::set_password(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  const std::string service_text(service);
  const std::string account_text(account);
  const std::string label = service_text + ": " + account_text;
  // libsecret takes the secret as a C string: an embedded NUL would cut it short.
  if (secret.find('\0') != std::string_view::npos) {
    return std::unexpected(Error{"a secret must not contain a NUL character"});
  }
  std::string secret_text(secret);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      &kGenericSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr,
      &error, "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
  std::fill(secret_text.begin(), secret_text.end(), '\0');
  if (!stored)
    return std::unexpected(take_error(error, "the keychain refused to store the secret"));
  return {};
}

Result<std::optional<std::string>> SecretServiceKeychain::get_password(std::string_view service,
                                                                       std::string_view account) {
  const std::string service_text(service);
  const std::string account_text(account);
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(&kGenericSchema, nullptr, &error, "service", service_text.c_str(),
                                  "account", account_text.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error, "keychain lookup failed"));
  if (secret == nullptr) return std::optional<std::string>();
  std::optional<std::string> out(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return out;
}

Keychain& system_keychain() {
  static SecretServiceKeychain keychain;
  return keychain;
}

}  // namespace platform::keychain
