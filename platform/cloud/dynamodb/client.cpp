/*
 * Speaks DynamoDB's JSON protocol: an operation builds a JSON request, call signs and posts it,
 * and the answer text is parsed into the output struct. Failed statuses become errors in error_of,
 * while a successful answer of the wrong shape becomes an invalid-response error through bad.
 * Operations that return no data ignore the text of a success. Optional inputs are sent when they
 * are set, so the service's own defaults apply otherwise.
 */
#include "platform/cloud/dynamodb/client.hpp"

#include <fmt/format.h>

#include "platform/cloud/aws/sigv4.hpp"
#include "platform/cloud/crypto.hpp"
#include "platform/cloud/dynamodb/json_internal.hpp"
#include "platform/cloud/internal.hpp"

namespace platform::cloud::dynamodb {
namespace {

using Json = nlohmann::json;

Error bad(const std::string& why) { return Error::invalid_response("DynamoDB answer: " + why); }

// Reads the error type and text from the body, then picks the error code by type. The service
// answers 400 both for a failed condition and for a missing table, so the status alone could not
// tell them apart.
Error error_of(const char* operation, const http::Response& response) {
  std::string type;
  std::string message;
  // With exceptions off, a body that is not JSON gives a discarded value, which is no object; type
  // and message then stay empty and the status is still reported.
  const Json body = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object()) {
    if (auto it = body.find("__type"); it != body.end() && it->is_string()) type = *it;
    // Both spellings are looked up; if a body has both, "Message" wins because it is read last.
    for (const char* key : {"message", "Message"}) {
      if (auto it = body.find(key); it != body.end() && it->is_string()) message = *it;
    }
  }
  // The type arrives with a namespace in front: "some.prefix#ResourceNotFoundException" is cut to
  // "ResourceNotFoundException". The comparisons below need the bare name.
  if (const auto hash = type.rfind('#'); hash != std::string::npos) type = type.substr(hash + 1);
  Error error = Error::service(
      response.status, type,
      fmt::format("DynamoDB {} answered {}{}{}", operation, response.status,
                  type.empty() ? "" : " " + type, message.empty() ? "" : ": " + message));
  if (type == kConditionalCheckFailed) {
    return Error(Error::Code::kPrecondition, error.message(), error.status(), type);
  }
  if (type == "ResourceNotFoundException") {
    return Error(Error::Code::kNotFound, error.message(), error.status(), type);
  }
  return error;
}

// Accepts a JSON object and nothing else, so callers can look up members by name straight away.
Result<Json> parse(const std::string& text) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(bad("not a JSON object"));
  return json;
}

// A member that is absent and one that is not a string both give nullopt, so an odd field in a
// table description is left unset rather than failing the call.
std::optional<std::string> text_at(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json key_schema_json(const std::vector<KeySchemaElement>& schema) {
  Json out = Json::array();
  for (const auto& element : schema) {
    out.push_back({{"AttributeName", element.attribute_name.value_or("")},
                   {"KeyType", element.key_type.value_or("")}});
  }
  return out;
}

Json expression_values(const std::map<std::string, AttributeValue>& values) {
  Json out = Json::object();
  for (const auto& [name, value] : values) out[name] = to_json(value);
  return out;
}

// Empty maps are left out because DynamoDB rejects a request whose expression values or names are
// present but empty.
void add_expressions(Json& request, const std::map<std::string, AttributeValue>& values,
                     const std::map<std::string, std::string>& names) {
  if (!values.empty()) request["ExpressionAttributeValues"] = expression_values(values);
  if (!names.empty()) request["ExpressionAttributeNames"] = names;
}

}  // namespace

// The provider must not be null, as call and debug dereference it without a check. The region is
// filled in before the endpoint is built because it names the default host, and later the signing
// scope too.
Result<std::shared_ptr<Client>> Client::make(Config config) {
  if (!config.credentials) {
    return std::unexpected(Error::invalid_config("DynamoDB: no credentials provider given"));
  }
  if (config.region.empty()) config.region = "us-east-1";
  auto endpoint = Endpoint::parse(
      config.endpoint.value_or(fmt::format("https://dynamodb.{}.amazonaws.com", config.region)));
  if (!endpoint) return std::unexpected(endpoint.error());
  return std::shared_ptr<Client>(new Client(std::move(config), std::move(*endpoint)));
}

