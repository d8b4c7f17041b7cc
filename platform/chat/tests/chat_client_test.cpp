#include "platform/chat/chat_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/assert.hpp"

namespace platform::chat {
namespace {

using http::testing::LoopbackServer;
using http::testing::Reply;
using ::testing::HasSubstr;

const std::string kKey = "sk-test-Secret-123";

ChatRequest rerank_like_request() {
  return {"llama3-70b-8192", {{"system", "the prompt\nline two"}}, 0.6f, "json_object"};
}

ClientConfig config_for(const LoopbackServer& server) {
  ClientConfig config;
  config.api_key = kKey;
  config.api_base = server.url("/openai/v1");
  config.total_timeout = std::chrono::seconds(5);
  return config;
}

TEST(ChatClient, PostsTheRequestFieldsWithTheBearerKey) {
  LoopbackServer server;
  server.route("/openai/v1/chat/completions",
               Reply::with(200, R"({"choices":[{"index":0,"message":{"role":"assistant",)"
                                R"("content":"hi"}}]})"));
  const ChatClient client(config_for(server));
  ASSERT_OK_AND_ASSIGN(ChatResponse response, client.create(rerank_like_request()));
  ASSERT_EQ(response.choices.size(), 1u);
  EXPECT_EQ(response.choices[0].content, "hi");
  EXPECT_EQ(response.raw["choices"][0]["message"]["role"], "assistant");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_THAT(requests[0].head, HasSubstr("Authorization: Bearer " + kKey + "\r\n"));
  EXPECT_THAT(requests[0].head, HasSubstr("Content-Type: application/json\r\n"));
  EXPECT_EQ(requests[0].body,
            R"({"model":"llama3-70b-8192","messages":[{"role":"system","content":)"
            R"("the prompt\nline two"}],"temperature":0.6,"response_format":{"type":)"
            R"("json_object"}})");
}

TEST(ChatClient, UnsetFieldsAreNotSent) {
  ChatRequest request{"m", {{"system", "p"}}, 0.2f, std::nullopt};
  EXPECT_EQ(request_body(request).dump(),
            R"({"model":"m","messages":[{"role":"system","content":"p"}],"temperature":0.2})");
  request.temperature.reset();
  EXPECT_EQ(request_body(request).dump(),
            R"({"model":"m","messages":[{"role":"system","content":"p"}]})");
}

struct ReplyCase {
  const char* name;
  Reply reply;
  // Expected: the first choice's content (absent: no content), or an error.
  std::optional<std::string> content;
  std::size_t choices = 1;
  std::optional<Error::Code> error;
  const char* message = "";
};

const ReplyCase kReplies[] = {
    {"Content",
     Reply::with(200, R"({"choices":[{"message":{"content":"a"}},)"
                      R"({"message":{"content":"b"}}]})"),
     "a", 2, std::nullopt, ""},
    {"NullContent",
     Reply::with(200, R"({"choices":[{"message":{"role":"assistant",)"
                      R"("content":null}}]})"),
     std::nullopt, 1, std::nullopt, ""},
    {"NoChoices", Reply::with(200, R"({"id":"x","choices":[]})"), std::nullopt, 0, std::nullopt,
     ""},
    {"Unauthorised",
     Reply::with(401, R"({"error":{"message":"Invalid API Key","type":"invalid_request_error"}})"),
     std::nullopt, 0, Error::Code::kApi, "Invalid API Key"},
    {"StatusWithoutErrorBody", Reply::with(503, "busy"), std::nullopt, 0, Error::Code::kApi,
     "the service answered with status 503"},
    {"NotJson", Reply::with(200, "<html>"), std::nullopt, 0, Error::Code::kUnreadable,
     "the reply is not JSON"},
    {"NotACompletion", Reply::with(200, R"({"object":"list"})"), std::nullopt, 0,
     Error::Code::kUnreadable, "no \"choices\" array"},
};

class ChatClientReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ChatClientReplyTest, ReadsTheReply) {
  const ReplyCase& c = GetParam();
  LoopbackServer server;
  server.route("/openai/v1/chat/completions", c.reply);
  auto response = ChatClient(config_for(server)).create(rerank_like_request());
  if (c.error) {
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), *c.error);
    EXPECT_THAT(response.error().message(), HasSubstr(c.message));
    EXPECT_THAT(response.error().message(), ::testing::Not(HasSubstr(kKey)));
    return;
  }
  ASSERT_OK(response);
  ASSERT_EQ(response->choices.size(), c.choices);
  if (c.choices > 0) {
    EXPECT_EQ(response->choices[0].content, c.content);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChatClientReplyTest, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChatClient, StalledServiceTimesOut) {
  LoopbackServer server;
  Reply slow = Reply::with(200, R"({"choices":[]})");
  slow.delay = std::chrono::seconds(3);
  server.route("/openai/v1/chat/completions", slow);
  ClientConfig config = config_for(server);
  config.total_timeout = std::chrono::milliseconds(300);
  auto response = ChatClient(config).create(rerank_like_request());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().code(), Error::Code::kTransport);
}

