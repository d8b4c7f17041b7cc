/*
 * Runs the chat commands against a catalogue database and checks both their results and the log
 * lines they leave. The tests store messages with create_chat_message, call a command on pool(),
 * and then take the captured lines. The log capture is one instance for the whole process and
 * taking lines empties it, so the fixture and several tests drain it before the call they measure.
 * Failures are looked for as error lines under the commands' own target, and text with the user's
 * words as debug lines under logging::kDocumentTextTarget.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nollo/chat/chat.hpp"
#include "nollo/logging.hpp"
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

// All messages go into thread t1, and a parent turns one into a reply. The text is built from
// chat.id because id has already been moved from, so question("m1") reads "question m1".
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
  // The base class sets up first, so error lines logged during that step are dropped as well and a
  // later error_lines() sees the test's own.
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

// The lines since the last take() of `target` at `level`.
std::vector<std::string> lines_of(const std::vector<platform::testing::LogLine>& lines,
                                  std::string_view target, platform::log::Level level) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.target == target && line.level == level) out.push_back(line.message);
  }
  return out;
}

std::vector<std::string> text_lines(const std::vector<platform::testing::LogLine>& lines) {
  return lines_of(lines, logging::kDocumentTextTarget, platform::log::Level::kDebug);
}

// The message's text is the user's: the error names the message by its ids, and its whole
// debug form is logged only at debug level, under the target of the user's text.
TEST_F(ChatCommands, FailedCreateLogsTheMessagesIdsAndReturnsTheErrorText) {
  // No stored message has the id no-such-parent, so the foreign key on the parent makes the
  // database refuse the row.
  auto refused = create_chat_message(pool(), question("m2", "no-such-parent"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  // Taken once and filtered twice: a second take() would find the capture already empty and the
  // debug line lost.
  const auto lines = platform::testing::LogCapture::instance().take();
  EXPECT_THAT(lines_of(lines, "nollo::chat::chat", platform::log::Level::kError),
              ::testing::ElementsAre("Failed to create chat message m2 of thread t1"));
  const auto texts = text_lines(lines);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_THAT(texts[0], StartsWith("Failed to create chat message: Chat {\n    id: \"m2\",\n"));
}

TEST_F(ChatCommands, FetchThreadsReturnsTheListAndLogsItAtDebugLevelOnly) {
  ASSERT_TRUE(create_chat_message(pool(), question("m1")).has_value());
  ASSERT_TRUE(create_chat_message(pool(), question("m2", "m1")).has_value());
  (void)platform::testing::LogCapture::instance().take();
  ::testing::internal::CaptureStdout();
  auto threads = fetch_chat_threads(pool());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(threads.has_value()) << threads.error();
  // m2 has m1 as its parent and so opens no thread: two stored messages give one item.
  ASSERT_EQ(threads->size(), 1u);
  // Standard output was captured around the fetch alone, which shows that the list is logged and
  // not printed as well.
  EXPECT_EQ(out, "");
  EXPECT_THAT(text_lines(platform::testing::LogCapture::instance().take()),
              ::testing::ElementsAre(
                  "chat threads: [ThreadItem { id: \"m1\", first_message: \"question m1\" }]"));
}

TEST_F(ChatCommands, FetchMessagesReturnsTheThreadAndLogsItAtDebugLevelOnly) {
  ASSERT_TRUE(create_chat_message(pool(), question("m1")).has_value());
  (void)platform::testing::LogCapture::instance().take();
  ::testing::internal::CaptureStdout();
  auto messages = fetch_chat_messages(pool(), "t1");
  auto none = fetch_chat_messages(pool(), "other");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(messages.has_value()) << messages.error();
  ASSERT_EQ(messages->size(), 1u);
  // A thread id that no message carries is not an error: the fetch succeeds with an empty list.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  const auto texts = text_lines(platform::testing::LogCapture::instance().take());
  // One line for each fetch, in the order of the calls, and the empty result is logged too.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0], StartsWith("chatmessages: [Chat { id: \"m1\""));
  EXPECT_EQ(texts[1], "chatmessages: []");
}

TEST_F(ChatCommands, FetchFailureLogsTheThreadAndReturnsTheErrorText) {
  ASSERT_TRUE(create_chat_message(pool(), question("m1")).has_value());
  // A Chat holds its citations as integers, so text that is no JSON array has to be put into the
  // column by SQL.
  exec("UPDATE chat SET citations = 'broken'");
  auto messages = fetch_chat_messages(pool(), "t1");
  ASSERT_FALSE(messages.has_value());
  EXPECT_THAT(messages.error(), HasSubstr("not a JSON array"));
  const std::vector<std::string> lines = error_lines();
  ASSERT_FALSE(lines.empty());
  // Looks at the last error line only, so other error lines may come before it.
  EXPECT_EQ(lines.back(), "Failed to fetch chat messages of thread t1");
  auto threads = fetch_chat_threads(pool());
  EXPECT_TRUE(threads.has_value());  // the thread list does not read citations
}

}  // namespace
}  // namespace nollo::chat::chat