std::string Client::debug() const {
  return fmt::format("DynamoDbClient {{ region: \"{}\", endpoint: \"{}\", credentials: {} }}",
                     config_.region, endpoint_.base(), config_.credentials->debug());
}

// Returns the raw JSON text, so the operation decides whether to parse it. Failures to get
// credentials, to reach the service and to be accepted by it all come back through the same
// Result.
Result<std::string> Client::call(const char* operation, const std::string& body) const {
  // Builds a whole request when invoked, so a later attempt asks the provider for credentials
  // again and signs with the current time; Signature V4 requests are refused once their timestamp
  // is too old.
  const auto make = [&]() -> Result<http::Request> {
    auto credentials = config_.credentials->provide_credentials();
    if (!credentials) {
      return std::unexpected(Error::credentials("DynamoDB: could not get credentials: " +
                                                credentials.error().message()));
    }
    // The signed path and the path in the URL must be the same, and an endpoint without a path is
    // signed as "/".
    const std::string path = endpoint_.path.empty() ? "/" : endpoint_.path;
    aws::sigv4::Request signable{"POST", path, {}, {}};
    // These headers are put in before signing so that the signature covers them. The operation
    // travels in X-Amz-Target, for example "DynamoDB_20120810.GetItem", not in the URL.
    signable.headers = {{"Host", endpoint_.authority},
                        {"Content-Type", "application/x-amz-json-1.0"},
                        {"X-Amz-Target", std::string("DynamoDB_20120810.") + operation}};
    const aws::sigv4::Scope scope{config_.region, "dynamodb", Clock::now(), true};
    // The signature includes the hex SHA-256 of the body, so the text hashed here must be exactly
    // the text sent below.
    aws::sigv4::sign(signable, *credentials, scope, crypto::hex(crypto::sha256(body)));
    http::Request request =
        internal::request("POST", endpoint_.scheme + "://" + endpoint_.authority + path, {}, body);
    for (auto& header : signable.headers) {
      // Host had to be signed but is not copied, since the URL already names the same authority.
      // The other headers, with those that signing added, move to the request.
      if (header.first != "Host") request.headers.push_back(std::move(header));
    }
    return request;
  };
  // Caps the answer at 64 MiB (64 << 20 = 67108864 bytes).
  auto response = transport_.send_retrying(make, /*max_body=*/std::uint64_t{64} << 20);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) return std::unexpected(error_of(operation, *response));
  return std::move(response->body);
}

// An answer without a "Table" object is a success with the table left unset, so callers must check
// for it. A missing table is different: it comes back as a kNotFound error.
Result<DescribeTableOutput> Client::describe_table(const std::string& table_name) const {
  auto text = call("DescribeTable", Json{{"TableName", table_name}}.dump());
  if (!text) return std::unexpected(text.error());
  auto json = parse(*text);
  if (!json) return std::unexpected(json.error());
  DescribeTableOutput out;
  auto table = json->find("Table");
  if (table == json->end() || !table->is_object()) return out;
  TableDescription description{text_at(*table, "TableName"), text_at(*table, "TableStatus"), {}};
  if (auto schema = table->find("KeySchema"); schema != table->end() && schema->is_array()) {
    // Set before the loop so that an empty schema list stays distinct from an answer with no
    // schema.
    description.key_schema.emplace();
    for (const auto& element : *schema) {
      if (!element.is_object()) return std::unexpected(bad("a key schema element is no object"));
      description.key_schema->push_back(
          KeySchemaElement{text_at(element, "AttributeName"), text_at(element, "KeyType")});
    }
  }
  out.table = std::move(description);
  return out;
}

