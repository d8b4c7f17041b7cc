// Reading a Chat from the page's JSON message object (object or nine-element array form).

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "nollo/models/chat.hpp"

namespace nollo::models::chat {
namespace {

// The position in this table is the field's number everywhere below: the slot in the array form,
// the index into kRequired and the literal indexes in read_fields. Adding or moving a field means
// changing all of them together.
constexpr std::array<std::string_view, 9> kFields = {
    "id",        "user_id",        "parent_message_id", "thread_id", "message",
    "citations", "rank_citations", "timestamp",         "title"};
// Required means that the key must be present. An empty citations list satisfies it, and a null
// passes this test but fails later when the field is read by its type.
constexpr std::array<bool, 9> kRequired = {true, true, false, true, true, true, true, false, false};

// How a value shows up in error texts.
template <typename J>
std::string describe(const J& value) {
  // Works for json and ordered_json alike, since both report their kind through the same value_t
  // enumeration.
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    // The text itself is never written out: it may be megabytes long.
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// For example, the number 5 under "id" gives: invalid type: integer `5`, expected a string for
// field `id`.
Error invalid_type(const auto& value, std::string_view expected, std::string_view field) {
  return Error(fmt::format("invalid type: {}, expected {} for field `{}`", describe(value),
                           expected, field));
}

template <typename J>
Result<std::string> read_string(const J& value, std::string_view field) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", field));
  return value.template get<std::string>();
}

// Takes a pointer because there are two ways to be absent: a null pointer for a missing key and a
// JSON null for a key without a value. Anything else must be a string.
template <typename J>
Result<std::optional<std::string>> read_optional_string(const J* value, std::string_view field) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto text = read_string(*value, field);
  if (!text) return std::unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

// Accepts the list only as a whole: the first item that is not an integer or does not fit in 32
// bits ends the read with an error naming the field.
template <typename J>
Result<std::vector<std::int32_t>> read_ids(const J& value, std::string_view field) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence", field));
  std::vector<std::int32_t> ids;
  ids.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_number_integer()) {
      return std::unexpected(invalid_type(item, "a 32-bit integer", field));
    }
    // The unsigned case must be tested as unsigned. 18446744073709551615 converted to a signed
    // 64-bit integer would become -1 and pass the signed range check.
    bool fits = item.is_number_unsigned()
                    ? item.template get<std::uint64_t>() <=
                          static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                    : item.template get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                          item.template get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) {
      return std::unexpected(Error(fmt::format(
          "invalid value: {}, expected a 32-bit integer for field `{}`", describe(item), field)));
    }
    // The value is known to fit by now, so going through a signed 64-bit integer is exact for both
    // ways the parser stores integers.
    ids.push_back(static_cast<std::int32_t>(item.template get<std::int64_t>()));
  }
  return ids;
}

template <typename J>
Result<std::optional<datetime::DateTime>> read_timestamp(const J* value) {
  if (value == nullptr || value->is_null()) return std::optional<datetime::DateTime>();
  if (!value->is_string()) {
    return std::unexpected(invalid_type(*value, "a date-time string", "timestamp"));
  }
  // The parser returns an empty optional for text in another form. That becomes an error here, so
  // an absent timestamp in the result means that the key was missing or null.
  auto parsed = datetime::parse_json_text(value->template get<std::string>());
  if (!parsed) {
    return std::unexpected(Error(fmt::format(
        "invalid value: {}, expected a date-time YYYY-MM-DDTHH:MM:SS[.fraction] without zone "
        "for field `timestamp`",
        describe(*value))));
  }
  return parsed;
}

// Reads the nine values (null pointers for missing optional keys) in field order.
template <typename J>
Result<Chat> read_fields(const std::array<const J*, 9>& values) {
  // Runs over all fields before any value is read, for two reasons. The reads below dereference
  // the required pointers without a test, and a missing key is reported ahead of a wrong type:
  // with a numeric id and no message, the error is the missing field `message`.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kRequired[i] && values[i] == nullptr) {
      return std::unexpected(Error(fmt::format("missing field `{}`", kFields[i])));
    }
  }
  Chat chat;
  // Moves a successful result into its field, or passes on the error and leaves the field as it
  // was.
  auto assign = [](auto& target, auto result) -> Result<void> {
    if (!result) return std::unexpected(std::move(result).error());
    target = std::move(*result);
    return {};
  };
  // Starts as success, and each step runs only while it still is, so the error reported is the
  // first in field order and later fields are not read.
  Result<void> done;
  if (done) done = assign(chat.id, read_string(*values[0], kFields[0]));
  if (done) done = assign(chat.user_id, read_string(*values[1], kFields[1]));
  if (done) done = assign(chat.parent_message_id, read_optional_string(values[2], kFields[2]));
  if (done) done = assign(chat.thread_id, read_string(*values[3], kFields[3]));
  if (done) done = assign(chat.message, read_string(*values[4], kFields[4]));
  if (done) done = assign(chat.citations, read_ids(*values[5], kFields[5]));
  if (done) done = assign(chat.rank_citations, read_ids(*values[6], kFields[6]));
  if (done) done = assign(chat.timestamp, read_timestamp(values[7]));
  if (done) done = assign(chat.title, read_optional_string(values[8], kFields[8]));
  if (!done) return std::unexpected(std::move(done).error());
  return chat;
}

