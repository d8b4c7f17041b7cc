/*
 * Turns a provider name into a chat client that is ready to send. The name selects one of two
 * providers, and the provider selects the key, the base address and the model. A blank key ends
 * the path with a message before any client is made. No result is cached here, so the keychain and
 * the environment are read again on each request.
 */
#include "nollo/llm_clients.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "nollo/dbops/init.hpp"

namespace nollo {
namespace {

// A variable that is set but empty counts as unset, so ZORV_GROQ_MODEL="" still gives the default
// model. The name is copied because getenv needs a terminating null, which a string_view does not
// promise.
std::string setting(std::string_view variable, std::string_view fallback) {
  const char* value = std::getenv(std::string(variable).c_str());
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

// An unknown name is not an error: "Groq" with a capital gets OpenAI's key, address, model and
// message alike.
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

std::string missing_key_message(std::string_view name) {
  return provider_for(name) == Provider::kGroq
             ? "No API key is stored for Groq: add one in Settings, under \"Groq API key\""
             : "No API key is stored for OpenAI: add one in Settings, under \"Open AI API key\"";
}

Result<platform::chat::ChatClient> chat_client(std::string_view name,
                                               platform::keychain::Keychain& keychain) {
  // Made per request: the key the settings stored last is the one sent. Without one nothing is
  // sent: the services would only refuse an empty key, after the question had left.
  auto config = client_config(provider_for(name), keychain);
  // all_of is true for an empty range, so this one test refuses both "" and a key of blanks such
  // as " \n". The unsigned char parameter matters: isspace is undefined for negative values.
  if (std::ranges::all_of(config.api_key, [](unsigned char c) { return std::isspace(c) != 0; })) {
    return std::unexpected(Error(missing_key_message(name)));
  }
  return platform::chat::ChatClient(std::move(config));
}

ChatClients process_chat_clients(platform::keychain::Keychain& keychain) {
  return [&keychain](std::string_view provider) { return chat_client(provider, keychain); };
}

}  // namespace nollo
