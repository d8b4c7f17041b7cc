#pragma once
// A fake OpenAI-compatible chat-completion service on 127.0.0.1: records every request (path,
// head, JSON body) and answers with the replies a test queues, in order, then with the default
// reply. A request with an empty bearer key is refused with 401, as the real services do.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/chat/chat_client.hpp"
#include "platform/http/tests/loopback_server.hpp"

namespace nollo::testing {

class FakeChatService {
 public:
  using Reply = platform::http::testing::Reply;

  struct Request {
    std::string path;
    std::string head;
    nlohmann::ordered_json body;
  };

  FakeChatService() {
    server_.set_handler([this](const platform::http::testing::ReceivedRequest& request) {
      std::lock_guard lock(mutex_);
      requests_.push_back({request.path, request.head,
                           nlohmann::ordered_json::parse(request.body, nullptr, false)});
      if (request.head.find("Authorization: Bearer \r\n") != std::string::npos) {
        return Reply::with(401, R"({"error":{"message":"Invalid API Key",)"
                                R"("type":"invalid_request_error","code":"invalid_api_key"}})");
      }
      if (replies_.empty()) return default_;
      Reply reply = std::move(replies_.front());
      replies_.pop_front();
      return reply;
    });
  }

  /// A chat completion whose first choice has `content` (absent: null content).
  static std::string completion(const std::optional<std::string>& content) {
    nlohmann::ordered_json message = {{"role", "assistant"}};
    message["content"] = content ? nlohmann::ordered_json(*content) : nlohmann::ordered_json();
    nlohmann::ordered_json body = {
        {"id", "chatcmpl-1"},
        {"object", "chat.completion"},
        {"model", "llama3-70b-8192"},
        {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}}};
    return body.dump();
  }

  void queue(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  void queue_content(const std::optional<std::string>& content) {
    queue(Reply::with(200, completion(content)));
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  /// The base address (its path ends in "/openai/v1", as Groq's does).
  std::string base() const { return server_.url("/openai/v1"); }

  /// A client of this service with `key`.
  platform::chat::ChatClient client(const std::string& key = "gsk_fake-key") const {
    platform::chat::ClientConfig config;
    config.api_key = key;
    config.api_base = base();
    config.total_timeout = std::chrono::seconds(10);
    return platform::chat::ChatClient(config);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  Reply default_ = Reply::with(200, completion("default answer"));
  std::vector<Request> requests_;
  platform::http::testing::LoopbackServer server_;  // last: stops before the state goes
};

}  // namespace nollo::testing
