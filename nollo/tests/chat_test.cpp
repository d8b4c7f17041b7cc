/*
 * Tests chat messages against a catalogue database: storing them, listing threads, reading a
 * thread back, and the JSON and debug text forms. The database tests build a Chat with message(),
 * store it with Chat::create_message and read it through get_chat_messages or get_all_threads.
 * States that create_message does not produce, such as chosen times or columns that do not decode,
 * are made by SQL afterwards, so the rows must be stored before exec() changes them.
 */
#include "nollo/models/chat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/tests/catalogue_fixture.hpp"

namespace nollo::models::chat {
namespace {

// Test cases print as their names in test listings.
template <typename Case>
requires requires(const Case& c) { c.name; }
// Applies just to types with a `name` member, here BadChatRowCase, which the test library prints
// through this function.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The citations are out of order on purpose of the checks: 3, 1, 2 would come back changed if
// storing or reading sorted them. The text uses chat.id because id has been moved from.
Chat message(std::string id, std::optional<std::string> parent, std::string thread) {
  Chat chat;
  chat.id = std::move(id);
  chat.user_id = "user-1";
  chat.parent_message_id = std::move(parent);
  chat.thread_id = std::move(thread);
  chat.message = "What is in " + chat.id + "?";
  chat.citations = {3, 1, 2};
  chat.rank_citations = {1};
  return chat;
}

// Reduces messages to their ids, for checks where the other fields do not matter.
std::vector<std::string> ids(const std::vector<Chat>& chats) {
  std::vector<std::string> out;
  for (const Chat& chat : chats) out.push_back(chat.id);
  return out;
}

class ChatTest : public nollo::testing::CatalogueTest {};

TEST_F(ChatTest, StoredMessageComesBackWithTheDatabaseTime) {
  Chat chat = message("m1", std::nullopt, "t1");
  chat.title = "First";
  chat.timestamp = datetime::parse_json_text("2001-02-03T04:05:06");  // ignored
  // Whole seconds are needed because the database's time has no fraction: a start of 10:00:00.7
  // would be later than a row stored in that same second as 10:00:00.
  datetime::DateTime before = datetime::DateTime::now_seconds();
  ASSERT_OK_AND_ASSIGN(Chat stored, Chat::create_message(pool(), chat));
  ASSERT_TRUE(stored.timestamp.has_value());
  EXPECT_GE(*stored.timestamp, before);
  EXPECT_LE(*stored.timestamp, datetime::DateTime::now_seconds());
  // Takes over the stored time, the one field that may differ, so that the comparison covers all
  // the others.
  Chat expected = chat;
  expected.timestamp = stored.timestamp;
  EXPECT_EQ(stored, expected);

  ASSERT_OK_AND_ASSIGN(auto thread, Chat::get_chat_messages(pool(), "t1"));
  EXPECT_THAT(thread, ElementsAre(stored));
  // The list is kept in the column as JSON text, in the order given.
  EXPECT_EQ(text("SELECT citations AS t FROM chat"), "[3,1,2]");
}

TEST_F(ChatTest, JsonFormKeepsFieldOrder) {
  // Nothing is stored here, so the parent m0 need not exist.
  Chat chat = message("m1", "m0", "t1");
  chat.timestamp = datetime::parse_json_text("2024-01-02T03:04:05");
  EXPECT_EQ(nlohmann::ordered_json(chat).dump(),
            R"({"id":"m1","user_id":"user-1","parent_message_id":"m0","thread_id":"t1",)"
            R"("message":"What is in m1?","citations":[3,1,2],"rank_citations":[1],)"
            R"("timestamp":"2024-01-02T03:04:05","title":null})");
  EXPECT_EQ(nlohmann::ordered_json(ThreadItem{"m1", "hi"}).dump(),
            R"({"id":"m1","first_message":"hi"})");
}

TEST_F(ChatTest, EmptyCitationsRoundTrip) {
  Chat chat = message("m1", std::nullopt, "t1");
  chat.citations.clear();
  chat.rank_citations.clear();
  ASSERT_OK_AND_ASSIGN(Chat stored, Chat::create_message(pool(), chat));
  EXPECT_THAT(stored.citations, IsEmpty());
  // An empty list is stored as the text [] and not as NULL.
  EXPECT_EQ(text("SELECT rank_citations AS t FROM chat"), "[]");
}

TEST_F(ChatTest, UnknownParentIsRefusedAndNothingIsStored) {
  EXPECT_ERROR_CONTAINS(Chat::create_message(pool(), message("m2", "missing", "t1")),
                        "FOREIGN KEY constraint failed");
  // The refused insert must leave no row behind.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM chat"), 0);
}

TEST_F(ChatTest, DuplicateIdIsRefused) {
  ASSERT_OK(Chat::create_message(pool(), message("m1", std::nullopt, "t1")));
  // The second message is in another thread, which shows that an id must be unique across the
  // whole table and not just within its thread.
  EXPECT_ERROR_CONTAINS(Chat::create_message(pool(), message("m1", std::nullopt, "t2")),
                        "UNIQUE constraint failed: chat.id");
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM chat"), 1);
}

TEST_F(ChatTest, ThreadsAreTheNewestRootMessages) {
  // Twelve threads are more than one page of ten, and each gets a reply that must not appear in
  // the list.
  for (int i = 0; i < 12; ++i) {
    std::string id = "root" + std::to_string(i);
    ASSERT_OK(Chat::create_message(pool(), message(id, std::nullopt, id)));
    ASSERT_OK(Chat::create_message(pool(), message("reply" + std::to_string(i), id, id)));
  }
  // Oldest first by insertion, so the order must come from the timestamps.
  for (int i = 0; i < 12; ++i) {
    // root0 gets 2024-01-20 and root11 gets 2024-01-09, so the first inserted is the newest. The
    // replies keep their later insertion time, which must not affect the list. The two-digit day
    // keeps the stored dates in the usual form.
    exec(fmt::format("UPDATE chat SET timestamp = '2024-01-{:02} 00:00:00' WHERE id = 'root{}'",
                     20 - i, i));
  }
  ASSERT_OK_AND_ASSIGN(auto threads, Chat::get_all_threads(pool(), 10, 0));
  ASSERT_EQ(threads.size(), 10u);
  // With a limit of 10 and an offset of 0 the page runs from root0, dated the 20th, to root9,
  // dated the 11th.
  EXPECT_EQ(threads.front(), (ThreadItem{"root0", "What is in root0?"}));
  EXPECT_EQ(threads.back().id, "root9");
  // The offset skips the first ten threads, which leaves root10 and root11.
  ASSERT_OK_AND_ASSIGN(auto rest, Chat::get_all_threads(pool(), 10, 10));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest.back().id, "root11");
}

TEST_F(ChatTest, ThreadsOfTheSameSecondComeLatestFirst) {
  // The database's time has whole seconds: threads opened within one come in the order opened,
  // the latest first.
  for (const char* id : {"first", "second", "third"}) {
    ASSERT_OK(Chat::create_message(pool(), message(id, std::nullopt, id)));
  }
  // Sets one time for all rows, so the tie is certain even if the inserts ran across a change of
  // second.
  exec("UPDATE chat SET timestamp = '2024-01-01 00:00:00'");
  ASSERT_OK_AND_ASSIGN(auto threads, Chat::get_all_threads(pool(), 10, 0));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[0].id, "third");
  EXPECT_EQ(threads[1].id, "second");
  EXPECT_EQ(threads[2].id, "first");
}

