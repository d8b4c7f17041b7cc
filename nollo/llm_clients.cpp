#include "nollo/llm_clients.hpp"

#include <cstdlib>

#include "nollo/dbops/init.hpp"

namespace nollo {

OnceCell<platform::chat::ChatClient> GROQ_CLIENT;
OnceCell<platform::chat::ChatClient> OAI_CLIENT;

namespace {

std::string base_address(std::string_view variable, std::string_view fallback) {
  const char* value = std::getenv(std::string(variable).c_str());
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

Provider provider_for(std::string_view name) {
  return name == "groq" ? Provider::kGroq : Provider::kOpenAI;
}

platform::chat::ClientConfig client_config(Provider provider,
                                           platform::keychain::Keychain& keychain) {
  platform::chat::ClientConfig config;
  const bool groq = provider == Provider::kGroq;
  config.api_key = dbops::init::get_api_key(groq ? "groq" : "openai", keychain);
  config.api_base = groq ? base_address(kGroqApiBaseVariable, kGroqApiBase)
                         : base_address(kOpenAIApiBaseVariable, platform::chat::kOpenAIApiBase);
  return config;
}

const platform::chat::ChatClient& chat_client(std::string_view name,
                                              platform::keychain::Keychain& keychain) {
  const Provider provider = provider_for(name);
  auto& cell = provider == Provider::kGroq ? GROQ_CLIENT : OAI_CLIENT;
  // Building cannot fail: a missing key is the empty key, which the service refuses.
  auto client = cell.get_or_try_init([&]() -> std::expected<platform::chat::ChatClient, int> {
    return platform::chat::ChatClient(client_config(provider, keychain));
  });
  return **client;
}

ChatClients process_chat_clients() {
  return [](std::string_view provider) -> const platform::chat::ChatClient& {
    return chat_client(provider);
  };
}

}  // namespace nollo
