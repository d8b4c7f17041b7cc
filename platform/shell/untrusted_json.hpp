#pragma once
// Reading JSON text that comes from outside the process (a page's bridge messages) so that no
// text can exhaust the stack or the memory of the reader, or of whatever later walks the
// value, and so that no error echoes the text back.
//
// Thread-safety: pure function.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::shell {

struct JsonLimits {
  /// Longest text accepted, in bytes.
  std::size_t max_bytes = std::size_t{4} << 20;
  /// Deepest nesting of arrays and objects accepted; the top-level container is level 1.
  int max_depth = 64;
  /// Most keys accepted, counted over every object of the value together.
  std::size_t max_keys = 10000;
};

struct UntrustedJsonError {
  enum class Kind { kTooLarge, kTooDeep, kRepeatedKey, kTooManyKeys, kMalformed };
  Kind kind;
  /// "<subject>: <problem>", e.g. "arguments from the page: nested deeper than 64 levels".
  /// Quotes nothing of the text except, for a repeated key, its first 64 bytes.
  std::string message;
};

/// Parses `text` as one JSON value. Errors, checked in this order:
/// - kTooLarge: more than `limits.max_bytes` bytes ("too large (N bytes, at most M)");
/// - kTooDeep: nested deeper than `limits.max_depth`, found by a scan before parsing, so
///   nothing recurses over a hostile text ("nested deeper than M levels");
/// - kMalformed: not exactly one well-formed JSON value, including invalid UTF-8 and unpaired
///   surrogate escapes ("not valid JSON");
/// - kRepeatedKey: a key repeated within one object, at any depth ("the key "k" is repeated");
/// - kTooManyKeys: more than `limits.max_keys` keys in all ("more than M keys").
/// Of the last two, the one met first in the text is reported. Parsing takes time linear in
/// the text's length, however many keys an object holds.
/// `subject` names the text in the message ("arguments from the page").
[[nodiscard]] std::expected<nlohmann::ordered_json, UntrustedJsonError> parse_untrusted_json(
    std::string_view text, const JsonLimits& limits, std::string_view subject);

}  // namespace platform::shell
