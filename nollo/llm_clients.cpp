#include "nollo/llm_clients.hpp"

#include <cstdlib>

#include "nollo/dbops/init.hpp"

namespace nollo {
namespace {

std::string setting(std::string_view variable, std::string_view fallback) {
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
  config.api_base = groq ? setting(kGroqApiBaseVariable, kGroqApiBase)
                         : setting(kOpenAIApiBaseVariable, platform::chat::kOpenAIApiBase);
  return config;
}

std::string model_name(std::string_view name) {
  return provider_for(name) == Provider::kGroq ? setting(kGroqModelVariable, kGroqModel)
                                               : setting(kOpenAIModelVariable, kOpenAIModel);
}

platform::chat::ChatClient chat_client(std::string_view name,
                                       platform::keychain::Keychain& keychain) {
  // Made per request: the key the settings stored last is the one sent. A missing key is the
  // empty key, which the service refuses.
  return platform::chat::ChatClient(client_config(provider_for(name), keychain));
}

ChatClients process_chat_clients() {
  return [](std::string_view provider) { return chat_client(provider); };
}

}  // namespace nollo
