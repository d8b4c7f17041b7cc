#pragma once
// The catalogue table `chat`: one row per chat message, user's or assistant's. A message without
// a parent opens a thread.
//
// Thread-safety: plain values; the queries may be called from any thread, over the pool they
// are given.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/models/datetime.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::models::chat {

/// One entry of the thread list.
struct ThreadItem {
  std::string id;             // the opening message's id
  std::string first_message;  // the opening message's text

  bool operator==(const ThreadItem&) const = default;
};

/// One chat message; also the message object that the page sends. Field order is the key order
/// of the JSON form and the element order of the array form.
struct Chat {
  std::string id;
  std::string user_id;
  std::optional<std::string> parent_message_id;
  std::string thread_id;
  std::string message;
  std::vector<std::int32_t> citations;          // content row ids
  std::vector<std::int32_t> rank_citations;     // content row ids kept after ranking
  std::optional<datetime::DateTime> timestamp;  // set by the database when stored
  std::optional<std::string> title;

  bool operator==(const Chat&) const = default;

  /// Stores `chat` (its timestamp is ignored: the database sets it) in one transaction and
  /// returns the stored row. Errors: the database's (duplicate id, a parent_message_id that
  /// names no stored message, ...); nothing is stored then.
  [[nodiscard]] static platform::sqlite::Result<Chat> create_message(
      const platform::sqlite::Pool& pool, const Chat& chat);

  /// Messages without a parent, newest first (of one second's, the one stored last first),
  /// skipping `offset` and returning at most `limit`.
  [[nodiscard]] static platform::sqlite::Result<std::vector<ThreadItem>> get_all_threads(
      const platform::sqlite::Pool& pool, std::int32_t limit, std::int32_t offset);

  /// Every message of `thread_id`, in the database's order. Reading is strict: a row that does
  /// not decode fails the whole fetch.
  [[nodiscard]] static platform::sqlite::Result<std::vector<Chat>> get_chat_messages(
      const platform::sqlite::Pool& pool, std::string_view thread_id);
};

/// JSON forms: keys in field order, absent optionals as null. Use nlohmann::ordered_json to keep
/// the key order.
void to_json(nlohmann::ordered_json& json, const Chat& chat);
void to_json(nlohmann::ordered_json& json, const ThreadItem& item);

/// Reads a message object from JSON text, strictly: an object with the required keys "id",
/// "user_id", "thread_id", "message", "citations", "rank_citations" and the optional
/// "parent_message_id", "timestamp", "title" (missing or null: absent), or an array of the nine
/// values in field order. Other keys are ignored. Errors name the key concerned: "missing field",
/// "duplicate field", "invalid type", "invalid value" (an integer outside the 32-bit range, a
/// timestamp that is not the JSON date-time form) and "invalid length" for a short array.
[[nodiscard]] Result<Chat> chat_from_json_text(std::string_view text);
/// For a command's argument object: the first field of the message object under `key` that is
/// repeated in `arguments_text` (JSON parsers keep only the last of repeated keys, so this has
/// to look at the text). nullopt when none is repeated or the text is not JSON.
std::optional<std::string> repeated_chat_field(std::string_view arguments_text,
                                               std::string_view key);
/// The same rules on an already parsed value (whose parser has already merged repeated keys).
[[nodiscard]] Result<Chat> chat_from_json(const nlohmann::json& value);
[[nodiscard]] Result<Chat> chat_from_json(const nlohmann::ordered_json& value);

/// Debug text forms: the record name, then each field with its value, e.g.
/// ThreadItem { id: "a", first_message: "hi" }. The pretty form puts one field per line.
std::string debug_string(const ThreadItem& item);
std::string debug_string(const Chat& chat);
std::string debug_string_pretty(const Chat& chat);
std::string debug_string(std::span<const ThreadItem> items);
std::string debug_string(std::span<const Chat> chats);

}  // namespace nollo::models::chat
