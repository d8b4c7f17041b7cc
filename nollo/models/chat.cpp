/*
 * Stores and reads the rows of the chat table and renders them as JSON and debug text. Each query
 * takes its own connection from the pool, prepares and binds a statement, and passes the rows to a
 * decoder that stops at the first column it cannot read. Lists of content ids travel as JSON text,
 * written by ids_json and checked again by ids_column. The debug overloads for a Chat share one
 * record builder, so the plain and pretty forms cannot list different fields.
 */
#include "nollo/models/chat.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nollo/models/columns.hpp"
#include "nollo/models/debug_text.hpp"
#include "platform/result/try.hpp"
#include "platform/sqlite/transaction.hpp"

namespace nollo::models::chat {
namespace {

using platform::sqlite::Error;
using platform::sqlite::Pool;
using platform::sqlite::Result;
using platform::sqlite::Row;

// The column list leaves out timestamp, so the database fills it, and RETURNING * brings the value
// back for create_message. The order of the columns must match the order of the bind_all arguments
// there.
constexpr std::string_view kInsert =
    "INSERT INTO chat (id, user_id, parent_message_id, thread_id, message, citations, "
    "rank_citations, title) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING *";

// An empty list becomes the text "[]" rather than NULL, which ids_column needs because it accepts
// nothing but an array.
std::string ids_json(const std::vector<std::int32_t>& ids) { return nlohmann::json(ids).dump(); }

// A stored list of ids: exactly a JSON array of 32-bit integers.
Result<std::vector<std::int32_t>> ids_column(const Row& row, std::string_view column) {
  ZORV_ASSIGN_OR_RETURN(std::string text, row.get<std::string>(column));
  auto fail = [&] {
    return std::unexpected(Error::column_decode(
        column, fmt::format("\"{}\" is not a JSON array of 32-bit integers", text)));
  };
  // With exceptions off, malformed text yields a discarded value. Its is_array() is false, so the
  // next test refuses both broken JSON and JSON of another kind.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_array()) return fail();
  std::vector<std::int32_t> ids;
  ids.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_number_integer()) return fail();
    // The parser keeps non-negative integers as unsigned and negative ones as signed, so each kind
    // has its own range check. 3000000000 arrives unsigned, exceeds 2147483647 and fails the
    // column; -5 takes the signed branch. A number written as 1.0 is a float and was already
    // refused above.
    if (item.is_number_unsigned()) {
      auto v = item.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(INT32_MAX)) return fail();
      ids.push_back(static_cast<std::int32_t>(v));
    } else {
      auto v = item.get<std::int64_t>();
      if (v < INT32_MIN || v > INT32_MAX) return fail();
      ids.push_back(static_cast<std::int32_t>(v));
    }
  }
  return ids;
}

// Decodes columns by name, so the statement must return all nine; both callers get them through a
// star. Any failing column fails the whole row, and no partly filled Chat leaves this function.
Result<Chat> chat_from_row(const Row& row) {
  Chat chat;
  ZORV_ASSIGN_OR_RETURN(chat.id, row.get<std::string>("id"));
  ZORV_ASSIGN_OR_RETURN(chat.user_id, row.get<std::string>("user_id"));
  ZORV_ASSIGN_OR_RETURN(chat.parent_message_id,
                        row.get<std::optional<std::string>>("parent_message_id"));
  ZORV_ASSIGN_OR_RETURN(chat.thread_id, row.get<std::string>("thread_id"));
  ZORV_ASSIGN_OR_RETURN(chat.message, row.get<std::string>("message"));
  ZORV_ASSIGN_OR_RETURN(chat.citations, ids_column(row, "citations"));
  ZORV_ASSIGN_OR_RETURN(chat.rank_citations, ids_column(row, "rank_citations"));
  // NULL gives an absent timestamp, while text that is not a date-time is an error.
  ZORV_ASSIGN_OR_RETURN(chat.timestamp, columns::datetime_column(row, "timestamp"));
  ZORV_ASSIGN_OR_RETURN(chat.title, row.get<std::optional<std::string>>("title"));
  return chat;
}

// Needs just the id and message columns. The message text counts as the thread's first because
// get_all_threads selects only rows without a parent.
Result<ThreadItem> thread_from_row(const Row& row) {
  ThreadItem item;
  ZORV_ASSIGN_OR_RETURN(item.id, row.get<std::string>("id"));
  ZORV_ASSIGN_OR_RETURN(item.first_message, row.get<std::string>("message"));
  return item;
}

// Writes an explicit null for an absent value, so the key stays in the object instead of
// disappearing.
nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string optional_debug(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_text::quoted(*value) + ")" : "None";
}

