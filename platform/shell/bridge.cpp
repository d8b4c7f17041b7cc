/*
 * Reads what the page posts and builds the texts that answer it. parse_bridge_message works in
 * stages, and a failure in one ends the call: the envelope is parsed under its own limits, its key
 * is compared, its kind and command are checked, and then the argument text is parsed as a second
 * JSON document. Answers are wrapped by success_envelope or failure_envelope, which share the
 * UTF-8 repair of to_json_text. No state is kept between calls.
 */
#include "platform/shell/bridge.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/shell/untrusted_json.hpp"

namespace platform::shell {
namespace {

using json = nlohmann::ordered_json;

// Leaves room beyond the four members in use; parse_bridge_message ignores members it does not
// look up.
constexpr std::size_t kEnvelopeKeys = 16;

BridgeError malformed(std::string message) { return BridgeError{false, std::move(message)}; }

// Compares without an early exit, so the time taken tells nothing about the key.
bool same_key(std::string_view given, std::string_view key) {
  // A wrong length does return at once, but the length of a key is no secret.
  if (given.size() != key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Differing bits accumulate, so a mismatch at any position leaves the result nonzero: '3' ^
    // '1' gives 2, and later equal characters cannot clear it.
    difference |= static_cast<unsigned char>(given[i] ^ key[i]);
  }
  return difference == 0;
}

// A key that is missing, not a string or wrong gives the same foreign error, while text that does
// not parse or is no object is reported as malformed.
std::expected<json, BridgeError> read_envelope(std::string_view text, std::string_view key) {
  // The envelope is one flat object of four members; its arguments travel as text inside it,
  // where escaping can double their length.
  auto envelope = parse_untrusted_json(
      text, {.max_bytes = 2 * kMaxMessageBytes + 1024, .max_depth = 1, .max_keys = kEnvelopeKeys},
      "message from the page");
  if (!envelope) return std::unexpected(malformed(std::move(envelope.error().message)));
  if (!envelope->is_object()) {
    return std::unexpected(malformed("message from the page: not a JSON object"));
  }
  const auto given = envelope->find("key");
  if (given == envelope->end() || !given->is_string() ||
      !same_key(given->get_ref<const std::string&>(), key)) {
    return std::unexpected(BridgeError{true, std::string(kForeignSender)});
  }
  return std::move(*envelope);
}

// An absent args_text counts as no arguments, but one that is present must be a string holding an
// object: "[1]" or "null" is refused.
std::expected<json, BridgeError> read_arguments(const json& envelope) {
  const auto text = envelope.find("args_text");
  if (text == envelope.end()) return json::object();
  if (!text->is_string()) {
    return std::unexpected(malformed("arguments from the page: not JSON text"));
  }
  auto args = parse_untrusted_json(
      text->get_ref<const std::string&>(),
      {.max_bytes = kMaxMessageBytes, .max_depth = kMaxArgumentDepth, .max_keys = kMaxArgumentKeys},
      "arguments from the page");
  if (!args) return std::unexpected(malformed(std::move(args.error().message)));
  if (!args->is_object()) {
    return std::unexpected(malformed("arguments from the page: not a JSON object"));
  }
  return std::move(*args);
}

}  // namespace

// With the replace handler, dump writes U+FFFD for invalid UTF-8; the default handler would throw
// instead.
std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::expected<BridgeMessage, BridgeError> parse_bridge_message(std::string_view text,
                                                               std::string_view key) {
  auto envelope = read_envelope(text, key);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  BridgeMessage message;
  const auto kind = envelope->find("kind");
  if (kind == envelope->end() || !kind->is_string()) {
    return std::unexpected(malformed("message from the page has no kind"));
  }
  if (*kind == "invoke") {
    const auto command = envelope->find("command");
    if (command == envelope->end() || !command->is_string()) {
      return std::unexpected(malformed("message from the page names no command"));
    }
    // Measured through a reference, before the name is copied into the message.
    if (command->get_ref<const std::string&>().size() > kMaxCommandNameBytes) {
      return std::unexpected(malformed("message from the page names a command longer than " +
                                       std::to_string(kMaxCommandNameBytes) + " bytes"));
    }
    message.command = command->get<std::string>();
  } else if (*kind == "dialog") {
    message.kind = BridgeMessage::Kind::kDialog;
  } else {
    return std::unexpected(malformed("message from the page is of an unknown kind"));
  }
  // Comes last, so a message with a bad key, kind or command never costs a second parse of up to 4
  // MiB.
  auto args = read_arguments(*envelope);
  if (!args) return std::unexpected(std::move(args.error()));
  message.args = std::move(*args);
  return message;
}

std::string new_bridge_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may be interrupted or deliver fewer bytes than asked, so each round continues at
    // the first unfilled byte.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Without randomness there is no key a page could not guess: no bridge at all.
      std::fputs("platform::shell: the system's randomness cannot be read\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High half first: byte 0x3f becomes "3f", and 32 bytes become 64 digits.
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0xF];
  }
  return key;
}

// The page script resolves its promise only when ok is true; a null value gives
// {"ok":true,"value":null}.
std::string success_envelope(const json& value) {
  return to_json_text(json{{"ok", true}, {"value", value}});
}

std::string failure_envelope(std::string_view message) {
  return to_json_text(json{{"ok", false}, {"error", std::string(message)}});
}

}  // namespace platform::shell
