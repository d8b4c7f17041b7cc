#pragma once
// `vrell_index::json`: the one strict reader of the small JSON records that index files keep in
// their schema metadata (vrell_index/file_metadata.hpp). A record is read from an object (keys in
// any order, each of its own keys exactly once, other keys skipped) or from the positional array
// of its fields in declared order.
//
// The text is tokenised by nlohmann's SAX parser into a Value tree that keeps every object member
// in text order, repeated keys included; nlohmann's own object type would keep only one of them
// silently. Nesting deeper than kDepthLimit is refused while parsing, so hostile texts cannot
// exhaust the stack.
//
// Error texts, which callers embed in their own errors:
//   the parser's text for what is not JSON (for instance "syntax error while parsing value -
//   invalid literal; last read: 'x'"), "recursion limit exceeded",
//   "invalid type: integer `5`, expected struct IndexMetadata",
//   "invalid length 1, expected struct IndexMetadata with 2 elements",
//   "missing field `distance_type`", "duplicate field `type`",
//   "invalid type: integer `5`, expected a string", "invalid value: integer `-1`, expected u32".
//
// Thread-safety: pure functions over plain values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrell_index::json {

/// Why a text was refused. Converted by callers (vrell_core::Error::arrow_from, or an Index error
/// that quotes it).
struct JsonError {
  std::string message;
  const std::string& to_string() const { return message; }
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

/// Objects and arrays nested deeper than this are refused.
inline constexpr std::size_t kDepthLimit = 128;

/// A parsed JSON value; only the members of its kind are meaningful.
struct Value {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;  ///< a negative integer
  std::uint64_t unsigned_value = 0;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;  ///< in text order, repeats kept

  /// What the value is, as refusals name it: "null", "boolean `true`", "integer `-3`",
  /// "floating point `1.5`", "string \"a\"", "sequence", "map".
  std::string unexpected() const;
};

/// The whole text as one value. Errors: the parser's text; "recursion limit exceeded".
[[nodiscard]] JsonResult<Value> parse(std::string_view text);

/// The values of a record's fields, in the order of `keys`, from an object (every key required
/// and allowed once; other keys skipped) or from an array of exactly keys.size() items. Errors:
/// "invalid type: <what>, expected struct <name>", "invalid length <n>, expected struct <name>
/// with <k> elements", "missing field `<key>`", "duplicate field `<key>`".
[[nodiscard]] JsonResult<std::vector<const Value*>> record_fields(
    const Value& value, std::string_view struct_name, std::span<const std::string_view> keys);

/// Errors: "invalid type: <what>, expected a string".
[[nodiscard]] JsonResult<std::string> as_string(const Value& value);
/// A non-negative integer no greater than `max`; `expected` names the type ("u32", "usize").
/// Errors: "invalid type: <what>, expected <expected>", "invalid value: integer `<v>`, expected
/// <expected>".
[[nodiscard]] JsonResult<std::uint64_t> as_unsigned(const Value& value, std::uint64_t max,
                                                    std::string_view expected);
/// An array of such integers. Errors: "invalid type: <what>, expected a sequence"; as_unsigned's.
[[nodiscard]] JsonResult<std::vector<std::uint64_t>> as_unsigned_list(const Value& value,
                                                                      std::uint64_t max,
                                                                      std::string_view expected);

}  // namespace vrell_index::json
