/*
 * Parses a JSON text into a tree of plain values and then takes typed fields out of it. parse
 * feeds the parser's events to TreeBuilder, record_fields finds the fields of one record in the
 * tree, and the as_ functions check and convert single values. The pointers from record_fields
 * point into the caller's tree, so that tree must stay alive and unchanged while they are used.
 * Refusals come back as a JsonError in the result.
 */
#include "vrell_index/json_reader.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace vrell_index::json {

namespace {

std::unexpected<JsonError> fail(std::string message) {
  return std::unexpected(JsonError{std::move(message)});
}

/// Builds a Value tree from the SAX events. Open containers wait on a stack and join their
/// parent when they close, so no pointer into a growing vector is ever held.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value value;
    value.kind = Value::Kind::Boolean;
    value.boolean = v;
    return put(std::move(value));
  }
  // The parser sends numbers with a minus sign here and other integers to number_unsigned;
  // as_unsigned relies on this split.
  bool number_integer(number_integer_t v) override {
    Value value;
    value.kind = Value::Kind::Integer;
    value.integer = v;
    return put(std::move(value));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value value;
    value.kind = Value::Kind::Unsigned;
    value.unsigned_value = v;
    return put(std::move(value));
  }
  // Integers too large for 64 bits arrive here too, besides numbers with a fraction or exponent,
  // so as_unsigned refuses 18446744073709551616 as a wrong type.
  bool number_float(number_float_t v, const string_t&) override {
    Value value;
    value.kind = Value::Kind::Float;
    value.number = v;
    return put(std::move(value));
  }
  bool string(string_t& v) override {
    Value value;
    value.kind = Value::Kind::String;
    value.text = std::move(v);
    return put(std::move(value));
  }
  bool binary(binary_t&) override { return put(Value{}); }  // not produced by the text parser
  bool start_object(std::size_t) override { return open(Value::Kind::Object); }
  bool key(string_t& k) override {
    // A key always comes directly after its object was opened or after a member was completed, so
    // the innermost entry belongs to that object.
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = strip_prefix(ex.what());
    // Returning false ends the parse, and sax_parse then returns false as well.
    return false;
  }

  // Unset until the outermost value is complete.
  std::optional<Value> root;
  std::string error_;

 private:
  /// "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its bracket.
  static std::string strip_prefix(std::string_view what) {
    const auto end = what.find("] ");
    if (what.starts_with("[json.exception.") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return std::string(what);
  }

  bool open(Value::Kind kind) {
    // Tested before the push: 128 containers may be open at once and the 129th is refused. The
    // limit also bounds the recursion when a finished tree is destroyed.
    if (stack_.size() >= kDepthLimit) {
      error_ = "recursion limit exceeded";
      return false;
    }
    Value value;
    value.kind = kind;
    stack_.push_back(std::move(value));
    // Arrays get an unused entry too, so keys_ and stack_ keep the same size and their last
    // entries belong together.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    // The container must leave both stacks before put runs, so that put sees its parent on top and
    // not the container itself.
    Value done = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return put(std::move(done));
  }
  // Gives a completed value to its owner. In {"a":[1]} the 1 joins the array, the closing array
  // joins the object under "a", and the closing object becomes root.
  bool put(Value value) {
    if (stack_.empty()) {
      root = std::move(value);
    } else if (stack_.back().kind == Value::Kind::Array) {
      stack_.back().items.push_back(std::move(value));
    } else {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(value));
    }
    return true;
  }

  std::vector<Value> stack_;
  std::vector<std::string> keys_;  ///< the pending key of each open object
};