TEST(ChatClient, NothingListeningIsATransportError) {
  ClientConfig config;
  config.api_key = kKey;
  config.api_base = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/v1";
  auto response = ChatClient(config).create(rerank_like_request());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().code(), Error::Code::kTransport);
}

TEST(ChatClient, KeyIsNeverSentInTheClearOffTheLoopback) {
  // The host judged is the one connected to: a loopback name before "@" is a user name.
  for (const char* base :
       {"http://example.com/v1", "http://127.0.0.1.example.com/v1", "ftp://x",
        "http://localhost:x@192.0.2.2:18802/v1", "http://[::1]:x@192.0.2.2:18802/v1",
        "http://127.0.0.1@192.0.2.2/v1", "http://localhost%2e:x@192.0.2.2/v1", "not an address"}) {
    ClientConfig config;
    config.api_key = kKey;
    config.api_base = base;
    auto response = ChatClient(config).create(rerank_like_request());
    ASSERT_FALSE(response.has_value()) << base;
    EXPECT_EQ(response.error().code(), Error::Code::kInvalidRequest) << base;
  }
}

TEST(ChatClient, WithoutAKeyNothingIsSent) {
  LoopbackServer server;
  server.route("/openai/v1/chat/completions", Reply::with(200, R"({"choices":[]})"));
  for (const char* key : {"", " ", "\t\n"}) {
    ClientConfig config = config_for(server);
    config.api_key = key;
    auto response = ChatClient(config).create(rerank_like_request());
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), Error::Code::kInvalidRequest);
    EXPECT_THAT(response.error().message(), HasSubstr("without an API key"));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ChatClient, UserInfoInTheBaseAddressIsRefusedAndNotRepeated) {
  for (const char* base : {"https://user:hunter2@api.example.com/v1", "https://hunter2@h/v1",
                           "http://user:hunter2@127.0.0.1:1/v1"}) {
    ClientConfig config;
    config.api_key = kKey;
    config.api_base = base;
    auto response = ChatClient(config).create(rerank_like_request());
    ASSERT_FALSE(response.has_value()) << base;
    EXPECT_EQ(response.error().code(), Error::Code::kInvalidRequest) << base;
    EXPECT_NE(response.error().message().find("user name or password"), std::string::npos)
        << response.error().message();
    EXPECT_EQ(response.error().message().find("hunter2"), std::string::npos)
        << response.error().message();
  }
}

TEST(ChatClient, LoopbackNamesTakePlainHttp) {
  LoopbackServer server;
  server.route("/v1/chat/completions",
               Reply::with(200, R"({"choices":[{"index":0,"message":{"role":"assistant",)"
                                R"("content":"hi"}}]})"));
  const std::string port = std::to_string(server.port());
  for (const std::string& base :
       {"http://127.0.0.1:" + port + "/v1", "http://LOCALHOST:" + port + "/v1"}) {
    ClientConfig config;
    config.api_key = kKey;
    config.api_base = base;
    auto response = ChatClient(config).create(rerank_like_request());
    EXPECT_TRUE(response.has_value()) << base << ": " << response.error().message();
  }
}

}  // namespace
}  // namespace platform::chat
