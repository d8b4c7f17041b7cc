/*
 * Checks how a chat message is read from JSON and which inputs are refused with which error.
 * chat_from_json_text starts from text and chat_from_json from a value that is already parsed, and
 * both must give the same message. repeated_chat_field works on the raw text of a command's
 * arguments, because a parsed object no longer shows that a key was given twice. Apart from one
 * full example, the checks are tables of named cases run by parameterized tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "nollo/models/chat.hpp"
#include "platform/testing/assert.hpp"

namespace nollo::models::chat {
namespace {

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
// The constraint admits just types with a `name` member, here JsonCase and ArgumentCase. Both live
// in this unnamed namespace, where the test library finds the function by argument-dependent
// lookup.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Sets all nine fields. The citations include a negative number and 2147483647, the largest 32-bit
// integer, and the timestamp has a fraction of a second.
constexpr const char* kFull =
    R"({"id":"m1","user_id":"u","parent_message_id":"m0","thread_id":"t","message":"hi",)"
    R"("citations":[1,-2,2147483647],"rank_citations":[],"timestamp":"2024-01-02T03:04:05.250",)"
    R"("title":"T"})";

TEST(ChatFromJson, ReadsEveryField) {
  ASSERT_OK_AND_ASSIGN(Chat chat, chat_from_json_text(kFull));
  EXPECT_EQ(chat.id, "m1");
  EXPECT_EQ(chat.user_id, "u");
  EXPECT_EQ(chat.parent_message_id, "m0");
  EXPECT_EQ(chat.thread_id, "t");
  EXPECT_EQ(chat.message, "hi");
  EXPECT_THAT(chat.citations, ::testing::ElementsAre(1, -2, 2147483647));
  EXPECT_TRUE(chat.rank_citations.empty());
  ASSERT_TRUE(chat.timestamp.has_value());
  // The fraction must survive both reading and writing: .250 comes back with its last zero.
  EXPECT_EQ(datetime::to_json_text(*chat.timestamp), "2024-01-02T03:04:05.250");
  EXPECT_EQ(chat.title, "T");
  // The output form reads back as the same message.
  ASSERT_OK_AND_ASSIGN(Chat again, chat_from_json_text(nlohmann::ordered_json(chat).dump()));
  EXPECT_EQ(again, chat);
  // nlohmann::json sorts its keys, so here the fields arrive in alphabetical order, citations
  // first, and the result must not depend on that.
  ASSERT_OK_AND_ASSIGN(Chat parsed, chat_from_json(nlohmann::json::parse(kFull)));
  EXPECT_EQ(parsed, chat);
}

// One text to read. A non-null error is a part that the message must contain, not the whole of it.
struct JsonCase {
  const char* name;
  const char* json;
  const char* error;  // null: accepted
};

class ChatFromJsonCases : public ::testing::TestWithParam<JsonCase> {};

TEST_P(ChatFromJsonCases, AcceptsOrRefusesWithAClearError) {
  const JsonCase& c = GetParam();
  auto chat = chat_from_json_text(c.json);
  if (c.error == nullptr) {
    EXPECT_OK(chat);
  } else {
    EXPECT_ERROR_CONTAINS(chat, c.error);
  }
}

// Builds a message with the required fields and pastes `extra` in before the closing brace. The
// pieces join as adjacent string literals, so `extra` must itself be a literal, either empty or
// starting with a comma: ,"title":"a" gives ..."rank_citations":[],"title":"a"}.
#define MSG(extra)                                                                                    \
  R"({"id":"m","user_id":"u","thread_id":"t","message":"x","citations":[],"rank_citations":[])" extra \
  "}"

// A repeated key is refused only when it is a field of the chat; unknown keys may repeat, also
// inside an ignored value. The integer limits are tested one step outside: 2147483648 is one above
// the largest 32-bit integer and -2147483649 one below the smallest. Timestamps with a zone or an
// offset are refused. In the array form the position gives the field, with null for an absent
// optional one, so exactly nine elements are needed and 8 or 10 fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatFromJsonCases,
    ::testing::Values(
        JsonCase{"OptionalKeysMissing", MSG(""), nullptr},
        JsonCase{"OptionalKeysNull",
                 MSG(R"(,"parent_message_id":null,"timestamp":null,"title":null)"), nullptr},
        JsonCase{"ExtraKeysIgnored", MSG(R"(,"created_at":"2024","parent":"p","x":{"a":1,"a":2})"),
                 nullptr},
        JsonCase{"RepeatedUnknownKey", MSG(R"(,"extra":1,"extra":2)"), nullptr},
        JsonCase{"MissingRequired",
                 R"({"id":"m","user_id":"u","thread_id":"t","citations":[],"rank_citations":[]})",
                 "missing field `message`"},
        JsonCase{"RepeatedKey", MSG(R"(,"id":"again")"), "duplicate field `id`"},
        JsonCase{"RepeatedOptionalKey", MSG(R"(,"title":"a","title":"b")"),
                 "duplicate field `title`"},
        JsonCase{
            "IdNotString",
            R"({"id":5,"user_id":"u","thread_id":"t","message":"x","citations":[],"rank_citations":[]})",
            "invalid type: integer `5`, expected a string for field `id`"},
        JsonCase{
            "CitationsNotArray",
            R"({"id":"m","user_id":"u","thread_id":"t","message":"x","citations":"1,2","rank_citations":[]})",
            "invalid type: string, expected a sequence for field `citations`"},
        JsonCase{
            "CitationFloat",
            R"({"id":"m","user_id":"u","thread_id":"t","message":"x","citations":[1.5],"rank_citations":[]})",
            "invalid type: floating point `1.5`, expected a 32-bit integer"},
        JsonCase{
            "CitationTooBig",
            R"({"id":"m","user_id":"u","thread_id":"t","message":"x","citations":[2147483648],"rank_citations":[]})",
            "invalid value: integer `2147483648`, expected a 32-bit integer for field `citations`"},
        JsonCase{
            "CitationTooSmall",
            R"({"id":"m","user_id":"u","thread_id":"t","message":"x","citations":[],"rank_citations":[-2147483649]})",
            "invalid value: integer `-2147483649`"},
        JsonCase{"TimestampWithZone", MSG(R"(,"timestamp":"2024-01-02T03:04:05Z")"),
                 "invalid value: string, expected a date-time"},
        JsonCase{"TimestampWithOffset", MSG(R"(,"timestamp":"2024-01-02T03:04:05+02:00")"),
                 "for field `timestamp`"},
        JsonCase{"TimestampNumber", MSG(R"(,"timestamp":12)"), "invalid type: integer `12`"},
        JsonCase{"ParentNotString", MSG(R"(,"parent_message_id":7)"),
                 "expected a string for field `parent_message_id`"},
        JsonCase{"NotAStruct", R"("hello")", "invalid type: string, expected struct Chat"},
        JsonCase{"Null", "null", "expected struct Chat"},
        JsonCase{"ArrayForm", R"(["m","u",null,"t","x",[1],[],null,null])", nullptr},
        JsonCase{"ShortArray", R"(["m","u",null,"t","x",[1],[],null])",
                 "invalid length 8, expected struct Chat with 9 elements"},
        JsonCase{"LongArray", R"(["m","u",null,"t","x",[1],[],null,null,1])",
                 "invalid length 10, expected struct Chat with 9 elements"},
        JsonCase{"ArrayWrongType", R"(["m","u",null,"t","x","[1]",[],null,null])",
                 "expected a sequence for field `citations`"},
        JsonCase{"BrokenJson", R"({"id":)", "invalid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef MSG

// The arguments as raw text, and the name of the repeated field expected from them, or nullopt
// when there is none to report.
struct ArgumentCase {
  const char* name;
  const char* arguments;
  std::optional<std::string> repeated;
};

class RepeatedChatField : public ::testing::TestWithParam<ArgumentCase> {};

// The second argument names the key of the arguments object whose value is searched.
TEST_P(RepeatedChatField, LooksOnlyInsideTheMessageObject) {
  EXPECT_EQ(repeated_chat_field(GetParam().arguments, "message"), GetParam().repeated);
}

// Only direct keys of the message object count, and only those that are chat fields; a repeat in a
// nested value, an array or another argument gives nullopt. In FirstRepeatWins the keys run title,
// id, title, id: the third key is the first one seen before, so the answer is title and not id.
// Text that is not JSON gives nullopt too, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedChatField,
    ::testing::Values(
        ArgumentCase{"RepeatedField", R"({"message":{"id":"a","user_id":"u","id":"b"}})", "id"},
        ArgumentCase{"FirstRepeatWins",
                     R"({"message":{"title":"a","id":"a","title":"b","id":"b"}})", "title"},
        ArgumentCase{"NoRepeat", R"({"message":{"id":"a","user_id":"u"}})", std::nullopt},
        ArgumentCase{"RepeatedUnknownKey", R"({"message":{"x":1,"x":2}})", std::nullopt},
        ArgumentCase{"RepeatInNestedValue", R"({"message":{"x":{"id":1,"id":2}}})", std::nullopt},
        ArgumentCase{"RepeatInOtherArgument", R"({"other":{"id":1,"id":2},"message":{"id":"a"}})",
                     std::nullopt},
        ArgumentCase{"RepeatInArgumentsObject", R"({"message":{"id":"a"},"id":1,"id":2})",
                     std::nullopt},
        ArgumentCase{"MessageInArray", R"({"message":[{"id":1,"id":2}]})", std::nullopt},
        ArgumentCase{"NotJson", R"({"message":)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nollo::models::chat
