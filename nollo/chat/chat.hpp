#pragma once
// The bodies of the chat-history commands. Each takes the catalogue's pool (read by the command
// table) and plain values, and yields its result or the failure message the page receives. The
// command table reads the JSON arguments (a message object through
// nollo::models::chat::chat_from_json_text) and writes the results' JSON forms.
//
// Thread-safety: every function may be called from any thread.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/models/chat.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::chat::chat {

/// `create_chat_message`: stores a copy of `message` and returns the stored message. On failure
/// logs the message's ids at error level (target "nollo::chat::chat"), its debug form at debug
/// level (logging::kDocumentTextTarget), and returns the database error's text.
std::expected<models::chat::Chat, std::string> create_chat_message(
    const platform::sqlite::Pool& pool, const models::chat::Chat& message);

/// `fetch_chat_threads`: the ten newest threads, newest first. Logs "chat threads: " and the
/// list's debug form at debug level (logging::kDocumentTextTarget).
std::expected<std::vector<models::chat::ThreadItem>, std::string> fetch_chat_threads(
    const platform::sqlite::Pool& pool);

/// `fetch_chat_messages`: the messages of `thread_id` (an empty list for an unknown thread).
/// Logs "chatmessages: " and the list's debug form at debug level
/// (logging::kDocumentTextTarget).
std::expected<std::vector<models::chat::Chat>, std::string> fetch_chat_messages(
    const platform::sqlite::Pool& pool, std::string_view thread_id);

}  // namespace nollo::chat::chat
