#pragma once
// JSON forms of the DynamoDB values, shared by the client's files.

#include <nlohmann/json.hpp>

#include "platform/cloud/dynamodb/types.hpp"
#include "platform/cloud/error.hpp"

namespace platform::cloud::dynamodb {

nlohmann::json to_json(const AttributeValue& value);
nlohmann::json to_json(const Item& item);
/// Errors: kInvalidResponse for a value that is no attribute value.
[[nodiscard]] Result<AttributeValue> value_from_json(const nlohmann::json& json);
[[nodiscard]] Result<Item> item_from_json(const nlohmann::json& json);

}  // namespace platform::cloud::dynamodb