JsonResult<std::vector<const Value*>> fields_of_object(const Value& value,
                                                       std::span<const std::string_view> keys) {
  // Slot i belongs to keys[i], and null means not seen yet. For keys a, b the text
  // {"b":1,"x":2,"a":3} gives pointers to 3 and 1.
  std::vector<const Value*> found(keys.size(), nullptr);
  for (const auto& [key, member] : value.members) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (key != keys[i]) continue;
      if (found[i] != nullptr) return fail(fmt::format("duplicate field `{}`", key));
      found[i] = &member;
    }
  }
  // Runs after all members were scanned, so a duplicate is reported before a missing field; of
  // several missing ones the first in keys is named.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (found[i] == nullptr) return fail(fmt::format("missing field `{}`", keys[i]));
  }
  return found;
}

}  // namespace

std::string Value::unexpected() const {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", boolean);
    case Kind::Integer:
      return fmt::format("integer `{}`", integer);
    case Kind::Unsigned:
      return fmt::format("integer `{}`", unsigned_value);
    case Kind::Float:
      return fmt::format("floating point `{}`", number);
    case Kind::String:
      // Dumping through the library adds the quotes and escapes, so a text with quotes or line
      // breaks stays on one line of the message.
      return fmt::format("string {}", nlohmann::json(text).dump());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

JsonResult<Value> parse(std::string_view text) {
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder);
  // Both tests matter: for "1 x" the root is already set when the trailing text makes the parse
  // fail.
  if (!ok || !builder.root)
    return fail(builder.error_.empty() ? "not a JSON text" : builder.error_);
  return std::move(*builder.root);
}

JsonResult<std::vector<const Value*>> record_fields(const Value& value,
                                                    std::string_view struct_name,
                                                    std::span<const std::string_view> keys) {
  if (value.kind == Value::Kind::Object) return fields_of_object(value, keys);
  if (value.kind != Value::Kind::Array) {
    return fail(
        fmt::format("invalid type: {}, expected struct {}", value.unexpected(), struct_name));
  }
  // An array has no names to match, so item i is taken as keys[i] and the count must be exact.
  if (value.items.size() != keys.size()) {
    return fail(fmt::format("invalid length {}, expected struct {} with {} elements",
                            value.items.size(), struct_name, keys.size()));
  }
  std::vector<const Value*> found;
  found.reserve(keys.size());
  // Bound by reference, because the address of a loop copy would dangle.
  for (const Value& item : value.items) found.push_back(&item);
  return found;
}

JsonResult<std::string> as_string(const Value& value) {
  if (value.kind != Value::Kind::String) {
    return fail(fmt::format("invalid type: {}, expected a string", value.unexpected()));
  }
  return value.text;
}

JsonResult<std::uint64_t> as_unsigned(const Value& value, std::uint64_t max,
                                      std::string_view expected) {
  // Tested before the general type check so that a negative number is reported as a bad value, not
  // a bad type. With max 255, 255 passes, 256 and -1 are invalid values, and 1.5 is an invalid
  // type.
  if (value.kind == Value::Kind::Integer) {
    return fail(fmt::format("invalid value: integer `{}`, expected {}", value.integer, expected));
  }
  if (value.kind != Value::Kind::Unsigned) {
    return fail(fmt::format("invalid type: {}, expected {}", value.unexpected(), expected));
  }
  if (value.unsigned_value > max) {
    return fail(
        fmt::format("invalid value: integer `{}`, expected {}", value.unsigned_value, expected));
  }
  return value.unsigned_value;
}

JsonResult<std::vector<std::uint64_t>> as_unsigned_list(const Value& value, std::uint64_t max,
                                                        std::string_view expected) {
  if (value.kind != Value::Kind::Array) {
    return fail(fmt::format("invalid type: {}, expected a sequence", value.unexpected()));
  }
  std::vector<std::uint64_t> out;
  out.reserve(value.items.size());
  for (const Value& item : value.items) {
    auto number = as_unsigned(item, max, expected);
    // The first bad item ends the read and its error is passed on unchanged; an empty array gives
    // an empty list.
    if (!number) return std::unexpected(std::move(number).error());
    out.push_back(*number);
  }
  return out;
}

}  // namespace vrell_index::json