template <typename J>
Result<Chat> read_chat(const J& value) {
  // All pointers start as null, which stands for a missing key. They point into `value`, which
  // must outlive the call to read_fields; the Chat that comes back holds its own copies.
  std::array<const J*, 9> values{};
  if (value.is_object()) {
    // Looks up the nine known names and nothing else, which is how other keys come to be ignored.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto found = value.find(std::string(kFields[i]));
      if (found != value.end()) values[i] = &*found;
    }
    return read_fields(values);
  }
  if (value.is_array()) {
    // Longer arrays are refused as well as shorter ones. With exactly nine elements every pointer
    // is set, so an absent optional has to be written as null in this form.
    if (value.size() != kFields.size()) {
      return std::unexpected(Error(fmt::format(
          "invalid length {}, expected struct Chat with 9 elements", value.size())));
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) values[i] = &value[i];
    return read_fields(values);
  }
  return std::unexpected(
      Error(fmt::format("invalid type: {}, expected struct Chat", describe(value))));
}

// JSON parsers keep the last of repeated keys, so repeats of a message's own fields are caught
// while parsing: the message object is the top-level value (member empty) or the value of
// `member` in the top-level object. Keys of nested objects (in ignored values) do not matter.
struct Watched {
  nlohmann::json value;
  std::optional<std::string> repeated;  // the first repeated field of the message object
};

// Keeps a stack with one frame per open object or array. Take {"message":{"id":"a","id":"b"}} with
// member "message": the outer object gets a plain frame and records the key, the inner object then
// opens at depth one under that key and is marked as the message, and its second "id" fails to
// enter the key set and is stored as repeated.
Result<Watched> parse_watching(std::string_view text, std::optional<std::string_view> member) {
  struct Frame {
    bool is_object;
    bool is_message;
    std::string last_key;
    std::set<std::string> keys;
  };
  std::vector<Frame> stack;
  Watched watched;
  auto watch = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start) {
      // Has to be worked out before the push, because it looks at the enclosing frame. An array
      // never counts as the message here, so repeats are not looked for in the array form.
      bool is_message =
          event == Event::object_start &&
          (member ? stack.size() == 1 && stack[0].is_object && stack[0].last_key == *member
                  : stack.empty());
      stack.push_back(Frame{event == Event::object_start, is_message, {}, {}});
    } else if (event == Event::object_end || event == Event::array_end) {
      if (!stack.empty()) stack.pop_back();
    } else if (event == Event::key && !stack.empty()) {
      Frame& frame = stack.back();
      // Recorded for every object, not only the message, since the outer object's latest key tells
      // whether the next value is the wanted member.
      frame.last_key = parsed.get<std::string>();
      bool known = std::ranges::find(kFields, frame.last_key) != kFields.end();
      // The key enters the set only when the first two conditions hold. The last condition keeps
      // the first repeat: for id, title, title, id the result is title.
      if (frame.is_message && known && !frame.keys.insert(frame.last_key).second &&
          !watched.repeated) {
        watched.repeated = frame.last_key;
      }
    }
    // Returning false would make the parser drop the element just read; the callback only watches,
    // so it keeps everything.
    return true;
  };
  try {
    // Parses with exceptions on, unlike the stored columns, so that the parser's own message can
    // go into the returned error.
    watched.value = nlohmann::json::parse(text, watch);
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(Error(fmt::format("invalid JSON: {}", error.what())));
  }
  return watched;
}

}  // namespace

Result<Chat> chat_from_json(const nlohmann::json& value) { return read_chat(value); }

Result<Chat> chat_from_json(const nlohmann::ordered_json& value) { return read_chat(value); }

Result<Chat> chat_from_json_text(std::string_view text) {
  auto parsed = parse_watching(text, std::nullopt);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  // Checked before the fields are read, so a repeated field is reported even when another one is
  // missing or mistyped.
  if (parsed->repeated) {
    return std::unexpected(Error(fmt::format("duplicate field `{}`", *parsed->repeated)));
  }
  return read_chat(parsed->value);
}

// Hands back only the repeated name and drops the parsed value, so reading the message itself is a
// separate step, such as chat_from_json on the caller's parsed arguments.
std::optional<std::string> repeated_chat_field(std::string_view arguments_text,
                                               std::string_view key) {
  auto parsed = parse_watching(arguments_text, key);
  if (!parsed) return std::nullopt;
  return parsed->repeated;
}

}  // namespace nollo::models::chat
