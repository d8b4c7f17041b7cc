/*
 * Reads a call's arguments by key and reports each failure as one line of text. The key readers
 * share one order: find the key if the arguments are an object, deal with an absent key, check the
 * value and copy it out. Their error details are wrapped by invalid_args, which adds the key and
 * the command. The window reader stands apart, since it takes its value from the call itself and
 * has its own wording.
 */
#include "nollo/commands/args.hpp"

#include <fmt/format.h>

namespace nollo::commands::args {
namespace {

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

}  // namespace

// A missing key names the command twice, once in this wrapper and once in the detail from
// missing_key.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected) {
  // Names the type; only booleans and numbers, whose text is short, are shown. Nothing else of
  // the value is written out: it may be huge, or nested deep enough to exhaust the stack.
  std::string found;
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      found = "null";
      break;
    case nlohmann::ordered_json::value_t::boolean:
      found = fmt::format("boolean `{}`", value.get<bool>());
      break;
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      // The number kinds share this branch: 5 is shown as an integer and 2.5 as floating point,
      // each followed by its own text.
      found = fmt::format("{} `{}`", value.is_number_float() ? "floating point" : "integer",
                          value.dump());
      break;
    case nlohmann::ordered_json::value_t::string:
      found = "string";
      break;
    case nlohmann::ordered_json::value_t::array:
      found = "sequence";
      break;
    case nlohmann::ordered_json::value_t::object:
      found = "map";
      break;
    // Kinds without a case of their own, such as the library's binary values, end up here.
    default:
      found = "value";
      break;
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

Read<std::string> text(const Call& call, std::string_view key) {
  const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  // Arguments that are not an object, such as an array or null, are reported as a missing key and
  // not as a wrong type.
  if (!call.args.is_object() || it == call.args.end()) {
    return std::unexpected(invalid_args(key, call.command, missing_key(call.command, key)));
  }
  // A null counts as present but is no string, so it is refused here, while optional_text reads it
  // as absent.
  if (!it->is_string()) {
    return std::unexpected(invalid_args(key, call.command, invalid_type(*it, "a string")));
  }
  return it->get<std::string>();
}

Read<std::optional<std::string>> optional_text(const Call& call, std::string_view key) {
  const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  // The null test comes last because the iterator may be dereferenced only once it is known not to
  // be the end.
  if (!call.args.is_object() || it == call.args.end() || it->is_null()) {
    return std::optional<std::string>();
  }
  if (!it->is_string()) {
    return std::unexpected(invalid_args(key, call.command, invalid_type(*it, "a string")));
  }
  return std::optional<std::string>(it->get<std::string>());
}

Read<models::chat::Chat> message(const Call& call, std::string_view key) {
  const auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (!call.args.is_object() || it == call.args.end()) {
    return std::unexpected(invalid_args(key, call.command, missing_key(call.command, key)));
  }
  // A parsed object keeps only the last of repeated keys; a text still shows them. (The
  // shell's bridge refuses repeated keys before a call gets here.)
  if (!call.args_text.empty()) {
    // An empty args_text skips this check, and the value in the parsed object is then taken as it
    // is.
    if (auto repeated = models::chat::repeated_chat_field(call.args_text, key)) {
      return std::unexpected(
          invalid_args(key, call.command, fmt::format("duplicate field `{}`", *repeated)));
    }
  }
  auto chat = models::chat::chat_from_json(*it);
  if (!chat) return std::unexpected(invalid_args(key, call.command, chat.error().message()));
  return std::move(*chat);
}

Read<std::shared_ptr<platform::shell::Window>> calling_window(const Call& call) {
  if (!call.window) {
    return std::unexpected(fmt::format("command {} needs the calling window", call.command));
  }
  // The caller gets shared ownership, so the window object stays alive for as long as the caller
  // holds the pointer, even in a task that outlives the call.
  return call.window;
}

}  // namespace nollo::commands::args
