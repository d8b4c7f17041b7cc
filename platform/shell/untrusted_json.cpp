#include "platform/shell/untrusted_json.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/text/quote.hpp"

namespace platform::shell {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kQuotedKeyBytes = 64;

// The deepest nesting of arrays and objects in `text`, outside strings. Stops counting once
// past `limit`. Malformed text gets some answer; the parser refuses it afterwards.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string quoted_key(std::string_view key) {
  const bool cut = key.size() > kQuotedKeyBytes;
  std::string out = platform::text::debug_quoted(key.substr(0, kQuotedKeyBytes),
                                                 platform::text::InvalidUtf8::kHexEscaped);
  return cut ? out + "…" : out;
}

// Watches the parser's events for a key repeated within one object. Parsers keep only the last
// of repeated keys, so this is the one place where a repeat can still be seen.
class RepeatWatch {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_.emplace_back(std::in_place);
        break;
      case Event::array_start:
        open_.emplace_back(std::nullopt);
        break;
      case Event::object_end:
      case Event::array_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case Event::key:
        if (!open_.empty() && open_.back() && !repeated_) {
          std::string key = parsed.get<std::string>();
          if (!open_.back()->insert(key).second) repeated_ = std::move(key);
        }
        break;
      case Event::value:
        break;
    }
    return true;
  }

  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  // One entry per open container: the keys seen so far for an object, nothing for an array.
  std::vector<std::optional<std::unordered_set<std::string>>> open_;
  std::optional<std::string> repeated_;
};

UntrustedJsonError failure(UntrustedJsonError::Kind kind, std::string_view subject,
                           std::string_view problem) {
  return UntrustedJsonError{kind, fmt::format("{}: {}", subject, problem)};
}

}  // namespace

std::expected<json, UntrustedJsonError> parse_untrusted_json(std::string_view text,
                                                             const JsonLimits& limits,
                                                             std::string_view subject) {
  using Kind = UntrustedJsonError::Kind;
  if (text.size() > limits.max_bytes) {
    return std::unexpected(
        failure(Kind::kTooLarge, subject,
                fmt::format("too large ({} bytes, at most {})", text.size(), limits.max_bytes)));
  }
  if (nesting_depth(text, limits.max_depth) > limits.max_depth) {
    return std::unexpected(failure(Kind::kTooDeep, subject,
                                   fmt::format("nested deeper than {} level{}", limits.max_depth,
                                               limits.max_depth == 1 ? "" : "s")));
  }
  RepeatWatch watch;
  json value = json::parse(
      text,
      [&watch](int depth, json::parse_event_t event, json& parsed) {
        return watch(depth, event, parsed);
      },
      /*allow_exceptions=*/false);
  if (value.is_discarded())
    return std::unexpected(failure(Kind::kMalformed, subject, "not valid JSON"));
  if (watch.repeated()) {
    return std::unexpected(
        failure(Kind::kRepeatedKey, subject,
                fmt::format("the key {} is repeated", quoted_key(*watch.repeated()))));
  }
  return value;
}

}  // namespace platform::shell
