#pragma once
// The page side of the shell and the messages it exchanges with the process.
//
// The shell injects a script into its own pages that defines a frozen global object (its name
// is configurable) with:
//   invoke(command, args) -> Promise: resolves with the command's JSON result, rejects with the
//                            error string;
//   listen(event, callback) -> function that removes the listener; callback({event, payload});
//   open_dialog({directory, multiple, title}) -> Promise of a path, a list of paths, or null.
// The script posts each call as JSON text to a script-message handler and receives one reply
// envelope per call.
//
// Thread-safety: pure functions.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::shell {

/// One call from the page.
struct BridgeMessage {
  enum class Kind { kInvoke, kDialog };
  Kind kind = Kind::kInvoke;
  std::string command;  // empty for kDialog
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  /// The arguments' JSON text as the page sent it (repeated keys are still visible there).
  std::string args_text = "{}";
};

/// Reads the JSON text the page script posts. Errors: the text is not such a message.
[[nodiscard]] std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

/// The reply envelope for a success value.
std::string success_envelope(const nlohmann::ordered_json& value);

/// The reply envelope for a failure; the page's promise rejects with `message`.
std::string failure_envelope(std::string_view message);

/// The script that delivers `event` with `payload` to the page's listeners.
std::string event_script(std::string_view global_name, std::string_view event,
                         const nlohmann::ordered_json& payload);

/// The script injected into the shell's pages, defining window[global_name] over the
/// script-message handler `handler_name`.
std::string bridge_script(std::string_view global_name, std::string_view handler_name);

/// JSON text of `value`; text that is not valid UTF-8 is repaired rather than refused.
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace platform::shell
