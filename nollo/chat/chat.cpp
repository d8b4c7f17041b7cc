/*
 * Runs the chat history's store and read queries on the given pool and turns a database error into
 * plain text. Each function follows the same path: call the Chat model, log and return the error's
 * text on failure, otherwise move the result out to the caller. What was read or could not be
 * stored is written in full only to the document-text target, while kTarget gets ids and fixed
 * text.
 */
#include "nollo/chat/chat.hpp"

#include "nollo/logging.hpp"
#include "platform/log/log.hpp"

namespace nollo::chat::chat {
namespace {

using models::chat::Chat;
using models::chat::ThreadItem;

constexpr std::string_view kTarget = "nollo::chat::chat";

}  // namespace

std::expected<Chat, std::string> create_chat_message(const platform::sqlite::Pool& pool,
                                                     const Chat& message) {
  const Chat copy = message;
  auto stored = Chat::create_message(pool, copy);
  if (!stored) {
    // The message's text is the user's: named by its ids alone.
    ZORV_ERROR(kTarget, "Failed to create chat message {} of thread {}", copy.id, copy.thread_id);
    ZORV_DEBUG(logging::kDocumentTextTarget, "Failed to create chat message: {} ",
               models::chat::debug_string_pretty(copy));
    return std::unexpected(stored.error().to_string());
  }
  return std::move(*stored);
}

std::expected<std::vector<ThreadItem>, std::string> fetch_chat_threads(
    const platform::sqlite::Pool& pool) {
  // One page only: with limit 10 and offset 0, an eleventh thread is not returned.
  auto threads = Chat::get_all_threads(pool, /*limit=*/10, /*offset=*/0);
  if (!threads) {
    ZORV_ERROR(kTarget, "Failed to fetch chat threads: ");
    return std::unexpected(threads.error().to_string());
  }
  ZORV_DEBUG(logging::kDocumentTextTarget, "chat threads: {}",
             models::chat::debug_string(*threads));
  // The local result ends here, so its list is moved out and not copied.
  return std::move(*threads);
}

std::expected<std::vector<Chat>, std::string> fetch_chat_messages(
    const platform::sqlite::Pool& pool, std::string_view thread_id) {
  auto messages = Chat::get_chat_messages(pool, thread_id);
  if (!messages) {
    ZORV_ERROR(kTarget, "Failed to fetch chat messages of thread {}", thread_id);
    return std::unexpected(messages.error().to_string());
  }
  ZORV_DEBUG(logging::kDocumentTextTarget, "chatmessages: {}",
             models::chat::debug_string(*messages));
  return std::move(*messages);
}

}  // namespace nollo::chat::chat
