#include "platform/shell/untrusted_json.hpp"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/text/quote.hpp"

namespace platform::shell {
namespace {

using json = nlohmann::ordered_json;
using Kind = UntrustedJsonError::Kind;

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

struct Problem {
  Kind kind;
  std::string text;
};

// Builds the value from the parser's events. The library's own builder inserts each key of an
// ordered object through a search of the keys before it, which makes an object of many keys
// quadratic; here each object keeps a set of its keys, which both refuses a repeat (parsers
// keep only the last of repeated keys, so this is the one place where it can still be seen)
// and lets a key be appended without that search. After the first problem nothing more is
// built, while the parser still reads on, so malformed text is reported as such first.
class ValueBuilder {
 public:
  explicit ValueBuilder(std::size_t max_keys) : max_keys_(max_keys) {}

  bool null() { return place(json(nullptr)); }
  bool boolean(bool value) { return place(json(value)); }
  bool number_integer(json::number_integer_t value) { return place(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
    return place(json(value));
  }
  bool string(json::string_t& value) { return place(json(std::move(value))); }
  bool binary(json::binary_t& value) { return place(json(std::move(value))); }

  bool start_object(std::size_t /*size*/) { return open(json::object(), /*is_object=*/true); }
  bool start_array(std::size_t /*size*/) { return open(json::array(), /*is_object=*/false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name);

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  const std::optional<Problem>& problem() const { return problem_; }
  json take() && { return std::move(root_); }

 private:
  struct Open {
    json* value;
    std::optional<std::unordered_set<std::string>> keys;  // for an object only
  };

  json* put(json value);
  bool place(json value) {
    if (!problem_) put(std::move(value));
    return true;
  }
  bool open(json value, bool is_object) {
    if (problem_) return true;
    json* opened = put(std::move(value));
    open_.push_back({opened, is_object
                                 ? std::optional<std::unordered_set<std::string>>(std::in_place)
                                 : std::nullopt});
    return true;
  }
  bool close() {
    if (!problem_ && !open_.empty()) open_.pop_back();
    return true;
  }

  std::size_t max_keys_;
  std::size_t keys_ = 0;
  json root_;
  std::vector<Open> open_;
  // The member the key just read names; the next value goes there.
  json* member_ = nullptr;
  std::optional<Problem> problem_;
};

// Where the next value goes: the top, the end of the open array, or the member just named.
// Pointers into an open container stay valid: its parent grows only after it is closed.
json* ValueBuilder::put(json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  json& container = *open_.back().value;
  if (container.is_array()) {
    auto& items = container.get_ref<json::array_t&>();
    items.push_back(std::move(value));
    return &items.back();
  }
  *member_ = std::move(value);
  return member_;
}

bool ValueBuilder::key(json::string_t& name) {
  if (problem_) return true;
  if (++keys_ > max_keys_) {
    problem_ = Problem{Kind::kTooManyKeys, fmt::format("more than {} keys", max_keys_)};
    return true;
  }
  Open& object = open_.back();
  if (!object.keys->insert(name).second) {
    problem_ = Problem{Kind::kRepeatedKey, fmt::format("the key {} is repeated", quoted_key(name))};
    return true;
  }
  // The set above has ruled out a repeat, so the key is appended to the members as they are.
  auto& members = static_cast<json::object_t::Container&>(object.value->get_ref<json::object_t&>());
  members.emplace_back(std::move(name), nullptr);
  member_ = &members.back().second;
  return true;
}

UntrustedJsonError failure(UntrustedJsonError::Kind kind, std::string_view subject,
                           std::string_view problem) {
  return UntrustedJsonError{kind, fmt::format("{}: {}", subject, problem)};
}

}  // namespace

std::expected<json, UntrustedJsonError> parse_untrusted_json(std::string_view text,
                                                             const JsonLimits& limits,
                                                             std::string_view subject) {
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
  ValueBuilder builder(limits.max_keys);
  if (!json::sax_parse(text, &builder)) {
    return std::unexpected(failure(Kind::kMalformed, subject, "not valid JSON"));
  }
  if (const auto& problem = builder.problem()) {
    return std::unexpected(failure(problem->kind, subject, problem->text));
  }
  return std::move(builder).take();
}

}  // namespace platform::shell
