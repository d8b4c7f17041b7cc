#pragma once
// The hosted chat-model clients and the rule that picks one by provider name. A client is made
// for each request from its provider's API key as stored at that moment (the keychain entry that
// set_api_key writes: service "wxq", account "<provider>_api_key"), so a key saved in the
// settings is used by the next question; without a stored key there is no client, so nothing
// is ever sent with an empty key. The base address and the model name of each provider are
// settings: the public endpoint and today's model unless the environment names others.
// Keys are never printed or logged.
//
// Thread-safety: every function may be called from any thread; a client is an immutable value.

#include <functional>
#include <string>
#include <string_view>

#include "nollo/error.hpp"
#include "platform/chat/chat_client.hpp"
#include "platform/keychain/keychain.hpp"

namespace nollo {

/// The Groq service's OpenAI-compatible endpoint.
inline constexpr std::string_view kGroqApiBase = "https://api.groq.com/openai/v1";
/// Environment variables that replace the base addresses (a proxy, a compatible local server).
inline constexpr std::string_view kGroqApiBaseVariable = "ZORV_GROQ_API_BASE";
inline constexpr std::string_view kOpenAIApiBaseVariable = "ZORV_OPENAI_API_BASE";

/// The models asked unless the environment variables beside them name others (services retire
/// model names).
inline constexpr std::string_view kGroqModel = "llama3-70b-8192";
inline constexpr std::string_view kOpenAIModel = "gpt-4o-mini";
inline constexpr std::string_view kGroqModelVariable = "ZORV_GROQ_MODEL";
inline constexpr std::string_view kOpenAIModelVariable = "ZORV_OPENAI_MODEL";

enum class Provider { kGroq, kOpenAI };

/// "groq" (byte for byte) is Groq; every other name, "openai" and the empty one included, is
/// OpenAI.
Provider provider_for(std::string_view name);

/// The configuration of a provider's client: its key from `keychain` as stored now (empty when
/// missing or unreadable) and its base address.
platform::chat::ClientConfig client_config(Provider provider,
                                           platform::keychain::Keychain& keychain);

/// The model the provider of `name` (as provider_for reads it) is asked for: the setting when
/// it is set and not empty, else the default above.
std::string model_name(std::string_view name);

/// Why there is no client for the provider of `name` (as provider_for reads it) without a key:
/// "No API key is stored for Groq: add one in Settings, under "Groq API key"" (or OpenAI's,
/// under "Open AI API key"), the labels of the settings screen.
std::string missing_key_message(std::string_view name);

/// A client for `provider` (a name as provider_for reads it) with the key `keychain` holds now.
/// Errors: missing_key_message when no key is stored, it cannot be read, or it is blank.
[[nodiscard]] Result<platform::chat::ChatClient> chat_client(
    std::string_view provider,
    platform::keychain::Keychain& keychain = platform::keychain::system_keychain());

/// How code below the commands reaches a client for one request: the process's (chat_client)
/// or a test's. Errors: there is no client (no key is stored), said so in words for the user.
using ChatClients = std::function<Result<platform::chat::ChatClient>(std::string_view provider)>;

/// The process's clients, with the keys of `keychain`, which must outlive them.
ChatClients process_chat_clients(
    platform::keychain::Keychain& keychain = platform::keychain::system_keychain());

}  // namespace nollo
