#pragma once
// The messages the page's bridge exchanges with the process (the scripts that carry them are
// in bridge_script.hpp).
//
// Every message is outside input. It must carry the window's bridge key, a secret that only
// the bridge script of the application's own top-level page knows; its arguments are JSON text
// of at most kMaxMessageBytes bytes, an object nested at most kMaxArgumentDepth deep, holding at
// most kMaxArgumentKeys keys in all, with no key repeated in any object. Error texts name what is
// wrong and never echo the input.
//
// Thread-safety: pure functions, except that new_bridge_key() reads the system's randomness.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::shell {

inline constexpr std::size_t kMaxMessageBytes = std::size_t{4} << 20;
inline constexpr int kMaxArgumentDepth = 64;
/// Far above what any command takes (a message object has nine fields), far below what the
/// message limit could hold (a few hundred thousand short keys).
inline constexpr std::size_t kMaxArgumentKeys = 10000;
inline constexpr std::size_t kMaxCommandNameBytes = 128;

/// The reply to a message that does not come from the application's own page.
inline constexpr std::string_view kForeignSender =
    "commands are only available to the application's own page";

/// One call from the page.
struct BridgeMessage {
  enum class Kind { kInvoke, kDialog };
  Kind kind = Kind::kInvoke;
  std::string command;  // empty for kDialog
  /// The arguments: an object, parsed under the limits above, with no repeated keys.
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
};

struct BridgeError {
  /// The message lacks the bridge key or carries another: it is refused (and logged by the
  /// caller) and answered with kForeignSender.
  bool foreign = false;
  std::string message;
};

/// Reads the text the bridge script posts:
///   {"key": text, "kind": "invoke" | "dialog", "command": text, "args_text": JSON text}
/// ("command" for "invoke" only; no "args_text" means no arguments). The key is checked before
/// the arguments are read. Errors: the text is not such a message, its key is not `key`
/// (foreign), or its arguments break the limits.
[[nodiscard]] std::expected<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                                             std::string_view key);

/// A fresh bridge key: 64 hexadecimal digits from the system's cryptographic randomness.
std::string new_bridge_key();

/// Marks the text the process answers a call with. The answer travels as the text of the
/// message's rejection: a resolved answer would have to be a script value made in the web
/// view's own script context of the moment, which the shell can neither name nor safely keep
/// for a call that runs for minutes. The keeper script takes a rejection with this mark as the
/// reply envelope that follows it.
inline constexpr std::string_view kReplyTag = "__shell_bridge_reply__:";

/// The reply envelope for a success value.
std::string success_envelope(const nlohmann::ordered_json& value);

/// The reply envelope for a failure; the page's promise rejects with `message`.
std::string failure_envelope(std::string_view message);

/// JSON text of `value`; text that is not valid UTF-8 is repaired rather than refused.
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace platform::shell
