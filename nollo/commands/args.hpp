#pragma once
// Reading a call's arguments by key. Every reader fails with the argument error the page sees:
//   invalid args `<key>` for command `<command>`: <detail>
// where the detail is "command <command> missing required key <key>" for a missing key, or
// what the JSON reader found wrong ("invalid type: integer `5`, expected a string"; strings,
// sequences and maps are named by their type only, never written out).
//
// Thread-safety: pure functions.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nollo/commands/command_table.hpp"
#include "nollo/models/chat.hpp"

namespace nollo::commands::args {

template <typename T>
using Read = std::expected<T, std::string>;

/// The argument error text.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

/// A string under `key`. Missing, null or another type: an argument error.
[[nodiscard]] Read<std::string> text(const Call& call, std::string_view key);

/// A string under `key`, or empty when the key is missing or null.
[[nodiscard]] Read<std::optional<std::string>> optional_text(const Call& call,
                                                             std::string_view key);

/// A message object under `key`, read as a chat message (required and optional fields as the
/// chat record says). Missing, a repeated field, a missing required field or a value of the
/// wrong kind: an argument error with the chat reader's detail.
[[nodiscard]] Read<models::chat::Chat> message(const Call& call, std::string_view key);

/// The calling window (never read from the arguments). Fails only for a call without a window.
[[nodiscard]] Read<std::shared_ptr<platform::shell::Window>> calling_window(const Call& call);

/// The JSON reader's description of a value of the wrong kind, such as
/// "invalid type: integer `5`, expected a string" or "invalid type: string, expected a
/// sequence": the type, and the value itself only for booleans and numbers.
std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

}  // namespace nollo::commands::args
