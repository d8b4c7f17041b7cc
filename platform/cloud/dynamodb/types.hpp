#pragma once
// The values and records of the DynamoDB JSON 1.0 calls this client makes: attribute values,
// items, key schemas, and the inputs and outputs of DescribeTable, CreateTable, GetItem, Query and
// PutItem. Optional fields stay absent when the service leaves them out, so callers can tell a
// missing part of an answer from an empty one.
//
// Thread-safety: plain values.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::cloud::dynamodb {

struct AttributeValue {
  enum class Type { kS, kN, kB, kBool, kNull, kL, kM, kSS, kNS, kBS };

  AttributeValue() = default;
  AttributeValue(Type t, std::string value = {}) : type(t), text(std::move(value)) {}

  Type type = Type::kNull;
  std::string text;                           ///< S, N (decimal text) and B (raw bytes)
  bool flag = false;                          ///< BOOL
  std::vector<AttributeValue> list;           ///< L
  std::map<std::string, AttributeValue> map;  ///< M
  std::vector<std::string> set;               ///< SS, NS, BS (raw bytes)

  static AttributeValue s(std::string value) { return {Type::kS, std::move(value)}; }
  static AttributeValue n(std::string decimal) { return {Type::kN, std::move(decimal)}; }
  static AttributeValue b(std::string bytes) { return {Type::kB, std::move(bytes)}; }
  static AttributeValue boolean(bool value) {
    AttributeValue v{Type::kBool};
    v.flag = value;
    return v;
  }

  /// The text of an S (or N) value, or null for any other type.
  const std::string* as_s() const { return type == Type::kS ? &text : nullptr; }
  const std::string* as_n() const { return type == Type::kN ? &text : nullptr; }
  bool operator==(const AttributeValue&) const = default;
};

using Item = std::map<std::string, AttributeValue>;

struct KeySchemaElement {
  std::optional<std::string> attribute_name;
  std::optional<std::string> key_type;  ///< "HASH" or "RANGE"
};

struct AttributeDefinition {
  std::string attribute_name;
  std::string attribute_type;  ///< "S", "N" or "B"
};

struct TableDescription {
  std::optional<std::string> table_name;
  std::optional<std::string> table_status;
  std::optional<std::vector<KeySchemaElement>> key_schema;
};

struct DescribeTableOutput {
  std::optional<TableDescription> table;
};

struct CreateTableInput {
  std::string table_name;
  std::vector<AttributeDefinition> attribute_definitions;
  std::vector<KeySchemaElement> key_schema;
  /// "PAY_PER_REQUEST" (no throughput needed).
  std::string billing_mode = "PAY_PER_REQUEST";
};

struct GetItemInput {
  std::string table_name;
  Item key;
  std::optional<bool> consistent_read;
};

struct GetItemOutput {
  std::optional<Item> item;
};

struct QueryInput {
  std::string table_name;
  std::string key_condition_expression;
  std::map<std::string, AttributeValue> expression_attribute_values;
  std::map<std::string, std::string> expression_attribute_names;
  std::optional<bool> scan_index_forward;
  std::optional<int> limit;
  std::optional<bool> consistent_read;
  std::optional<Item> exclusive_start_key;
};

struct QueryOutput {
  std::optional<std::vector<Item>> items;
  std::optional<Item> last_evaluated_key;
};

struct PutItemInput {
  std::string table_name;
  Item item;
  std::optional<std::string> condition_expression;
  std::map<std::string, AttributeValue> expression_attribute_values;
  std::map<std::string, std::string> expression_attribute_names;
};

}  // namespace platform::cloud::dynamodb
