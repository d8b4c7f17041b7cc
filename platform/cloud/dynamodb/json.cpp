/*
 * Converts between attribute values and DynamoDB's tagged JSON, where a value is an object with
 * one key naming its type, such as {"N":"12"}. to_json writes that form and value_from_json reads
 * it back; both call themselves for lists and go through the item functions for maps, so nesting
 * follows the data. Binary values are raw bytes in memory and base-64 in JSON. Reading checks
 * shapes and stops at the first error.
 */
#include "platform/cloud/crypto.hpp"
#include "platform/cloud/dynamodb/json_internal.hpp"

namespace platform::cloud::dynamodb {
namespace {

using Json = nlohmann::json;
using Type = AttributeValue::Type;

// These tags must match the ones value_from_json and scalar_from compare against, or a written
// value could not be read back. A new type needs an entry on both sides.
const char* tag_of(Type type) {
  switch (type) {
    case Type::kS:
      return "S";
    case Type::kN:
      return "N";
    case Type::kB:
      return "B";
    case Type::kBool:
      return "BOOL";
    case Type::kNull:
      return "NULL";
    case Type::kL:
      return "L";
    case Type::kM:
      return "M";
    case Type::kSS:
      return "SS";
    case Type::kNS:
      return "NS";
    case Type::kBS:
      return "BS";
  }
  // Reached just for a value outside the enumeration; the cases above cover the named types.
  return "NULL";
}

Error bad(const std::string& why) { return Error::invalid_response("DynamoDB answer: " + why); }

// Reads the three set types. With bytes set, members are base-64 text and are decoded; otherwise
// they are taken as they are. One bad member fails the whole set.
Result<std::vector<std::string>> strings_of(const Json& json, bool bytes) {
  if (!json.is_array()) return std::unexpected(bad("a set is not a list"));
  std::vector<std::string> out;
  for (const auto& entry : json) {
    if (!entry.is_string()) return std::unexpected(bad("a set member is not text"));
    if (!bytes) {
      out.push_back(entry.get<std::string>());
      continue;
    }
    auto decoded = crypto::base64_decode(entry.get<std::string>());
    if (!decoded) return std::unexpected(bad("bad base64 in a binary set"));
    out.push_back(std::move(*decoded));
  }
  return out;
}

// Handles the types that hold no other values; value_from_json has dealt with lists, maps and sets
// before it calls this.
Result<AttributeValue> scalar_from(const std::string& tag, const Json& body) {
  if (tag == "S" || tag == "N") {
    if (!body.is_string()) return std::unexpected(bad(tag + " value is not text"));
    // Numbers are text in DynamoDB's JSON and stay text here, so {"N":"12.50"} keeps its digits
    // without rounding.
    return AttributeValue{tag == "S" ? Type::kS : Type::kN, body.get<std::string>()};
  }
  if (tag == "B") {
    if (!body.is_string()) return std::unexpected(bad("B value is not text"));
    auto decoded = crypto::base64_decode(body.get<std::string>());
    if (!decoded) return std::unexpected(bad("bad base64 in a B value"));
    return AttributeValue::b(std::move(*decoded));
  }
  if (tag == "BOOL" && body.is_boolean()) return AttributeValue::boolean(body.get<bool>());
  // The tag alone decides; the body, normally true, is not looked at.
  if (tag == "NULL") return AttributeValue{Type::kNull};
  return std::unexpected(bad("unknown attribute type " + tag));
}

}  // namespace

Json to_json(const AttributeValue& value) {
  Json body;
  switch (value.type) {
    case Type::kS:
    case Type::kN:
      body = value.text;
      break;
    case Type::kB:
      // The text field holds raw bytes for this type: the bytes "Man" are written as {"B":"TWFu"}.
      body = crypto::base64(value.text);
      break;
    case Type::kBool:
      body = value.flag;
      break;
    case Type::kNull:
      body = true;
      break;
    case Type::kL:
      // Made an array before the loop because a default Json is null: an empty list must be
      // written as [], not null. The binary set below needs the same.
      body = Json::array();
      for (const auto& entry : value.list) body.push_back(to_json(entry));
      break;
    case Type::kM:
      body = to_json(value.map);
      break;
    case Type::kSS:
    case Type::kNS:
      body = value.set;
      break;
    case Type::kBS:
      body = Json::array();
      for (const auto& entry : value.set) body.push_back(crypto::base64(entry));
      break;
  }
  // The double braces make an object with one member; with a single pair the library would build a
  // two-element array.
  return Json{{tag_of(value.type), std::move(body)}};
}

Json to_json(const Item& item) {
  // Starts as an object so that an item without attributes is written as {} and not as null.
  Json out = Json::object();
  for (const auto& [name, value] : item) out[name] = to_json(value);
  return out;
}

// Reads one tagged value. {"L":[{"N":"1"},{"BOOL":true}]} enters the list branch, which calls this
// function again for both entries, and those end in scalar_from.
Result<AttributeValue> value_from_json(const Json& json) {
  // Exactly one key is required, which also makes it valid to read the first member below without
  // a check for the end.
  if (!json.is_object() || json.size() != 1) {
    return std::unexpected(bad("an attribute value is not a one-key object"));
  }
  const auto first = json.begin();
  const std::string tag = first.key();
  const Json& body = first.value();
  if (tag == "L") {
    if (!body.is_array()) return std::unexpected(bad("L value is not a list"));
    AttributeValue out{Type::kL};
    for (const auto& entry : body) {
      auto value = value_from_json(entry);
      if (!value) return std::unexpected(value.error());
      out.list.push_back(std::move(*value));
    }
    return out;
  }
  if (tag == "M") {
    // A map's body has the same form as an item, so the two functions call each other down to the
    // innermost value.
    auto map = item_from_json(body);
    if (!map) return std::unexpected(map.error());
    AttributeValue out{Type::kM};
    out.map = std::move(*map);
    return out;
  }
  if (tag == "SS" || tag == "NS" || tag == "BS") {
    auto set = strings_of(body, tag == "BS");
    if (!set) return std::unexpected(set.error());
    AttributeValue out{tag == "SS" ? Type::kSS : tag == "NS" ? Type::kNS : Type::kBS};
    out.set = std::move(*set);
    return out;
  }
  return scalar_from(tag, body);
}

// Also used for LastEvaluatedKey, which has an item's form. An empty object gives an empty item,
// and one unreadable attribute fails the whole of it.
Result<Item> item_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(bad("an item is not an object"));
  Item item;
  for (auto it = json.begin(); it != json.end(); ++it) {
    auto parsed = value_from_json(it.value());
    if (!parsed) return std::unexpected(parsed.error());
    item.emplace(it.key(), std::move(*parsed));
  }
  return item;
}

}  // namespace platform::cloud::dynamodb
