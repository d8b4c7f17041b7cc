/*
 * Tests the bridge that carries calls from a web page to native code and replies back. A call
 * arrives as a JSON envelope whose arguments are themselves JSON text, so parse_bridge_message()
 * can refuse it at either layer, and the error's wording tells which. The helpers build envelopes
 * that sit on or just past a limit, and a table of cases pairs them with the expected error.
 * Further tests cover key generation, reply envelopes, the generated scripts and the Responder,
 * which must reply once however it is used.
 */
#include "platform/shell/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/bridge_script.hpp"
#include "platform/shell/window.hpp"

namespace {

using json = nlohmann::ordered_json;
using platform::shell::BridgeMessage;
using platform::shell::kForeignSender;

// Has the length that new_bridge_key() produces, so the WrongKey case differs from it in content
// only and KeyPrefix in length only.
const std::string kKey(64, 'a');

// nested(2) is "[[]]". Placed as a member's value, the surrounding object adds one level:
// nested(63) reaches the limit of 64 and nested(64) passes it.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An object of `keys` keys in all: `greet`'s own, then members "k0", "k1", ... holding 1; with
// `inner`, they sit in an object of their own under "extra" instead.
std::string with_keys(std::size_t keys, bool inner = false) {
  // The loop leaves room for "name" and, with `inner`, for "extra" too. with_keys(3) adds k0 and
  // k1 beside "name"; with_keys(4, true) adds the same two beneath "extra", which makes four keys
  // in all.
  std::string members;
  for (std::size_t i = 0; i + (inner ? 2 : 1) < keys; ++i) {
    members += ",\"k" + std::to_string(i) + "\":1";
  }
  if (!inner) return R"({"name":"x")" + members + "}";
  // Each member starts with a comma, right after "name" but wrong at the start of an object, so
  // the first is cut off. The check for empty matters because substr(1) on an empty string throws.
  return R"({"name":"x","extra":{)" + members.substr(members.empty() ? 0 : 1) + "}}";
}

// The envelope the keeper script posts, with `args_text` as the arguments' text.
std::string envelope(std::optional<std::string> args_text, std::string command = "greet",
                     std::string key = kKey) {
  // args_text is stored as a string, so dump() escapes it and malformed argument text still sits
  // in a valid envelope. dump() throws on text that is not UTF-8, which is why the InvalidUtf8
  // case spells out its envelope by hand.
  json message{{"key", key}, {"kind", "invoke"}, {"command", command}};
  // Without arguments the member is left out altogether, not set to null.
  if (args_text) message["args_text"] = *args_text;
  return message.dump();
}

// An envelope of `members` members: the usual three, then members nobody reads.
std::string envelope_of_members(std::size_t members) {
  // Counting starts at 3 for the members already present: 17 adds m3 to m16, fourteen more, one
  // past the limit of 16.
  json message{{"key", kKey}, {"kind", "invoke"}, {"command", "greet"}};
  for (std::size_t i = 3; i < members; ++i) message["m" + std::to_string(i)] = 1;
  return message.dump();
}

// One message and its expected outcome. The defaults describe a message that is accepted, so such
// cases give only a name and a text.
struct MessageCase {
  const char* name;
  std::string text;
  std::optional<std::string> error = std::nullopt;  // none when the message is read
  // Expected for a key that is absent, wrong, cut short or not a string. A repeated key is
  // reported as a repetition instead, even when its second value is the right one.
  bool foreign = false;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ParseBridgeMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ParseBridgeMessage, ReadsOnlyWellFormedCallsOfThePage) {
  const MessageCase& c = GetParam();
  auto message = platform::shell::parse_bridge_message(c.text, kKey);
  // The error is streamed only if the expectation fails, that is, when there is one to read.
  if (!c.error) {
    EXPECT_TRUE(message.has_value()) << message.error().message;
    return;
  }
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().message, *c.error);
  EXPECT_EQ(message.error().foreign, c.foreign);
  // The inputs run to megabytes, so the bound shows that errors do not grow with them. A repeated
  // key is quoted, but cut to 64 characters.
  EXPECT_LT(message.error().message.size(), 200u) << "errors never echo the input";
}

