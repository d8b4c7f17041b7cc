/*
 * Runs one set of contract tests against two Keychain backends, the Secret Service and an
 * in-memory one, and separately checks that an unreachable bus is reported as an error. Each
 * contract test gets its keychain from the function pointer in its Backend parameter. The bus flag
 * links the two parts: once the real service has been handed out, the unreachable-bus test skips
 * itself.
 */
#include "platform/keychain/keychain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "platform/keychain/testing/private_secret_service.hpp"
#include "platform/testing/assert.hpp"

namespace {

using platform::keychain::Keychain;

// Set once a test has reached the session bus: the process keeps that connection.
bool g_bus_used = false;

// A reference return cannot carry an error, so a service that fails to start is recorded as a test
// failure and the process aborts.
Keychain& secret_service() {
  auto service = platform::keychain::testing::PrivateSecretService::shared();
  if (!service) {
    ADD_FAILURE() << service.error();
    std::abort();
  }
  g_bus_used = true;
  return platform::keychain::system_keychain();
}

// The static keychain is shared by the contract tests in this process, so entries stored by one
// test are still there in the next.
Keychain& memory_keychain() {
  static platform::keychain::MemoryKeychain keychain;
  return keychain;
}

struct Backend {
  const char* name;
  // A function pointer, so no backend is started while the parameter list is being built, only
  // when a test asks for it.
  Keychain& (*get)();
};

void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

class KeychainContract : public ::testing::TestWithParam<Backend> {
 protected:
  Keychain& keychain() { return GetParam().get(); }
};

TEST_P(KeychainContract, StoresReplacesAndKeepsEntriesApart) {
  Keychain& k = keychain();
  ASSERT_OK(k.set_password("wxq", "groq_api_key", "gsk-first"));
  ASSERT_OK(k.set_password("wxq", "openai_api_key", "sk-other"));
  ASSERT_OK(k.set_password("elsewhere", "groq_api_key", "not-ours"));
  EXPECT_EQ(k.get_password("wxq", "groq_api_key").value(), "gsk-first");

  // Overwrites one entry; the two neighbours, one sharing its service and one sharing its user
  // name, must keep their values.
  ASSERT_OK(k.set_password("wxq", "groq_api_key", "gsk-second"));
  EXPECT_EQ(k.get_password("wxq", "groq_api_key").value(), "gsk-second");
  EXPECT_EQ(k.get_password("wxq", "openai_api_key").value(), "sk-other");
  EXPECT_EQ(k.get_password("elsewhere", "groq_api_key").value(), "not-ours");
}

TEST_P(KeychainContract, MissingEntryIsEmpty) {
  // Two layers of result: a failed lookup stops the test here, while a missing entry is a success
  // holding nullopt. The key must stay unused by the other tests.
  ASSERT_OK_AND_ASSIGN(auto secret, keychain().get_password("wxq", "never_set_api_key"));
  EXPECT_EQ(secret, std::nullopt);
}

TEST_P(KeychainContract, KeepsUnicodeAndEmptySecrets) {
  Keychain& k = keychain();
  ASSERT_OK(k.set_password("wxq", "unicode", "clé-🔑-\"quoted\""));
  EXPECT_EQ(k.get_password("wxq", "unicode").value(), "clé-🔑-\"quoted\"");
  ASSERT_OK(k.set_password("wxq", "blank", ""));
  EXPECT_EQ(k.get_password("wxq", "blank").value(), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainContract,
                         ::testing::Values(Backend{"SecretService", &secret_service},
                                           Backend{"Memory", &memory_keychain}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecretServiceKeychain, UnreachableServiceIsAnError) {
  if (g_bus_used) GTEST_SKIP() << "this process is already connected to a session bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  platform::keychain::SecretServiceKeychain keychain;
  EXPECT_FALSE(keychain.set_password("wxq", "groq_api_key", "x").has_value());
  // A missing entry would still count as a value here, so false proves that an error was returned.
  EXPECT_FALSE(keychain.get_password("wxq", "groq_api_key").has_value());
}

}  // namespace
