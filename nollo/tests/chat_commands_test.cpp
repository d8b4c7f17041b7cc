#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/chat/chat.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "platform/log/log.hpp"
#include "platform/testing/log_capture.hpp"

namespace nollo::chat::chat {
namespace {

using models::chat::Chat;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The error lines of the chat commands' target since the last call.
std::vector<std::string> error_lines() {
  return platform::testing::LogCapture::instance().take_messages("nollo::chat::chat",
                                                                 platform::log::Level::kError);
}

Chat question(std::string id, std::optional<std::string> parent = std::nullopt) {
  Chat chat;
  chat.id = std::move(id);
  chat.user_id = "u";
  chat.parent_message_id = std::move(parent);
  chat.thread_id = "t1";
  chat.message = "question " + chat.id;
  return chat;
}

class ChatCommands : public nollo::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    (void)error_lines();
  }
};

TEST_F(ChatCommands, CreateReturnsTheStoredMessage) {
  auto stored = create_chat_message(pool(), question("m1"));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->id, "m1");
  EXPECT_TRUE(stored->timestamp.has_value());
}

TEST_F(ChatCommands, FailedCreateLogsTheMessageAndReturnsTheErrorText) {
  auto refused = create_chat_message(pool(), question("m2", "no-such-parent"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  const std::vector<std::string> lines = error_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), StartsWith("Failed to create chat message: Chat {\n    id: \"m2\",\n"));
}

TEST_F(ChatCommands, FetchThreadsPrintsAndReturnsTheList) {
  ASSERT_TRUE(create_chat_message(pool(), question("m1")).has_value());
  ASSERT_TRUE(create_chat_message(pool(), question("m2", "m1")).has_value());
  ::testing::internal::CaptureStdout();
  auto threads = fetch_chat_threads(pool());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(threads.has_value()) << threads.error();
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_EQ(out, "chat threads: [ThreadItem { id: \"m1\", first_message: \"question m1\" }]\n");
}

TEST_F(ChatCommands, FetchMessagesPrintsAndReturnsTheThread) {
  ASSERT_TRUE(create_chat_message(pool(), question("m1")).has_value());
  ::testing::internal::CaptureStdout();
  auto messages = fetch_chat_messages(pool(), "t1");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(messages.has_value()) << messages.error();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_THAT(out, StartsWith("chatmessages: [Chat { id: \"m1\""));

  ::testing::internal::CaptureStdout();
  auto none = fetch_chat_messages(pool(), "other");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "chatmessages: []\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(ChatCommands, FetchFailureLogsTheThreadAndReturnsTheErrorText) {
  ASSERT_TRUE(create_chat_message(pool(), question("m1")).has_value());
  exec("UPDATE chat SET citations = 'broken'");
  auto messages = fetch_chat_messages(pool(), "t1");
  ASSERT_FALSE(messages.has_value());
  EXPECT_THAT(messages.error(), HasSubstr("not a JSON array"));
  const std::vector<std::string> lines = error_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Failed to fetch chat messages of thread t1");
  auto threads = fetch_chat_threads(pool());
  EXPECT_TRUE(threads.has_value());  // the thread list does not read citations
}

}  // namespace
}  // namespace nollo::chat::chat
