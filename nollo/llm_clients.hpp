#pragma once
// The two hosted chat-model clients of the process and the rule that picks one by provider
// name. Each client is built on first use from its provider's API key (the keychain entry that
// set_api_key writes: service "wxq", account "<provider>_api_key") and its base address, a
// setting: the public endpoint unless the environment variable names another. A key stored
// later is used from the next start. Keys are never printed or logged.
//
// Thread-safety: the cells build each client once, whichever task comes first; the clients are
// then shared read-only.

#include <functional>
#include <string>
#include <string_view>

#include "nollo/once_cell.hpp"
#include "platform/chat/chat_client.hpp"
#include "platform/keychain/keychain.hpp"

namespace nollo {

/// The Groq service's OpenAI-compatible endpoint.
inline constexpr std::string_view kGroqApiBase = "https://api.groq.com/openai/v1";
/// Environment variables that replace the base addresses (a proxy, a compatible local server).
inline constexpr std::string_view kGroqApiBaseVariable = "ZORV_GROQ_API_BASE";
inline constexpr std::string_view kOpenAIApiBaseVariable = "ZORV_OPENAI_API_BASE";

extern OnceCell<platform::chat::ChatClient> GROQ_CLIENT;
extern OnceCell<platform::chat::ChatClient> OAI_CLIENT;

enum class Provider { kGroq, kOpenAI };

/// "groq" (byte for byte) is Groq; every other name, "openai" and the empty one included, is
/// OpenAI.
Provider provider_for(std::string_view name);

/// The configuration of a provider's client: its key from `keychain` (empty when missing or
/// unreadable) and its base address.
platform::chat::ClientConfig client_config(Provider provider,
                                           platform::keychain::Keychain& keychain);

/// The process's client for `provider` (a name as provider_for reads it), built on first use
/// with `keychain`.
const platform::chat::ChatClient& chat_client(
    std::string_view provider,
    platform::keychain::Keychain& keychain = platform::keychain::system_keychain());

/// How code below the commands reaches a client: the process's (chat_client) or a test's.
using ChatClients = std::function<const platform::chat::ChatClient&(std::string_view provider)>;

/// The process's clients.
ChatClients process_chat_clients();

}  // namespace nollo
