#pragma once
// A client of OpenAI-compatible chat-completion services: POST <api_base>/chat/completions with
// a bearer key, over platform/http (TLS verified, connect and total time-outs). It sends the
// request fields the caller sets and nothing else, and reads the reply's choices.
//
// The key is sent only in the Authorization header of requests to the client's own base
// address, and never logged, printed or put into an error text. Plain http is refused for any
// host but the loopback (the host judged is the one the address connects to), and a base
// address holding a user name or password is refused, so a key never crosses a network in the
// clear.
//
// Thread-safety: a ChatClient is immutable; any number of threads may call create() at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.hpp"

namespace platform::chat {

/// The OpenAI service's endpoint, the client's default base address.
inline constexpr std::string_view kOpenAIApiBase = "https://api.openai.com/v1";

class Error {
 public:
  enum class Code {
    kInvalidRequest,  // the base address or request cannot be sent
    kTransport,       // no reply: connection, TLS, time-out
    kApi,             // the service answered with an error status or error body
    kUnreadable,      // a success status whose body is not a chat completion
  };
  Error(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  Code code_;
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

struct Message {
  std::string role;  // "system", "user", "assistant"
  std::string content;
};

struct ChatRequest {
  std::string model;
  std::vector<Message> messages;
  /// Sent as the shortest decimal that reads back as this float (0.6f as 0.6).
  std::optional<float> temperature;
  /// The response format's type ("json_object"); absent: not sent.
  std::optional<std::string> response_format;
};

struct Choice {
  std::int64_t index = 0;
  std::string role;
  /// The message's content; absent when the reply has none or null.
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
};

struct ChatResponse {
  std::vector<Choice> choices;
  /// The whole reply as received, for callers that show it.
  nlohmann::ordered_json raw;
};

struct ClientConfig {
  std::string api_key;
  std::string api_base = std::string(kOpenAIApiBase);
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  /// Model replies take seconds, long ones a minute or two.
  std::chrono::milliseconds total_timeout{std::chrono::minutes(3)};
};

/// The JSON body of `request` (members model, messages, then temperature and response_format
/// when set).
nlohmann::ordered_json request_body(const ChatRequest& request);

/// Reads a chat-completion reply. Errors: kUnreadable when it is not an object with a
/// "choices" array of objects.
[[nodiscard]] Result<ChatResponse> parse_response(std::string_view body);

class ChatClient {
 public:
  explicit ChatClient(ClientConfig config) : config_(std::move(config)) {}

  const std::string& api_base() const { return config_.api_base; }

  /// Sends `request` and reads the reply. Errors: kInvalidRequest for an empty or blank key
  /// (nothing is sent), or a base address that is neither https nor loopback http, or holds
  /// user info; kTransport with the transport's message;
  /// kApi with the service's error message (or the status when its body has none); kUnreadable.
  [[nodiscard]] Result<ChatResponse> create(const ChatRequest& request) const;

 private:
  ClientConfig config_;
};

}  // namespace platform::chat
