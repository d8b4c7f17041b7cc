// The hosted clients: which provider name reaches which client, the key from the entry that
// set_api_key writes as it is at each request, and the base addresses and models as settings.
#include "nollo/llm_clients.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nollo/dbops/init.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "nollo/tests/once_cells.hpp"
#include "platform/keychain/testing/private_secret_service.hpp"
#include "platform/testing/scoped_env.hpp"

namespace nollo {
namespace {

using platform::testing::ScopedEnv;

struct ProviderCase {
  const char* name;
  Provider provider;
};

// Matching respects case and trims nothing. Every other name here, even the empty one or "groq "
// with a blank, falls to OpenAI and is not rejected.
TEST(ProviderChoice, OnlyTheExactNameGroqReachesGroq) {
  const ProviderCase cases[] = {{"groq", Provider::kGroq},   {"openai", Provider::kOpenAI},
                                {"GROQ", Provider::kOpenAI}, {"Groq", Provider::kOpenAI},
                                {"", Provider::kOpenAI},     {"mistral", Provider::kOpenAI},
                                {"groq ", Provider::kOpenAI}};
  for (const ProviderCase& c : cases) EXPECT_EQ(provider_for(c.name), c.provider) << c.name;
}

TEST(ClientConfig, KeyComesFromTheSettingsEntryAndBasesFromTheEnvironment) {
  platform::keychain::MemoryKeychain keychain;
  ASSERT_TRUE(dbops::init::set_api_key("gsk_one", "groq", keychain).has_value());
  {
    // Null removes the variable and "" sets it to nothing; both lead to the built-in address. The
    // block ends these overrides before the next one is made.
    ScopedEnv groq(std::string(kGroqApiBaseVariable), nullptr);
    ScopedEnv openai(std::string(kOpenAIApiBaseVariable), "");
    const auto config = client_config(Provider::kGroq, keychain);
    // Written as EXPECT_TRUE, so a failure prints the expression and not the key.
    EXPECT_TRUE(config.api_key == "gsk_one");
    EXPECT_EQ(config.api_base, "https://api.groq.com/openai/v1");
    const auto other = client_config(Provider::kOpenAI, keychain);
    EXPECT_TRUE(other.api_key.empty());  // no entry: the empty key
    EXPECT_EQ(other.api_base, "https://api.openai.com/v1");
  }
  // A value that is not empty is used exactly as given, path included.
  ScopedEnv groq(std::string(kGroqApiBaseVariable), "http://127.0.0.1:9/openai/v1");
  EXPECT_EQ(client_config(Provider::kGroq, keychain).api_base, "http://127.0.0.1:9/openai/v1");
  // The entry's layout: service "wxq", account "<provider>_api_key".
  auto stored = keychain.get_password("wxq", "groq_api_key");
  // Two levels: the lookup itself succeeded, and it found an entry.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
}

// The cells with a real (private) Secret Service behind the keychain.
class ProcessClientsTest : public ::testing::Test {
 protected:
  // The service is shared between tests, and a machine where it cannot start fails these tests
  // instead of skipping them.
  void SetUp() override {
    auto service = platform::keychain::testing::PrivateSecretService::shared();
    ASSERT_TRUE(service.has_value()) << service.error();
  }
  // The order of the members matters: `groq_base_` needs the fake's address, and `cells_` comes
  // last so that it is created with the variables in place and destroyed before they are restored.
  testing::FakeChatService fake_;
  ScopedEnv groq_base_{std::string(kGroqApiBaseVariable), fake_.base()};
  ScopedEnv openai_base_{std::string(kOpenAIApiBaseVariable), nullptr};
  testing::ProcessCells cells_;
};

struct MissingKeyCase {
  const char* name;
  const char* provider;
  const char* stored;  // nullptr: no entry
  // The complete message, which also names the field to fill in.
  const char* refusal;
};

// Without this GoogleTest would print the struct as raw bytes, and those contain pointers that
// change between runs.
void PrintTo(const MissingKeyCase& c, std::ostream* os) { *os << c.name; }

class MissingKey : public ProcessClientsTest,
                   public ::testing::WithParamInterface<MissingKeyCase> {};

// No client without a key: an empty bearer key never goes out.
TEST_P(MissingKey, GivesNoClientAndSaysWhereToAddOne) {
  const MissingKeyCase& c = GetParam();
  platform::keychain::MemoryKeychain keychain;
  if (c.stored != nullptr) {
    // Storing a blank key succeeds; it is refused only when a client is asked for, with the same
    // message as a missing entry.
    ASSERT_TRUE(dbops::init::set_api_key(c.stored, c.provider, keychain).has_value());
  }
  const auto client = chat_client(c.provider, keychain);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().to_string(), c.refusal);
  // The function behind the process's clients must refuse in the same words as a direct
  // chat_client call.
  EXPECT_EQ(process_chat_clients(keychain)(c.provider).error().to_string(), c.refusal);
  EXPECT_TRUE(fake_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MissingKey,
    ::testing::Values(
        MissingKeyCase{
            "GroqWithoutEntry", "groq", nullptr,
            "No API key is stored for Groq: add one in Settings, under \"Groq API key\""},
        MissingKeyCase{
            "GroqBlank", "groq", "  \t ",
            "No API key is stored for Groq: add one in Settings, under \"Groq API key\""},
        MissingKeyCase{"OpenAIWithoutEntry", "openai", nullptr,
                       "No API key is stored for OpenAI: add one in Settings, under \"Open AI API "
                       "key\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessClientsTest, AKeySavedLaterIsSentWithTheNextRequest) {
  ASSERT_TRUE(dbops::init::set_api_key("gsk_stored-key", "groq").has_value());
  // Obtained once, before the key changes, so the second request can carry the new key only if
  // each call looks it up again.
  const ChatClients clients = process_chat_clients();
  ASSERT_TRUE(clients("groq")->create({"m", {{"system", "p"}}, 0.2f, std::nullopt}).has_value());
  // The settings command saves another key: the next request sends it, with no restart.
  ASSERT_TRUE(dbops::init::set_api_key("gsk_later-key", "groq").has_value());
  ASSERT_TRUE(clients("groq")->create({"m", {{"system", "p"}}, 0.2f, std::nullopt}).has_value());
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The line end in the pattern closes the header, so a key with anything appended would not
  // match.
  EXPECT_THAT(requests[0].head, ::testing::HasSubstr("Authorization: Bearer gsk_stored-key\r\n"));
  EXPECT_THAT(requests[1].head, ::testing::HasSubstr("Authorization: Bearer gsk_later-key\r\n"));
  // Only the exact name reaches Groq's base address.
  platform::keychain::MemoryKeychain both;
  // Both keys are stored because "Groq" resolves to OpenAI, and without an OpenAI key there would
  // be no client whose address could be read.
  ASSERT_TRUE(dbops::init::set_api_key("gsk_key", "groq", both).has_value());
  ASSERT_TRUE(dbops::init::set_api_key("sk-key", "openai", both).has_value());
  EXPECT_EQ(chat_client("groq", both)->api_base(), fake_.base());
  EXPECT_EQ(chat_client("Groq", both)->api_base(), "https://api.openai.com/v1");
}

struct ModelCase {
  const char* provider;
  const char* groq_setting;    // nullptr: unset
  const char* openai_setting;  // nullptr: unset
  const char* model;
};

// An empty setting counts as unset, and each provider ignores the other's. "Groq" in the last row
// is treated as OpenAI, so the Groq setting has no effect on it.
TEST(ModelName, IsTheProvidersSettingOrTodaysName) {
  const ModelCase cases[] = {
      {"groq", nullptr, nullptr, "llama3-70b-8192"},
      {"groq", "", nullptr, "llama3-70b-8192"},
      {"groq", "llama-3.3-70b-versatile", "gpt-x", "llama-3.3-70b-versatile"},
      {"openai", nullptr, nullptr, "gpt-4o-mini"},
      {"openai", "llama-3.3-70b-versatile", "gpt-x", "gpt-x"},
      {"Groq", "llama-3.3-70b-versatile", nullptr, "gpt-4o-mini"},
  };
  for (const ModelCase& c : cases) {
    // Both overrides last for one turn of the loop, so no row sees the settings of the one before.
    ScopedEnv groq(std::string(kGroqModelVariable), c.groq_setting);
    ScopedEnv openai(std::string(kOpenAIModelVariable), c.openai_setting);
    EXPECT_EQ(model_name(c.provider), c.model) << c.provider;
  }
}

}  // namespace
}  // namespace nollo