// The wrapping {"name":"..."} takes 11 bytes. A value of kLimit - 11 characters therefore fills
// the arguments' limit exactly, and one of kLimit characters makes kLimit + 11, the size the
// HugeString error reports.
const std::size_t kLimit = platform::shell::kMaxMessageBytes;

// Errors that begin "message from the page" come from the envelope, those that begin "arguments
// from the page" from the text inside it. LoneSurrogate belongs to the second kind because the
// envelope escapes the backslash and stays valid. Keys are counted across nested objects, but
// repetition is judged within one object: {"a":{"x":1},"b":{"x":2},"x":3} is accepted. Brackets
// inside strings add no depth, even after an escaped quote.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseBridgeMessage,
    ::testing::Values(
        MessageCase{"Invoke", envelope(R"({"name":"x"})")},
        MessageCase{"Dialog", json{{"key", kKey}, {"kind", "dialog"}, {"args_text", "{}"}}.dump()},
        MessageCase{"NoArguments", envelope(std::nullopt)},
        MessageCase{"NotJson", "greet", "message from the page: not valid JSON"},
        MessageCase{"NotAnObject", "[1,2]", "message from the page: not a JSON object"},
        MessageCase{"EnvelopeNested", R"({"key":"x","kind":{"a":[1]}})",
                    "message from the page: nested deeper than 1 level"},
        MessageCase{"NoKey", R"({"kind":"invoke","command":"greet"})", std::string(kForeignSender),
                    true},
        MessageCase{"WrongKey", envelope("{}", "greet", std::string(64, 'b')),
                    std::string(kForeignSender), true},
        MessageCase{"KeyPrefix", envelope("{}", "greet", kKey.substr(0, 63)),
                    std::string(kForeignSender), true},
        MessageCase{"KeyNotText", R"({"key":7,"kind":"invoke","command":"greet"})",
                    std::string(kForeignSender), true},
        MessageCase{"KeyRepeated",
                    R"({"key":"guess","key":")" + kKey + R"(","kind":"invoke","command":"x"})",
                    R"(message from the page: the key "key" is repeated)"},
        MessageCase{"NoKind", json{{"key", kKey}, {"command", "greet"}}.dump(),
                    "message from the page has no kind"},
        MessageCase{"UnknownKindNotEchoed",
                    json{{"key", kKey}, {"kind", std::string(10000, 'e')}}.dump(),
                    "message from the page is of an unknown kind"},
        MessageCase{"NoCommand", json{{"key", kKey}, {"kind", "invoke"}}.dump(),
                    "message from the page names no command"},
        MessageCase{"CommandNotText",
                    json{{"key", kKey}, {"kind", "invoke"}, {"command", 7}}.dump(),
                    "message from the page names no command"},
        MessageCase{"CommandTooLong", envelope("{}", std::string(129, 'c')),
                    "message from the page names a command longer than 128 bytes"},
        MessageCase{
            "ArgumentsNotText",
            json{{"key", kKey}, {"kind", "invoke"}, {"command", "x"}, {"args_text", 1}}.dump(),
            "arguments from the page: not JSON text"},
        MessageCase{"ArgumentsNotJson", envelope("{name"),
                    "arguments from the page: not valid JSON"},
        MessageCase{"ArgumentsNotAnObject", envelope("[1,2]"),
                    "arguments from the page: not a JSON object"},
        MessageCase{"ArgumentsWithTrailingText", envelope("{} {}"),
                    "arguments from the page: not valid JSON"},
        MessageCase{"DeepNesting", envelope(R"({"a":)" + nested(100000) + "}"),
                    "arguments from the page: nested deeper than 64 levels"},
        MessageCase{"AtTheDepthLimit", envelope(R"({"a":)" + nested(63) + "}")},
        MessageCase{"OneLevelTooDeep", envelope(R"({"a":)" + nested(64) + "}"),
                    "arguments from the page: nested deeper than 64 levels"},
        MessageCase{"BracketsInStringsAreText",
                    envelope(R"({"a":")" + std::string(100000, '[') + R"(\"["})")},
        MessageCase{"AtTheKeyLimit", envelope(with_keys(platform::shell::kMaxArgumentKeys))},
        MessageCase{"OneKeyTooMany", envelope(with_keys(platform::shell::kMaxArgumentKeys + 1)),
                    "arguments from the page: more than 10000 keys"},
        MessageCase{"KeysOfNestedObjectsCount",
                    envelope(with_keys(platform::shell::kMaxArgumentKeys + 1, /*inner=*/true)),
                    "arguments from the page: more than 10000 keys"},
        // About 2 MB, well within the message limit.
        MessageCase{"TwoHundredThousandKeys", envelope(with_keys(200000)),
                    "arguments from the page: more than 10000 keys"},
        MessageCase{"EnvelopeOfManyMembers", envelope_of_members(17),
                    "message from the page: more than 16 keys"},
        MessageCase{"RepeatedKey", envelope(R"({"name":"a","name":"b"})"),
                    R"(arguments from the page: the key "name" is repeated)"},
        MessageCase{"RepeatedNestedKey", envelope(R"({"chat":{"id":"a","message":"m","id":"b"}})"),
                    R"(arguments from the page: the key "id" is repeated)"},
        MessageCase{"RepeatedKeyInAnArrayItem", envelope(R"({"l":[{"x":1,"x":1}]})"),
                    R"(arguments from the page: the key "x" is repeated)"},
        MessageCase{"SameKeyInSiblingObjects", envelope(R"({"a":{"x":1},"b":{"x":2},"x":3})")},
        MessageCase{"SameKeyInArrayItems", envelope(R"({"l":[{"x":1},{"x":2}]})")},
        MessageCase{
            "LongRepeatedKeyCut",
            envelope(R"({")" + std::string(1000, 'k') + R"(":1,")" + std::string(1000, 'k') +
                     R"(":2})"),
            "arguments from the page: the key \"" + std::string(64, 'k') + "\"… is repeated"},
        MessageCase{"HugeString", envelope(R"({"name":")" + std::string(kLimit, 'x') + R"("})"),
                    "arguments from the page: too large (" + std::to_string(kLimit + 11) +
                        " bytes, at most " + std::to_string(kLimit) + ")"},
        MessageCase{"LargestArguments",
                    envelope(R"({"name":")" + std::string(kLimit - 11, 'x') + R"("})")},
        MessageCase{"InvalidUtf8",
                    R"({"key":")" + kKey +
                        R"(","kind":"invoke","command":"g","args_text":"{\"n\":\"caf)"
                        "\xE9"
                        R"(\"}"})",
                    "message from the page: not valid JSON"},
        MessageCase{"LoneSurrogate", envelope(R"({"name":"\ud800"})"),
                    "arguments from the page: not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseBridgeMessage, EscapesThatDoubleTheEnvelopeStayWithinItsLimit) {
  // The arguments' text is at the limit; escaping its quotes doubles the envelope.
  const std::string args = R"({"q":")" + std::string((kLimit - 8) / 2 * 2, '\\') + R"("})";
  // The wrapping {"q":"..."} takes 8 bytes, and the backslash count is rounded down to an even
  // number so that they pair up as escapes. An odd one would escape the closing quote and spoil
  // the JSON.
  ASSERT_LE(args.size(), kLimit);
  auto message = platform::shell::parse_bridge_message(envelope(args), kKey);
  ASSERT_TRUE(message.has_value()) << message.error().message;
  // Each quote becomes two bytes in the envelope, which puts it more than 1200 bytes above twice
  // kLimit. The text is not valid JSON either, but the size of the envelope is what must be
  // reported.
  const std::string over = envelope(std::string(kLimit + 600, '"'));
  auto refused = platform::shell::parse_bridge_message(over, kKey);
  ASSERT_FALSE(refused.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // reported sizes open.
  EXPECT_EQ(refused.error().message.rfind("message from the page: too large (", 0), 0u)
      << refused.error().message;
}

TEST(ParseBridgeMessage, KeepsCommandAndArguments) {
  auto message = platform::shell::parse_bridge_message(
      envelope(R"({"apikey":"k","system":"groq"})", "set_api_key"), kKey);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->kind, BridgeMessage::Kind::kInvoke);
  EXPECT_EQ(message->command, "set_api_key");
  EXPECT_EQ(message->args, (json{{"apikey", "k"}, {"system", "groq"}}));
  auto bare = platform::shell::parse_bridge_message(envelope(std::nullopt), kKey);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->args, json::object()) << "no arguments read as an empty object";
}

