#include "platform/chat/chat_client.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "platform/http/url.hpp"

namespace platform::chat {
namespace {

using json = nlohmann::ordered_json;

// The shortest decimal of the float, read back as a double: 0.6f goes out as 0.6, not as the
// double nearest the float (0.6000000238418579).
double shortest(float value) { return std::strtod(fmt::format("{}", value).c_str(), nullptr); }

// Why the key must not go to `base`, or nothing. The address is read as the transfer reads it,
// so the judged host is the one connected to.
std::optional<std::string> unsafe_base(std::string_view base) {
  auto parts = http::parse_url(base);
  if (!parts) return parts.error().message();
  if (parts->has_user_info) return "the base address must not hold a user name or password";
  if (parts->scheme == "https") return std::nullopt;
  if (parts->scheme == "http" && http::is_loopback_host(parts->host)) return std::nullopt;
  return "the base address must be https (plain http only on the loopback)";
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Choice> read_choice(const json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        Error(Error::Code::kUnreadable, "a choice of the reply is not an object"));
  }
  Choice choice;
  if (const auto it = value.find("index"); it != value.end() && it->is_number_integer()) {
    choice.index = it->get<std::int64_t>();
  }
  choice.finish_reason = optional_text(value, "finish_reason");
  if (const auto message = value.find("message"); message != value.end() && message->is_object()) {
    choice.role = optional_text(*message, "role").value_or("");
    choice.content = optional_text(*message, "content");
  }
  return choice;
}

// The service's own message from an error body ({"error": {"message": ...}}), if any.
std::optional<std::string> api_error_message(std::string_view body) {
  const json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto error = parsed.find("error");
  if (error == parsed.end()) return std::nullopt;
  if (error->is_string()) return error->get<std::string>();
  if (error->is_object()) return optional_text(*error, "message");
  return std::nullopt;
}

}  // namespace

json request_body(const ChatRequest& request) {
  json body = json::object();
  body["model"] = request.model;
  json messages = json::array();
  for (const Message& message : request.messages) {
    messages.push_back(json{{"role", message.role}, {"content", message.content}});
  }
  body["messages"] = std::move(messages);
  if (request.temperature) body["temperature"] = shortest(*request.temperature);
  if (request.response_format) body["response_format"] = json{{"type", *request.response_format}};
  return body;
}

Result<ChatResponse> parse_response(std::string_view body) {
  ChatResponse response;
  response.raw = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (response.raw.is_discarded()) {
    return std::unexpected(Error(Error::Code::kUnreadable, "the reply is not JSON"));
  }
  const auto choices = response.raw.is_object() ? response.raw.find("choices") : response.raw.end();
  if (choices == response.raw.end() || !choices->is_array()) {
    return std::unexpected(Error(Error::Code::kUnreadable,
                                 "the reply is not a chat completion: no \"choices\" array"));
  }
  for (const json& value : *choices) {
    auto choice = read_choice(value);
    if (!choice) return std::unexpected(std::move(choice).error());
    response.choices.push_back(std::move(*choice));
  }
  return response;
}

Result<ChatResponse> ChatClient::create(const ChatRequest& request) const {
  const std::string_view base = config_.api_base;
  if (const auto unsafe = unsafe_base(base)) {
    // A password in the address stays out of the message (and so out of the log).
    const bool user_info = unsafe->find("user name") != std::string::npos;
    return std::unexpected(
        Error(Error::Code::kInvalidRequest,
              user_info ? fmt::format("refusing to send an API key: {}", *unsafe)
                        : fmt::format("refusing to send an API key to {}: {}", base, *unsafe)));
  }
  // An empty key would go out as "Bearer " and be refused by the service only after the
  // question's text had left the machine.
  if (config_.api_key.find_first_not_of(" \t\r\n") == std::string::npos) {
    return std::unexpected(
        Error(Error::Code::kInvalidRequest, "refusing to send a request without an API key"));
  }
  http::Request http_request;
  http_request.method = "POST";
  http_request.url = std::string(base.ends_with('/') ? base.substr(0, base.size() - 1) : base) +
                     "/chat/completions";
  http_request.headers = {{"Authorization", "Bearer " + config_.api_key},
                          {"Content-Type", "application/json"},
                          {"Accept", "application/json"}};
  http_request.body = request_body(request).dump();
  http::Options options;
  options.connect_timeout = config_.connect_timeout;
  options.total_timeout = config_.total_timeout;
  options.max_body_bytes = 16u << 20;
  // A redirect could carry the key elsewhere; the service never needs one.
  options.follow_redirects = false;
  auto reply = http::fetch(http_request, options);
  if (!reply) return std::unexpected(Error(Error::Code::kTransport, reply.error().message()));
  if (reply->status < 200 || reply->status >= 300) {
    return std::unexpected(
        Error(Error::Code::kApi,
              api_error_message(reply->body)
                  .value_or(fmt::format("the service answered with status {}", reply->status))));
  }
  if (auto message = api_error_message(reply->body)) {
    return std::unexpected(Error(Error::Code::kApi, std::move(*message)));
  }
  return parse_response(reply->body);
}

}  // namespace platform::chat
