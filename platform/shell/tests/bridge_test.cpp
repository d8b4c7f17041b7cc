#include "platform/shell/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/navigation.hpp"
#include "platform/shell/window.hpp"

namespace {

using json = nlohmann::ordered_json;
using platform::shell::BridgeMessage;

struct MessageCase {
  const char* name;
  const char* text;
  const char* error;  // null when the message is valid
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ParseBridgeMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ParseBridgeMessage, AcceptsOnlyWellFormedCalls) {
  auto message = platform::shell::parse_bridge_message(GetParam().text);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(message.has_value()) << message.error();
  } else {
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseBridgeMessage,
    ::testing::Values(
        MessageCase{"Invoke", R"({"kind":"invoke","command":"greet","args":{"name":"x"}})",
                    nullptr},
        MessageCase{"Dialog", R"({"kind":"dialog","args":{"directory":true}})", nullptr},
        MessageCase{"NotJson", "greet", "malformed message from the page"},
        MessageCase{"NotAnObject", "[1,2]", "malformed message from the page"},
        MessageCase{"NoKind", R"({"command":"greet"})", "message from the page has no kind"},
        MessageCase{"NoCommand", R"({"kind":"invoke"})", "message from the page names no command"},
        MessageCase{"CommandNotText", R"({"kind":"invoke","command":7})",
                    "message from the page names no command"},
        MessageCase{"ArgumentsAsText",
                    R"({"kind":"invoke","command":"greet","args_text":"{\"name\":\"x\"}"})",
                    nullptr},
        MessageCase{"ArgumentsTextNotJson",
                    R"({"kind":"invoke","command":"greet","args_text":"{name"})",
                    "malformed arguments from the page"},
        MessageCase{"ArgumentsTextNotText", R"({"kind":"invoke","command":"greet","args_text":{}})",
                    "malformed arguments from the page"},
        MessageCase{"UnknownKind", R"({"kind":"eval","command":"x"})",
                    "unknown message kind \"eval\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseBridgeMessage, KeepsCommandAndArguments) {
  auto message = platform::shell::parse_bridge_message(
      R"({"kind":"invoke","command":"set_api_key","args":{"apikey":"k","system":"groq"}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->kind, BridgeMessage::Kind::kInvoke);
  EXPECT_EQ(message->command, "set_api_key");
  EXPECT_EQ(message->args, (json{{"apikey", "k"}, {"system", "groq"}}));
  // The text is kept as sent: a repeated key is still visible in it.
  auto texted = platform::shell::parse_bridge_message(
      R"({"kind":"invoke","command":"x","args_text":"{\"a\":1,\"a\":2}"})");
  ASSERT_TRUE(texted.has_value());
  EXPECT_EQ(texted->args_text, R"({"a":1,"a":2})");
  auto bare = platform::shell::parse_bridge_message(R"({"kind":"invoke","command":"greet"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->args, json::object()) << "no arguments read as an empty object";
}

TEST(Envelopes, CarryValueOrError) {
  EXPECT_EQ(json::parse(platform::shell::success_envelope(json{{"a", 1}})),
            (json{{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(json::parse(platform::shell::failure_envelope("command x not found")),
            (json{{"ok", false}, {"error", "command x not found"}}));
  // Text that is not UTF-8 (a file name, say) is repaired instead of failing the reply.
  const std::string bad = std::string("caf") + static_cast<char>(0xE9);
  EXPECT_NO_THROW(json::parse(platform::shell::success_envelope(json(bad))));
}

TEST(EventScript, QuotesNameAndPayload) {
  const std::string script =
      platform::shell::event_script("__G__", "pro\"gress", json{{"t", "</script>'"}});
  EXPECT_EQ(
      script,
      R"(window["__G__"] && window["__G__"].__emit("pro\"gress", "{\"t\":\"</script>'\"}");)");
}

TEST(BridgeScript, NamesItsGlobalAndHandler) {
  const std::string script = platform::shell::bridge_script("__ZZ__", "bridge_handler");
  EXPECT_NE(script.find(R"(handlers["bridge_handler"])"), std::string::npos);
  EXPECT_NE(script.find(R"(Object.defineProperty(window, "__ZZ__")"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos) << "every placeholder replaced";
}

struct UriCase {
  const char* uri;
  bool own_page;
  bool navigable;
};

TEST(Navigation, OnlyTheOwnSchemeAndBlankDocuments) {
  for (const UriCase& c :
       {UriCase{"zorv://localhost/index.html", true, true},
        UriCase{"ZORV://localhost/", true, true}, UriCase{"zorvx://localhost/", false, false},
        UriCase{"zor://localhost/", false, false}, UriCase{"http://zorv/index.html", false, false},
        UriCase{"https://example.com/", false, false}, UriCase{"file:///etc/passwd", false, false},
        UriCase{"data:text/html,<b>x</b>", false, false}, UriCase{"about:blank", false, true},
        UriCase{"about:srcdoc", false, true}, UriCase{"", false, false}}) {
    EXPECT_EQ(platform::shell::is_scheme_uri(c.uri, "zorv"), c.own_page) << c.uri;
    EXPECT_EQ(platform::shell::navigation_allowed(c.uri, "zorv"), c.navigable) << c.uri;
  }
}

TEST(Responder, SendsExactlyOneReplyEvenWhenRacedOrDropped) {
  std::atomic<int> sent{0};
  json last;
  {
    platform::shell::Responder responder([&](bool ok, json value) {
      ++sent;
      last = json{{"ok", ok}, {"value", value}};
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([responder, i] {
        if (i % 2)
          responder.resolve(i);
        else
          responder.reject("no");
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(responder.answered());
  }
  EXPECT_EQ(sent.load(), 1);

  json dropped;
  {
    platform::shell::Responder unanswered([&](bool ok, json value) { dropped = {ok, value}; });
  }
  EXPECT_EQ(dropped, (json{false, "the command ended without a reply"}));
}

}  // namespace
