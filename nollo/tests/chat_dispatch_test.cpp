// The chat-history commands as the page calls them: argument reading through the dispatcher,
// the catalogue behind get_pool(), and the JSON forms of the replies.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <future>
#include <string>

#include "nollo/commands/dispatcher.hpp"
#include "nollo/commands/register.hpp"
#include "nollo/llm_clients.hpp"
#include "nollo/tests/fake_chat_service.hpp"
#include "nollo/tests/once_cells.hpp"
#include "nollo/tests/recording_window.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using json = nlohmann::ordered_json;
using nollo::commands::Reply;

// A root message gets the thread "t-" plus its own id, and a reply "t-" plus its parent's id. So
// m-root-1 and its reply m-reply-1 both land in t-m-root-1; a reply to a reply would land in a
// different thread. The key created_at is no field of a chat and is there to be ignored.
json message(const std::string& id, const json& parent = nullptr) {
  return {{"id", id},
          {"user_id", "ana"},
          {"parent_message_id", parent},
          {"thread_id", "t-" + (parent.is_null() ? id : parent.get<std::string>())},
          {"message", "question " + id},
          {"citations", json::array()},
          {"rank_citations", {3, 4}},
          {"created_at", "ignored"}};
}

// The commands read the catalogue from the process's cell, which each test empties and opens in
// an application-data folder of its own.
class ChatDispatch : public nollo::testing::ProcessServicesTest {
 protected:
  ChatDispatch()
      : dispatcher_(nollo::commands::application_commands(keychain_), tasks_.get_executor()) {}

  // Turns the dispatcher's callback into a plain return value. The callback refers to the local
  // promise, and get() blocks until the reply is set, so a command that never replied would hang
  // the test here. args_text carries the arguments as raw text, for cases where the parsed object
  // cannot show what was written.
  Reply call(const std::string& name, json args, std::string args_text = {}) {
    std::promise<Reply> done;
    dispatcher_.dispatch(
        name, std::move(args), window_, [&](Reply reply) { done.set_value(std::move(reply)); },
        std::move(args_text));
    return done.get_future().get();
  }

  // The keychain and the thread pool must stay declared before the dispatcher: members are built
  // in the order of their declaration, and the dispatcher's initializer uses both of them.
  platform::keychain::MemoryKeychain keychain_;
  asio::thread_pool tasks_{4};
  nollo::commands::Dispatcher dispatcher_;
  std::shared_ptr<nollo::testing::RecordingWindow> window_ =
      std::make_shared<nollo::testing::RecordingWindow>();
};

TEST_F(ChatDispatch, StoredMessageComesBackInFieldOrderAndListsAsAThread) {
  ::testing::internal::CaptureStdout();
  const Reply stored = call("create_chat_message", {{"message", message("m-root-1")}});
  ASSERT_TRUE(stored.has_value()) << stored.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored->items()) keys.push_back(key);
  // The comparison includes the order, which ordered_json keeps. The key title is in the reply
  // although the request had none, and created_at, which was sent, is gone.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "user_id", "parent_message_id", "thread_id", "message",
                                      "citations", "rank_citations", "timestamp", "title"}));
  EXPECT_EQ((*stored)["rank_citations"], (json{3, 4}));
  // The request carries no timestamp, so a string here cannot be an echo of the input.
  EXPECT_TRUE((*stored)["timestamp"].is_string()) << "set by the database";

  // The reply names the root as its parent, so message() gives it the root's thread and the fetch
  // below finds two messages there.
  ASSERT_TRUE(call("create_chat_message", {{"message", message("m-reply-1", "m-root-1")}}));
  const Reply threads = call("fetch_chat_threads", json::object());
  ASSERT_TRUE(threads.has_value()) << threads.error();
  bool listed = false;
  for (const auto& item : *threads) {
    // Equality covers the whole item, so a thread entry with a further key would not count as a
    // match.
    listed = listed || item == json{{"id", "m-root-1"}, {"first_message", "question m-root-1"}};
    EXPECT_NE(item["id"], "m-reply-1") << "a reply opens no thread";
  }
  EXPECT_TRUE(listed) << threads->dump();

  const Reply messages = call("fetch_chat_messages", {{"threadId", "t-m-root-1"}});
  ASSERT_TRUE(messages.has_value()) << messages.error();
  EXPECT_EQ(messages->size(), 2u);
  const Reply none = call("fetch_chat_messages", {{"threadId", "no-such-thread"}});
  ASSERT_TRUE(none.has_value()) << none.error();
  // An unknown thread must give an empty JSON array, not null and not a failure.
  EXPECT_EQ(*none, json::array());
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(ChatDispatch, DatabaseRefusalIsTheCommandsFailure) {
  // The arguments themselves are well formed, so the call gets as far as the database, which
  // refuses the missing parent.
  const Reply orphan =
      call("create_chat_message", {{"message", message("m-orphan", "never-stored")}});
  ASSERT_FALSE(orphan.has_value()) << "a parent that names no message is refused";
  EXPECT_FALSE(orphan.error().empty());
}

