// Strict reading of graph files through yaml-cpp's node tree. yaml-cpp keeps repeated keys and
// does not type scalars, so the checks for repeated keys, kinds and ranges are made here.

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "nodrin/graph.hpp"
#include "platform/result/try.hpp"

namespace nodrin {
namespace {

std::string where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return "";
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

Error fail(std::string_view path, const YAML::Node& node, std::string_view what) {
  return Error(fmt::format("{}: {}{}", path.empty() ? "graph" : path, what, where(node)));
}

// Names what was found, for the "invalid type" messages. A scalar shows its text, so the reader
// can tell a misspelt value from a missing one.
std::string describe_kind(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "null";
    case YAML::NodeType::Scalar:
      return fmt::format("scalar `{}`", node.Scalar());
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "mapping";
    default:
      return "nothing";
  }
}

// For a node whose kind or form is wrong; a well-formed number outside its range is reported as
// "invalid value" instead. `timeout: soon` yields "invalid type: scalar `soon`, expected an
// unsigned 64-bit integer".
Error wrong_kind(std::string_view path, const YAML::Node& node, std::string_view expected) {
  return fail(path, node,
              fmt::format("invalid type: {}, expected {}", describe_kind(node), expected));
}

// Plain fields carry no tag of their own ("?" plain, "!" quoted, "" null).
bool untagged(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  return tag.empty() || tag == "?" || tag == "!";
}

// Tells 5 from "5": yaml-cpp gives both the same scalar text, and only the tag shows the quotes.
bool is_plain(const YAML::Node& node) { return node.Tag() == "?"; }

// Extends an error path by a key: "nodes[0]" and "id" give "nodes[0].id". At the root the key
// stands alone, without a leading dot.
std::string child(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string item(std::string_view path, std::size_t index) {
  return fmt::format("{}[{}]", path, index);
}

// A mapping's entries, checked for scalar keys given once.
class Fields {
 public:
  /// Reads an untagged mapping, or a tagged one when `tagged_ok` (the payload of !Object).
  static Result<Fields> read(const YAML::Node& node, std::string path, std::string_view what,
                             bool tagged_ok = false) {
    // A tag on an ordinary mapping is refused here rather than silently dropped.
    if (!node.IsMap() || (!tagged_ok && !untagged(node))) {
      return std::unexpected(wrong_kind(path, node, what));
    }
    // `path` is moved from here, so the errors below must use `fields.path_`.
    Fields fields(node, std::move(path));
    // yaml-cpp's iteration yields both entries of a repeated key, which is what lets the check
    // below see the second one. Unknown keys are stored too, so repeating one of them also fails.
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (!it->first.IsScalar()) {
        return std::unexpected(wrong_kind(fields.path_, it->first, "a text key"));
      }
      const std::string& key = it->first.Scalar();
      if (fields.find(key)) {
        return std::unexpected(fail(child(fields.path_, key), it->first, "duplicate field"));
      }
      fields.entries_.emplace_back(key, it->second);
    }
    return fields;
  }

  // Returns nullopt only for an absent key; a key written with a null value is found and yields a
  // null node.
  std::optional<YAML::Node> find(std::string_view key) const {
    for (const auto& [name, value] : entries_) {
      if (name == key) return value;
    }
    return std::nullopt;
  }

  // An absent key has no position of its own, so the error points at the enclosing mapping. A key
  // with a null value passes here and is left to the reader of its type.
  Result<YAML::Node> required(std::string_view key) const {
    if (auto value = find(key)) return *value;
    return std::unexpected(fail(path_, node_, fmt::format("missing field `{}`", key)));
  }

  const std::vector<std::pair<std::string, YAML::Node>>& entries() const { return entries_; }
  const std::string& path() const { return path_; }

 private:
  // Private, so that outside code gets a Fields only through read(), after the checks.
  Fields(YAML::Node node, std::string path) : node_(std::move(node)), path_(std::move(path)) {}

  YAML::Node node_;
  std::string path_;
  std::vector<std::pair<std::string, YAML::Node>> entries_;
};

// Scalars are not typed, so `name: 12` gives the text "12". A bare `name:` or `name: null` is a
// null node and fails, while `name: ""` gives an empty text.
Result<std::string> read_text(const YAML::Node& node, std::string_view path) {
  if (!node.IsScalar() || !untagged(node)) return std::unexpected(wrong_kind(path, node, "a text"));
  return node.Scalar();
}

// Serves both `onfailure` and tagged booleans. Only these six spellings pass; yes, on and 1 fail.
Result<bool> parse_bool(const YAML::Node& node, std::string_view path) {
  if (node.IsScalar()) {
    const std::string& s = node.Scalar();
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
  }
  return std::unexpected(wrong_kind(path, node, "a boolean"));
}

// YAML 1.2 core-schema integers: [-+]?[0-9]+, 0o[0-7]+ or 0x[0-9a-fA-F]+. Returns false when
// the text is no integer; `negative` and `magnitude` otherwise (saturating `overflow`).
bool parse_integer_text(std::string_view s, bool& negative, std::uint64_t& magnitude,
                        bool& overflow) {
  negative = false;
  overflow = false;
  int base = 10;
  // A sign is looked for only when there is no base prefix, so "-0x10" is read as decimal, stops
  // at the x and is refused.
  if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Catches a lone sign or prefix, such as "-" or "0x", as well as empty text.
  if (s.empty()) return false;
  // from_chars stops after the last digit even when the value is out of range.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (end != s.data() + s.size()) return false;
  // 18446744073709551616 is one above the largest 64-bit value, yet it is well-formed. Returning
  // true with `overflow` set lets callers report an invalid value instead of a wrong type;
  // `magnitude` then holds no usable number.
  if (ec == std::errc::result_out_of_range) {
    overflow = true;
    return true;
  }
  return ec == std::errc();
}

Result<std::uint64_t> read_unsigned(const YAML::Node& node, std::string_view path,
                                    std::uint64_t max, std::string_view expected) {
  bool negative = false, overflow = false;
  std::uint64_t value = 0;
  // Quoted digits are refused as a wrong type. read_signed has no such test, because its node may
  // carry a tag.
  if (!node.IsScalar() || !is_plain(node) ||
      !parse_integer_text(node.Scalar(), negative, value, overflow)) {
    return std::unexpected(wrong_kind(path, node, expected));
  }
  // With a `max` of 255, both 256 and -1 end here, while -0 passes as 0. `overflow` has to be
  // tested as well, since `value` means nothing once it is set.
  if (overflow || (negative && value != 0) || value > max) {
    return std::unexpected(
        fail(path, node, fmt::format("invalid value: `{}`, expected {}", node.Scalar(), expected)));
  }
  return value;
}

Result<std::int64_t> read_signed(const YAML::Node& node, std::string_view path) {
  bool negative = false, overflow = false;
  std::uint64_t magnitude = 0;
  constexpr std::string_view kExpected = "a 64-bit signed integer";
  if (!node.IsScalar() || !parse_integer_text(node.Scalar(), negative, magnitude, overflow)) {
    return std::unexpected(wrong_kind(path, node, kExpected));
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without one.
  if (overflow || magnitude > kMax + (negative ? 1 : 0)) {
    return std::unexpected(fail(
        path, node, fmt::format("invalid value: `{}`, expected {}", node.Scalar(), kExpected)));
  }
  // Negating while still unsigned avoids signed overflow at the lowest value. For a magnitude of
  // 5, the subtraction wraps to 2^64 - 5, which converts to -5; 2^63 wraps to itself and converts
  // to the minimum.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// YAML 1.2 core-schema floats, integers included.
Result<double> read_float(const YAML::Node& node, std::string_view path) {
  constexpr std::string_view kExpected = "a floating-point number";
  if (!node.IsScalar()) return std::unexpected(wrong_kind(path, node, kExpected));
  std::string_view s = node.Scalar();
  bool negative = false;
  std::string_view body = s;
  // from_chars takes no leading '+', so the sign is stripped here and put back at the end, which
  // also keeps the sign of -0.0.
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Compared with the unstripped text, so a signed form such as "-.nan" does not match and is
  // refused by the scan below.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  bool int_negative = false, overflow = false;
  std::uint64_t magnitude = 0;
  // "0x10" gives 16.0. A prefixed number too large for 64 bits falls through and is refused by the
  // scan at its x or o.
  if ((s.starts_with("0x") || s.starts_with("0o")) &&
      parse_integer_text(s, int_negative, magnitude, overflow) && !overflow) {
    return static_cast<double>(magnitude);
  }
  // Decimal form: digits with an optional point and exponent; no words such as "inf".
  bool digit_seen = false;
  // from_chars alone would accept "inf" and "nan", and the second sign of "+-5". The scan lets a
  // sign through only straight after an exponent letter, as in "1e-5".
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c >= '0' && c <= '9') {
      digit_seen = true;
    } else if (c != '.' && c != 'e' && c != 'E' &&
               !((c == '-' || c == '+') && i > 0 && (body[i - 1] == 'e' || body[i - 1] == 'E'))) {
      return std::unexpected(wrong_kind(path, node, kExpected));
    }
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Refuses what the character scan lets through: "." has no digit, "1.2.3" leaves text unread,
  // and "1e400" is outside the range of double.
  if (!digit_seen || ec != std::errc() || end != body.data() + body.size()) {
    return std::unexpected(wrong_kind(path, node, kExpected));
  }
  return negative ? -value : value;
}

// A sequence read item by item; `tagged_ok` for the payload of the tagged list variants.
template <typename T, typename ReadItem>
Result<std::vector<T>> read_list(const YAML::Node& node, std::string_view path,
                                 std::string_view expected, ReadItem read_one,
                                 bool tagged_ok = false) {
  if (!node.IsSequence() || (!tagged_ok && !untagged(node))) {
    return std::unexpected(wrong_kind(path, node, expected));
  }
  std::vector<T> items;
  items.reserve(node.size());
  // The first bad item ends the whole list with its error. Its path carries the zero-based index,
  // as in "nodes[2].inputs[0]".
  for (std::size_t i = 0; i < node.size(); ++i) {
    ZORV_ASSIGN_OR_RETURN(T value, read_one(node[i], item(path, i)));
    items.push_back(std::move(value));
  }
  return items;
}

Result<std::vector<std::string>> read_text_list(const YAML::Node& node, std::string_view path) {
  return read_list<std::string>(node, path, "a list of texts", read_text);
}

// Needed for a null with an explicit tag, which can arrive as a scalar holding one of these words
// instead of as a null node.
bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Declared ahead because objects nest: read_tagged_value calls this for each entry, and this calls
// it back for each tagged value.
Result<DataValue> read_value(const YAML::Node& node, std::string_view path);

// Reads the payload as `kind` demands, whatever the text looks like: 5 under !String is the text
// "5".
Result<DataValue> read_tagged_value(const YAML::Node& node, std::string_view path, ValueKind kind) {
  // Stands in for read_text, which would refuse the node because it still carries its tag.
  const auto scalar = [&](std::string_view what) -> Result<std::string> {
    if (!node.IsScalar()) return std::unexpected(wrong_kind(path, node, what));
    return node.Scalar();
  };
  switch (kind) {
    case ValueKind::kFloat: {
      ZORV_ASSIGN_OR_RETURN(double v, read_float(node, path));
      return DataValue(v);
    }
    case ValueKind::kInteger: {
      ZORV_ASSIGN_OR_RETURN(std::int64_t v, read_signed(node, path));
      return DataValue(v);
    }
    case ValueKind::kString: {
      // A tagged empty scalar is the empty text.
      if (node.IsNull()) return DataValue(std::string());
      ZORV_ASSIGN_OR_RETURN(std::string v, scalar("a text"));
      return DataValue(std::move(v));
    }
    case ValueKind::kBool: {
      ZORV_ASSIGN_OR_RETURN(bool v, parse_bool(node, path));
      return DataValue(v);
    }
    case ValueKind::kDateTime: {
      ZORV_ASSIGN_OR_RETURN(std::string text, scalar("an RFC 3339 date-time"));
      auto parsed = parse_rfc3339(text);
      // Puts the path and position in front of the date parser's own message.
      if (!parsed) return std::unexpected(fail(path, node, parsed.error().message()));
      return DataValue(*parsed);
    }
    case ValueKind::kVecString: {
      // The tag sits on the list itself, hence `tagged_ok`; the items go through read_text and
      // must be untagged.
      ZORV_ASSIGN_OR_RETURN(auto v, read_list<std::string>(node, path, "a list of texts", read_text,
                                                           /*tagged_ok=*/true));
      return DataValue(std::move(v));
    }
    case ValueKind::kVecInt: {
      ZORV_ASSIGN_OR_RETURN(auto v, read_list<std::int64_t>(node, path, "a list of integers",
                                                            read_signed, /*tagged_ok=*/true));
      return DataValue(std::move(v));
    }
    case ValueKind::kVecFloat: {
      ZORV_ASSIGN_OR_RETURN(auto v, read_list<double>(node, path, "a list of numbers", read_float,
                                                      /*tagged_ok=*/true));
      return DataValue(std::move(v));
    }
    case ValueKind::kObject: {
      ZORV_ASSIGN_OR_RETURN(Fields fields,
                            Fields::read(node, std::string(path), "a mapping", /*tagged_ok=*/true));
      ValueMap map;
      // Each entry must be a tagged value or null in its own right: `!Object {a: !Integer 1, b:
      // ~}` is accepted, `!Object {a: 1}` is not. The emplace cannot meet an existing key, as
      // Fields::read has refused repeats.
      for (const auto& [key, value] : fields.entries()) {
        ZORV_ASSIGN_OR_RETURN(DataValue v, read_value(value, child(path, key)));
        map.emplace(key, std::move(v));
      }
      return DataValue(std::move(map));
    }
    case ValueKind::kNull:
      if (node.IsNull() || (node.IsScalar() && is_null_word(node.Scalar())))
        return DataValue(Null{});
      return std::unexpected(wrong_kind(path, node, "an empty scalar"));
  }
  // Every case above returns, so this is reached only by a kind that has no case.
  return std::unexpected(fail(path, node, "unknown variant"));
}

// A value where one is required: a tagged node, or the untagged null that stands for Null.
Result<DataValue> read_value(const YAML::Node& node, std::string_view path) {
  const std::string& tag = node.Tag();
  // No type is guessed from the text: a bare 5 is an error and must be written as `!Integer 5`.
  if (untagged(node)) {
    if (node.IsNull()) return DataValue(Null{});
    return std::unexpected(
        wrong_kind(path, node, "a tagged value such as !String, !Integer or !Object"));
  }
  // "!Integer" is looked up as "Integer". A standard tag such as !!int is expanded by yaml-cpp to
  // a form without a leading '!', so it ends as an unknown variant.
  const auto kind =
      tag.starts_with('!') ? kind_from_name(std::string_view(tag).substr(1)) : std::nullopt;
  if (!kind) return std::unexpected(fail(path, node, fmt::format("unknown variant tag `{}`", tag)));
  return read_tagged_value(node, path, *kind);
}

// An optional field: missing or an untagged null leaves it absent.
template <typename T, typename Read>
Result<std::optional<T>> read_optional(const Fields& fields, std::string_view key, Read read) {
  auto node = fields.find(key);
  // Only an untagged null means absent. A tagged one goes on to the reader, so a `default` can be
  // present and hold Null.
  if (!node || (node->IsNull() && untagged(*node))) return std::optional<T>();
  ZORV_ASSIGN_OR_RETURN(T value, read(*node, child(fields.path(), key)));
  return std::optional<T>(std::move(value));
}

template <typename T, typename Read>
Result<T> read_required(const Fields& fields, std::string_view key, Read read) {
  // Only presence is checked here; a null value reaches `read`, which decides whether to accept
  // it.
  ZORV_ASSIGN_OR_RETURN(YAML::Node node, fields.required(key));
  return read(node, child(fields.path(), key));
}

Result<IOField> read_io_field(const YAML::Node& node, std::string_view path) {
  ZORV_ASSIGN_OR_RETURN(Fields f,
                        Fields::read(node, std::string(path), "an input or output mapping"));
  IOField field;
  ZORV_ASSIGN_OR_RETURN(field.name, read_required<std::string>(f, "name", read_text));
  ZORV_ASSIGN_OR_RETURN(field.description, read_optional<std::string>(f, "description", read_text));
  // Taken as any text; it is not compared with the three type names at this point.
  ZORV_ASSIGN_OR_RETURN(field.type, read_required<std::string>(f, "type", read_text));
  ZORV_ASSIGN_OR_RETURN(field.reference, read_optional<std::string>(f, "reference", read_text));
  // Goes through read_value, so `default: 5` fails and `default: !Integer 5` passes. The value is
  // not matched against `type`.
  ZORV_ASSIGN_OR_RETURN(field.default_value, read_optional<DataValue>(f, "default", read_value));
  return field;
}

// An empty list is written `[]`; a key left blank is a null node, not a sequence, and fails.
Result<std::vector<IOField>> read_io_fields(const YAML::Node& node, std::string_view path) {
  return read_list<IOField>(node, path, "a list of inputs or outputs", read_io_field);
}

// Every key read here is required, and the first failure in this order is the one reported.
// Dependencies are kept as plain ids, without checking that such nodes exist.
Result<Node> read_node(const YAML::Node& yaml, std::string_view path) {
  ZORV_ASSIGN_OR_RETURN(Fields f, Fields::read(yaml, std::string(path), "a node mapping"));
  const auto u64 = [](const YAML::Node& n, std::string_view p) {
    return read_unsigned(n, p, std::numeric_limits<std::uint64_t>::max(),
                         "an unsigned 64-bit integer");
  };
  const auto u8 = [](const YAML::Node& n, std::string_view p) {
    return read_unsigned(n, p, 255, "an integer from 0 to 255");
  };
  Node node;
  ZORV_ASSIGN_OR_RETURN(node.id, read_required<std::string>(f, "id", read_text));
  ZORV_ASSIGN_OR_RETURN(node.dependencies,
                        read_required<std::vector<std::string>>(f, "dependencies", read_text_list));
  ZORV_ASSIGN_OR_RETURN(node.inputs,
                        read_required<std::vector<IOField>>(f, "inputs", read_io_fields));
  ZORV_ASSIGN_OR_RETURN(node.outputs,
                        read_required<std::vector<IOField>>(f, "outputs", read_io_fields));
  ZORV_ASSIGN_OR_RETURN(node.action, read_required<std::string>(f, "action", read_text));
  ZORV_ASSIGN_OR_RETURN(node.failure, read_required<std::string>(f, "failure", read_text));
  ZORV_ASSIGN_OR_RETURN(node.onfailure, read_required<bool>(f, "onfailure", parse_bool));
  ZORV_ASSIGN_OR_RETURN(node.description, read_required<std::string>(f, "description", read_text));
  ZORV_ASSIGN_OR_RETURN(node.timeout, read_required<std::uint64_t>(f, "timeout", u64));
  ZORV_ASSIGN_OR_RETURN(std::uint64_t tries, read_required<std::uint64_t>(f, "try_count", u8));
  // Loses nothing, because `u8` has already refused values above 255.
  node.try_count = static_cast<std::uint8_t>(tries);
  return node;
}

Result<Graph> read_graph(const YAML::Node& root) {
  // The empty path makes top-level errors read "nodes" or "tags", without a prefix.
  ZORV_ASSIGN_OR_RETURN(Fields f, Fields::read(root, "", "a graph mapping"));
  Graph graph;
  ZORV_ASSIGN_OR_RETURN(
      graph.nodes,
      read_required<std::vector<Node>>(f, "nodes", [](const YAML::Node& n, std::string_view p) {
        return read_list<Node>(n, p, "a list of nodes", read_node);
      }));
  ZORV_ASSIGN_OR_RETURN(graph.name, read_required<std::string>(f, "name", read_text));
  ZORV_ASSIGN_OR_RETURN(graph.description, read_required<std::string>(f, "description", read_text));
  // A missing `tags` stays nullopt, while `tags: []` gives a present, empty list.
  ZORV_ASSIGN_OR_RETURN(graph.tags,
                        read_optional<std::vector<std::string>>(f, "tags", read_text_list));
  return graph;
}

}  // namespace

Result<Graph> parse_graph_yaml(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    // LoadAll rather than Load, which would return the first document and leave the others
    // unnoticed.
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    std::string_view what = e.what();
    // Drops the library's ten-character prefix. `what` views memory owned by the exception, so it
    // is copied into the Error before the handler ends.
    if (what.starts_with("yaml-cpp: ")) what.remove_prefix(10);
    return std::unexpected(Error(std::string(what)));
  }
  if (documents.size() > 1) {
    return std::unexpected(Error("a graph file holds one YAML document, found several"));
  }
  // Text that holds no document, such as an empty file, yields an empty vector, on which front()
  // would be undefined.
  if (documents.empty())
    return std::unexpected(Error("graph: invalid type: nothing, expected a graph mapping"));
  // Node access can throw as well as parsing, so yaml-cpp's exceptions are turned into errors here
  // too.
  try {
    return read_graph(documents.front());
  } catch (const YAML::Exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

}  // namespace nodrin