// Id lists are joined by hand: 3 and 7 give [3, 7], and an empty list gives []. Absent optionals
// read None, present ones are wrapped in Some(...).
debug_text::Record chat_record(const Chat& chat) {
  debug_text::Record record("Chat");
  record.field("id", debug_text::quoted(chat.id))
      .field("user_id", debug_text::quoted(chat.user_id))
      .field("parent_message_id", optional_debug(chat.parent_message_id))
      .field("thread_id", debug_text::quoted(chat.thread_id))
      .field("message", debug_text::quoted(chat.message))
      .field("citations", fmt::format("[{}]", fmt::join(chat.citations, ", ")))
      .field("rank_citations", fmt::format("[{}]", fmt::join(chat.rank_citations, ", ")))
      .field("timestamp", chat.timestamp ? "Some(" + datetime::to_json_text(*chat.timestamp) + ")"
                                         : std::string("None"))
      .field("title", optional_debug(chat.title));
  return record;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const Chat& chat) {
  // Discards whatever the target held. An ordered_json object keeps insertion order, so the
  // sequence of assignments below is the key order of the output.
  json = nlohmann::ordered_json::object();
  json["id"] = chat.id;
  json["user_id"] = chat.user_id;
  json["parent_message_id"] = optional_json(chat.parent_message_id);
  json["thread_id"] = chat.thread_id;
  json["message"] = chat.message;
  json["citations"] = chat.citations;
  json["rank_citations"] = chat.rank_citations;
  json["timestamp"] = chat.timestamp
                          ? nlohmann::ordered_json(datetime::to_json_text(*chat.timestamp))
                          : nlohmann::ordered_json(nullptr);
  json["title"] = optional_json(chat.title);
}

void to_json(nlohmann::ordered_json& json, const ThreadItem& item) {
  json = nlohmann::ordered_json::object();
  json["id"] = item.id;
  json["first_message"] = item.first_message;
}

Result<Chat> Chat::create_message(const Pool& pool, const Chat& chat) {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  // Begun after the connection is acquired and therefore destroyed before it, so the transaction
  // ends while the connection is still held. Each early return below leaves without reaching the
  // commit.
  ZORV_ASSIGN_OR_RETURN(auto transaction, platform::sqlite::Transaction::begin(*connection));
  ZORV_ASSIGN_OR_RETURN(auto insert, connection->prepare(kInsert));
  ZORV_TRY(insert.bind_all(chat.id, chat.user_id, chat.parent_message_id, chat.thread_id,
                           chat.message, ids_json(chat.citations), ids_json(chat.rank_citations),
                           chat.title));
  // The returned row is decoded before the commit, so a row that cannot be read back makes the
  // call fail without being committed.
  ZORV_ASSIGN_OR_RETURN(Chat stored, insert.fetch_one(chat_from_row));
  ZORV_TRY(transaction.commit());
  return stored;
}

// The rowid breaks ties between messages with an equal timestamp, which keeps pages stable. Limit
// 20 with offset 40 gives the 41st to 60th thread. SQLite takes a negative limit as no limit and a
// negative offset as zero.
Result<std::vector<ThreadItem>> Chat::get_all_threads(const Pool& pool, std::int32_t limit,
                                                      std::int32_t offset) {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  ZORV_ASSIGN_OR_RETURN(
      auto statement,
      connection->prepare("SELECT id, message FROM chat WHERE parent_message_id "
                          "IS NULL ORDER BY timestamp DESC, rowid DESC LIMIT $1 OFFSET $2"));
  ZORV_TRY(statement.bind_all(limit, offset));
  return statement.fetch_all(thread_from_row);
}

Result<std::vector<Chat>> Chat::get_chat_messages(const Pool& pool, std::string_view thread_id) {
  ZORV_ASSIGN_OR_RETURN(auto connection, pool.acquire());
  ZORV_ASSIGN_OR_RETURN(auto statement,
                        connection->prepare("SELECT * FROM chat WHERE thread_id = $1"));
  ZORV_TRY(statement.bind(1, thread_id));
  return statement.fetch_all(chat_from_row);
}

std::string debug_string(const ThreadItem& item) {
  return debug_text::Record("ThreadItem")
      .field("id", debug_text::quoted(item.id))
      .field("first_message", debug_text::quoted(item.first_message))
      .str();
}

std::string debug_string(const Chat& chat) { return chat_record(chat).str(); }

std::string debug_string_pretty(const Chat& chat) { return chat_record(chat).str(/*pretty=*/true); }

// Formats each item with the single-item overload and leaves brackets and separators to
// debug_text::list, which also decides how an empty span looks.
std::string debug_string(std::span<const ThreadItem> items) {
  std::vector<std::string> parts;
  for (const ThreadItem& item : items) parts.push_back(debug_string(item));
  return debug_text::list(parts);
}

std::string debug_string(std::span<const Chat> chats) {
  std::vector<std::string> parts;
  for (const Chat& chat : chats) parts.push_back(debug_string(chat));
  return debug_text::list(parts);
}

}  // namespace nollo::models::chat