// Success means the request was accepted. DynamoDB creates tables in the background, so a caller
// that wants to use the table should wait until describe_table reports the status "ACTIVE".
Result<void> Client::create_table(const CreateTableInput& input) const {
  Json definitions = Json::array();
  for (const auto& d : input.attribute_definitions) {
    definitions.push_back(
        {{"AttributeName", d.attribute_name}, {"AttributeType", d.attribute_type}});
  }
  Json request{{"TableName", input.table_name},
               {"AttributeDefinitions", definitions},
               {"KeySchema", key_schema_json(input.key_schema)},
               {"BillingMode", input.billing_mode}};
  auto text = call("CreateTable", request.dump());
  if (!text) return std::unexpected(text.error());
  return {};
}

// Deletion also goes on in the background after a success, and the table may still be described
// for a while.
Result<void> Client::delete_table(const std::string& table_name) const {
  auto text = call("DeleteTable", Json{{"TableName", table_name}}.dump());
  if (!text) return std::unexpected(text.error());
  return {};
}

Result<GetItemOutput> Client::get_item(const GetItemInput& input) const {
  Json request{{"TableName", input.table_name}, {"Key", to_json(input.key)}};
  if (input.consistent_read) request["ConsistentRead"] = *input.consistent_read;
  auto text = call("GetItem", request.dump());
  if (!text) return std::unexpected(text.error());
  auto json = parse(*text);
  if (!json) return std::unexpected(json.error());
  GetItemOutput out;
  // DynamoDB leaves "Item" out when the key has no item, so that case is a success with out.item
  // untouched, not an error.
  if (auto item = json->find("Item"); item != json->end()) {
    auto parsed = item_from_json(*item);
    if (!parsed) return std::unexpected(parsed.error());
    out.item = std::move(*parsed);
  }
  return out;
}

// Fetches one page. To go on, a caller passes the returned last_evaluated_key as the next
// exclusive_start_key and stops when none comes back.
Result<QueryOutput> Client::query(const QueryInput& input) const {
  Json request{{"TableName", input.table_name},
               {"KeyConditionExpression", input.key_condition_expression}};
  add_expressions(request, input.expression_attribute_values, input.expression_attribute_names);
  if (input.scan_index_forward) request["ScanIndexForward"] = *input.scan_index_forward;
  if (input.limit) request["Limit"] = *input.limit;
  if (input.consistent_read) request["ConsistentRead"] = *input.consistent_read;
  if (input.exclusive_start_key) request["ExclusiveStartKey"] = to_json(*input.exclusive_start_key);
  auto text = call("Query", request.dump());
  if (!text) return std::unexpected(text.error());
  auto json = parse(*text);
  if (!json) return std::unexpected(json.error());
  QueryOutput out;
  if (auto items = json->find("Items"); items != json->end()) {
    if (!items->is_array()) return std::unexpected(bad("Items is not a list"));
    // An empty "Items" list gives an empty vector, while an answer without "Items" leaves the
    // field unset.
    out.items.emplace();
    for (const auto& item : *items) {
      auto parsed = item_from_json(item);
      // One malformed item fails the whole page, so a caller never takes a partial page for a full
      // one.
      if (!parsed) return std::unexpected(parsed.error());
      out.items->push_back(std::move(*parsed));
    }
  }
  if (auto last = json->find("LastEvaluatedKey"); last != json->end()) {
    auto parsed = item_from_json(*last);
    if (!parsed) return std::unexpected(parsed.error());
    out.last_evaluated_key = std::move(*parsed);
  }
  return out;
}

// Without a condition an item with the same key is replaced. With one, the service checks and
// writes in one step, and a false condition arrives as kPrecondition through error_of.
Result<void> Client::put_item(const PutItemInput& input) const {
  Json request{{"TableName", input.table_name}, {"Item", to_json(input.item)}};
  if (input.condition_expression) request["ConditionExpression"] = *input.condition_expression;
  add_expressions(request, input.expression_attribute_values, input.expression_attribute_names);
  auto text = call("PutItem", request.dump());
  if (!text) return std::unexpected(text.error());
  return {};
}

}  // namespace platform::cloud::dynamodb