TEST_F(ChatTest, MessagesOfAThread) {
  ASSERT_OK(Chat::create_message(pool(), message("q", std::nullopt, "t1")));
  ASSERT_OK(Chat::create_message(pool(), message("a", "q", "t1")));
  ASSERT_OK(Chat::create_message(pool(), message("other", std::nullopt, "t2")));
  ASSERT_OK_AND_ASSIGN(auto thread, Chat::get_chat_messages(pool(), "t1"));
  // The two messages may carry the same second, so the test claims no order between them.
  EXPECT_THAT(ids(thread), ::testing::UnorderedElementsAre("q", "a"));
  ASSERT_OK_AND_ASSIGN(auto none, Chat::get_chat_messages(pool(), "no-such-thread"));
  EXPECT_THAT(none, IsEmpty());
}

// `tamper` is the SQL that spoils a stored row, and `message` is a part of the error that the
// fetch must then give.
struct BadChatRowCase {
  const char* name;
  const char* tamper;
  const char* message;
};

class ChatRowReading : public ChatTest, public ::testing::WithParamInterface<BadChatRowCase> {};

TEST_P(ChatRowReading, ARowThatDoesNotDecodeFailsTheFetch) {
  // Two rows are stored and each case spoils only m2. One bad row must fail the whole fetch;
  // returning m1 alone would hide that a message is missing.
  ASSERT_OK(Chat::create_message(pool(), message("m1", std::nullopt, "t1")));
  ASSERT_OK(Chat::create_message(pool(), message("m2", std::nullopt, "t1")));
  exec(GetParam().tamper);
  EXPECT_ERROR_CONTAINS(Chat::get_chat_messages(pool(), "t1"), GetParam().message);
}

// The values 4294967296 and 1.5 are valid JSON numbers but no 32-bit integers, so parsing alone
// does not catch them. Those two cases check only that the error names the column; the others also
// expect the offending text in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChatRowReading,
    ::testing::Values(
        BadChatRowCase{"CitationsNotJson", "UPDATE chat SET citations = 'oops' WHERE id = 'm2'",
                       "\"citations\": \"oops\" is not a JSON array of 32-bit integers"},
        BadChatRowCase{"CitationsOutOfRange",
                       "UPDATE chat SET rank_citations = '[4294967296]' WHERE id = 'm2'",
                       "rank_citations"},
        BadChatRowCase{"CitationsFloats", "UPDATE chat SET citations = '[1.5]' WHERE id = 'm2'",
                       "citations"},
        BadChatRowCase{"TimestampText", "UPDATE chat SET timestamp = 'now' WHERE id = 'm2'",
                       "\"timestamp\": \"now\" is not a date-time"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatDebugText, NamesEachField) {
  // The quote in the thread id must come out escaped, as t\"1. Optional fields print as None or,
  // with a value, as Some("T").
  Chat chat = message("m1", std::nullopt, "t\"1");
  chat.title = "T";
  EXPECT_EQ(debug_string(chat),
            R"(Chat { id: "m1", user_id: "user-1", parent_message_id: None, thread_id: "t\"1", )"
            R"(message: "What is in m1?", citations: [3, 1, 2], rank_citations: [1], )"
            R"(timestamp: None, title: Some("T") })");
  EXPECT_THAT(debug_string_pretty(chat), HasSubstr("Chat {\n    id: \"m1\",\n    user_id:"));
  // The first text holds a real line break. The expected raw string has a backslash and an n in
  // its place, so the list stays on one line.
  std::vector<ThreadItem> items = {{"a", "line\nbreak"}, {"b", "x"}};
  EXPECT_EQ(debug_string(items), R"([ThreadItem { id: "a", first_message: "line\nbreak" }, )"
                                 R"(ThreadItem { id: "b", first_message: "x" }])");
}

}  // namespace
}  // namespace nollo::models::chat