TEST(BridgeKey, FreshRandomHexEachTime) {
  const std::string a = platform::shell::new_bridge_key();
  const std::string b = platform::shell::new_bridge_key();
  // Two hex digits per byte, so 64 digits carry 32 bytes.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(Envelopes, CarryValueOrError) {
  // Both sides are ordered_json, which keeps and compares member order, so "ok" has to come first.
  EXPECT_EQ(json::parse(platform::shell::success_envelope(json{{"a", 1}})),
            (json{{"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(json::parse(platform::shell::failure_envelope("command x not found")),
            (json{{"ok", false}, {"error", "command x not found"}}));
  // Text that is not UTF-8 (a file name, say) is repaired instead of failing the reply.
  const std::string bad = std::string("caf") + static_cast<char>(0xE9);
  // In UTF-8, 0xE9 opens a three-byte sequence, and here nothing follows it. A plain dump() would
  // throw on it.
  EXPECT_NO_THROW(json::parse(platform::shell::success_envelope(json(bad))));
}

// The page script gets only the name of the object it defines, while the keeper script gets the
// handler, the key and the origin it compares with. A key or handler in the page script would be
// within reach of the page's own code.
TEST(BridgeScripts, FilledInAndKeepingTheKeyToTheKeeper) {
  const std::string page = platform::shell::page_script("__ZZ__");
  const std::string keeper =
      platform::shell::keeper_script("bridge_handler", kKey, "zorv://localhost");
  EXPECT_NE(page.find(R"(Object.defineProperty(window, "__ZZ__")"), std::string::npos);
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos) << "the page script has no handler";
  EXPECT_NE(keeper.find(R"(handlers["bridge_handler"])"), std::string::npos);
  EXPECT_NE(keeper.find(R"(const key = ")" + kKey + "\""), std::string::npos);
  EXPECT_NE(keeper.find(R"(!== "zorv://localhost")"), std::string::npos);
  for (const std::string* script : {&page, &keeper}) {
    EXPECT_EQ(script->find('@'), std::string::npos) << "every placeholder replaced";
    // The limit appears in both scripts as decimal digits, taken from the same constant the native
    // side uses.
    EXPECT_NE(script->find(std::to_string(platform::shell::kMaxMessageBytes)), std::string::npos);
  }
}

TEST(BridgeScripts, EventScriptQuotesNameAndPayload) {
  // The payload is serialised to JSON and then quoted again as a string literal, so the receiving
  // function is handed text, not an object. The check for undefined turns the script into a no-op
  // in a document where that function is not defined.
  const std::string script = platform::shell::event_script("pro\"gress", json{{"t", "</script>'"}});
  EXPECT_EQ(
      script,
      R"(globalThis["__shell_bridge_deliver__"] !== undefined && globalThis["__shell_bridge_deliver__"]("pro\"gress", "{\"t\":\"</script>'\"}");)");
}

TEST(Responder, SendsExactlyOneReplyEvenWhenRacedOrDropped) {
  std::atomic<int> sent{0};
  json last;
  {
    // The counter is atomic so that a second reply from another thread would be counted too.
    platform::shell::Responder responder([&](bool ok, json value) {
      ++sent;
      last = json{{"ok", ok}, {"value", value}};
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread captures its own copy of the responder, and odd and even threads compete with
      // resolve and reject. The copies have to share one answered state for a single reply to come
      // out.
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
  // Checked after the block, when the responder is gone, so a further reply sent on destruction
  // would show in the count.
  EXPECT_EQ(sent.load(), 1);

  json dropped;
  {
    // Nobody answers, so leaving the block must make the responder report failure itself. The list
    // starts with a boolean and hence becomes a JSON array, not an object.
    platform::shell::Responder unanswered([&](bool ok, json value) { dropped = {ok, value}; });
  }
  EXPECT_EQ(dropped, (json{false, "the command ended without a reply"}));
}

}  // namespace