// With no key stored a question is refused where it was asked, and nothing leaves: the
// service on the loopback must receive no request.
TEST_F(ChatDispatch, WithoutAStoredKeyAQuestionIsRefusedAtOnceAndNothingIsSent) {
  // The service has to exist before the variable can be set to its address. A question that was
  // sent after all would then show up in requests().
  nollo::testing::FakeChatService service;
  const platform::testing::ScopedEnv base(std::string(nollo::kGroqApiBaseVariable), service.base());
  const std::string refusal =
      "No API key is stored for Groq: add one in Settings, under \"Groq API key\"";
  // message() puts this question in thread t-m-no-key, the one fetched at the end to see that
  // nothing was stored.
  const json question = message("m-no-key");
  const Reply asked = call("answer", {{"chat", question}});
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error(), refusal);
  const Reply fetched = call("fetch_top_rag", {{"question", "where is it?"}});
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(), refusal);
  EXPECT_TRUE(service.requests().empty());
  // The refusal travels in the reply alone; the window gets no event for it.
  EXPECT_TRUE(window_->events().empty());
  // Nor is the question stored.
  const Reply messages = call("fetch_chat_messages", {{"threadId", question["thread_id"]}});
  ASSERT_TRUE(messages.has_value()) << messages.error();
  EXPECT_EQ(*messages, json::array());
}

// One call that must be refused while its arguments are read, with the complete error text
// expected.
struct MessageError {
  const char* name;
  const char* command;
  json args;
  std::string args_text;  // empty: the text of args
  const char* error;
};

// The test library finds this overload through the type's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const MessageError& c, std::ostream* os) { *os << c.name; }

class ChatArgumentErrors : public ChatDispatch,
                           public ::testing::WithParamInterface<MessageError> {};

TEST_P(ChatArgumentErrors, StopTheCallBeforeAnyWork) {
  // An unknown command name would fail as well, so the next check compares the whole error and not
  // just the fact of a failure.
  const Reply reply = call(GetParam().command, GetParam().args, GetParam().args_text);
  ASSERT_FALSE(reply.has_value()) << reply->dump();
  EXPECT_EQ(reply.error(), GetParam().error);
}

// Takes the value by copy, so the caller's message keeps the key.
json without(json value, const char* key) {
  value.erase(key);
  return value;
}

// Each error names the argument and the command, so the same chat reader reports `message` for
// create_chat_message and `chat` for answer. RepeatedField needs args_text: a parsed object holds
// one value per key, so args looks correct and only the raw text shows the second id.
// AnswerReadsItsChat passes an array, which is read as the nine fields in order; with one element
// it fails as "invalid length 1".
INSTANTIATE_TEST_SUITE_P(
    Messages, ChatArgumentErrors,
    ::testing::Values(
        MessageError{"MissingRequiredField",
                     "create_chat_message",
                     {{"message", without(message("x"), "user_id")}},
                     "",
                     "invalid args `message` for command `create_chat_message`: missing field "
                     "`user_id`"},
        MessageError{"NotAMessage",
                     "create_chat_message",
                     {{"message", "hello"}},
                     "",
                     "invalid args `message` for command `create_chat_message`: invalid type: "
                     "string, expected struct Chat"},
        MessageError{"RepeatedField",
                     "create_chat_message",
                     {{"message", message("x")}},
                     R"({"message":{"id":"a","id":"b","user_id":"u","thread_id":"t",)"
                     R"("message":"m","citations":[],"rank_citations":[]}})",
                     "invalid args `message` for command `create_chat_message`: duplicate field "
                     "`id`"},
        MessageError{"AnswerReadsItsChat",
                     "answer",
                     {{"chat", json::array({"only one"})}},
                     "",
                     "invalid args `chat` for command `answer`: invalid length 1, expected "
                     "struct Chat with 9 elements"},
        MessageError{"ThreadIdOfWrongType",
                     "fetch_chat_messages",
                     {{"threadId", 7}},
                     "",
                     "invalid args `threadId` for command `fetch_chat_messages`: invalid type: "
                     "integer `7`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
