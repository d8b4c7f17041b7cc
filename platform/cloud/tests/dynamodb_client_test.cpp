// The DynamoDB calls against a DynamoDB protocol server on loopback, in the shapes a manifest
// store uses: a (base_uri, version) table, conditional puts, the latest version by a query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cloud/dynamodb/client.hpp"
#include "platform/cloud/dynamodb/json_internal.hpp"
#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::cloud::dynamodb {
namespace {

using platform::cloud::testing::ProtocolServer;
using platform::cloud::testing::ServerKind;
using ::testing::HasSubstr;

const char* kTable = "manifests";

Item entry(const std::string& base, int version, const std::string& path) {
  return Item{{"base_uri", AttributeValue::s(base)},
              {"version", AttributeValue::n(std::to_string(version))},
              {"path", AttributeValue::s(path)},
              {"commiter", AttributeValue::s("tests")}};
}

PutItemInput put_if_absent(Item item) {
  return PutItemInput{kTable,
                      std::move(item),
                      "attribute_not_exists(base_uri) AND attribute_not_exists(version)",
                      {},
                      {}};
}

class DynamoDbClientTest : public testing::ServerSuite<ServerKind::kDynamoDb> {
 protected:
  static Result<std::shared_ptr<Client>> make_client() {
    Config config;
    config.endpoint = server().endpoint();
    config.client.allow_http = true;  // the protocol server speaks plain http
    config.credentials = std::make_shared<aws::StaticProvider>(
        aws::Credentials{Secret("ddb-key-id"), Secret("ddb-secret"), Secret("ddb-token"), {}});
    return Client::make(config);
  }

  static void SetUpTestSuite() {
    ServerSuite::SetUpTestSuite();
    if (!running()) return;
    auto client = make_client();
    ASSERT_OK(client);
    ASSERT_OK(
        (*client)->create_table(CreateTableInput{kTable,
                                                 {{"base_uri", "S"}, {"version", "N"}},
                                                 {{"base_uri", "HASH"}, {"version", "RANGE"}}}));
  }

  void SetUp() override {
    ServerSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto made = make_client();
    ASSERT_OK(made);
    client_ = *made;
  }

  std::shared_ptr<Client> client_;
};

TEST_F(DynamoDbClientTest, DescribesTheKeySchema) {
  ASSERT_OK_AND_ASSIGN(auto described, client_->describe_table(kTable));
  ASSERT_TRUE(described.table && described.table->key_schema);
  const auto& schema = *described.table->key_schema;
  ASSERT_EQ(schema.size(), 2u);
  EXPECT_EQ(schema[0].attribute_name, "base_uri");
  EXPECT_EQ(schema[0].key_type, "HASH");
  EXPECT_EQ(schema[1].attribute_name, "version");
  EXPECT_EQ(schema[1].key_type, "RANGE");
  auto missing = client_->describe_table("no_such_table");
  EXPECT_ERROR_CODE(missing, Error::Code::kNotFound);
  EXPECT_EQ(missing.error().service_code(), "ResourceNotFoundException");
}

TEST_F(DynamoDbClientTest, ConditionalPutsTellAFailedConditionApart) {
  ASSERT_OK(client_->put_item(put_if_absent(entry("s3://b/t1", 1, "_versions/1.manifest"))));
  auto again = client_->put_item(put_if_absent(entry("s3://b/t1", 1, "other")));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), Error::Code::kPrecondition);
  EXPECT_EQ(again.error().service_code(), kConditionalCheckFailed);
  EXPECT_THAT(again.error().message(), HasSubstr("PutItem answered 400 ConditionalCheckFailed"));

  PutItemInput replace{kTable,
                       entry("s3://b/t1", 1, "_versions/1.manifest.final"),
                       "attribute_exists(base_uri) AND attribute_exists(version)",
                       {},
                       {}};
  ASSERT_OK(client_->put_item(replace));
  replace.item = entry("s3://b/t1", 7, "absent");
  EXPECT_ERROR_CODE(client_->put_item(replace), Error::Code::kPrecondition);

  ASSERT_OK_AND_ASSIGN(auto got,
                       client_->get_item(GetItemInput{kTable,
                                                      {{"base_uri", AttributeValue::s("s3://b/t1")},
                                                       {"version", AttributeValue::n("1")}},
                                                      std::nullopt}));
  ASSERT_TRUE(got.item.has_value());
  EXPECT_EQ(*got.item->at("path").as_s(), "_versions/1.manifest.final");
  ASSERT_OK_AND_ASSIGN(auto none,
                       client_->get_item(GetItemInput{kTable,
                                                      {{"base_uri", AttributeValue::s("s3://b/t1")},
                                                       {"version", AttributeValue::n("2")}},
                                                      std::nullopt}));
  EXPECT_FALSE(none.item.has_value());
}

TEST_F(DynamoDbClientTest, QueryFindsTheLatestVersionNumerically) {
  for (int version : {1, 2, 10, 9}) {
    ASSERT_OK(client_->put_item(
        put_if_absent(entry("s3://b/t2", version, "v" + std::to_string(version)))));
  }
  QueryInput latest;
  latest.table_name = kTable;
  latest.key_condition_expression = "base_uri = :base_uri";
  latest.expression_attribute_values = {{":base_uri", AttributeValue::s("s3://b/t2")}};
  latest.scan_index_forward = false;
  latest.limit = 1;
  ASSERT_OK_AND_ASSIGN(auto out, client_->query(latest));
  ASSERT_TRUE(out.items.has_value());
  ASSERT_EQ(out.items->size(), 1u);
  EXPECT_EQ(*out.items->front().at("version").as_n(), "10");
  EXPECT_TRUE(out.last_evaluated_key.has_value());

  latest.expression_attribute_values[":base_uri"] = AttributeValue::s("s3://b/none");
  ASSERT_OK_AND_ASSIGN(auto empty, client_->query(latest));
  EXPECT_TRUE(!empty.items || empty.items->empty());
}

TEST_F(DynamoDbClientTest, DebugFormsHoldNoSecret) {
  const std::string debug = client_->debug();
  EXPECT_THAT(debug, HasSubstr("DynamoDbClient"));
  for (const char* secret : {"ddb-key-id", "ddb-secret", "ddb-token"}) {
    EXPECT_THAT(debug, ::testing::Not(HasSubstr(secret)));
  }
}

struct JsonCase {
  const char* name;
  AttributeValue value;
  const char* json;
  friend void PrintTo(const JsonCase& c, std::ostream* out) { *out << c.name; }
};

class AttributeValueJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(AttributeValueJson, RoundTrips) {
  const auto& c = GetParam();
  EXPECT_EQ(to_json(c.value).dump(), c.json);
  ASSERT_OK_AND_ASSIGN(auto back, value_from_json(nlohmann::json::parse(c.json)));
  EXPECT_EQ(back, c.value);
}

AttributeValue list_of_two() {
  AttributeValue v{AttributeValue::Type::kL};
  v.list = {AttributeValue::s("a"), AttributeValue::n("1")};
  return v;
}

AttributeValue map_of_one() {
  AttributeValue v{AttributeValue::Type::kM};
  v.map = {{"k", AttributeValue::boolean(true)}};
  return v;
}

AttributeValue number_set() {
  AttributeValue v{AttributeValue::Type::kNS};
  v.set = {"1", "2.5"};
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Types, AttributeValueJson,
    ::testing::Values(JsonCase{"S", AttributeValue::s("text"), R"({"S":"text"})"},
                      JsonCase{"N", AttributeValue::n("18446744073709551615"),
                               R"({"N":"18446744073709551615"})"},
                      JsonCase{"B", AttributeValue::b("\x01\x02"), R"({"B":"AQI="})"},
                      JsonCase{"Bool", AttributeValue::boolean(false), R"({"BOOL":false})"},
                      JsonCase{"Null", AttributeValue{}, R"({"NULL":true})"},
                      JsonCase{"L", list_of_two(), R"({"L":[{"S":"a"},{"N":"1"}]})"},
                      JsonCase{"M", map_of_one(), R"({"M":{"k":{"BOOL":true}}})"},
                      JsonCase{"NS", number_set(), R"({"NS":["1","2.5"]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttributeValueJsonErrors, MalformedValuesAreRefused) {
  for (const char* text :
       {R"({"S":1})", R"({"X":"y"})", R"({"S":"a","N":"1"})", R"([])", R"({"B":"!!"})"}) {
    SCOPED_TRACE(text);
    EXPECT_ERROR_CODE(value_from_json(nlohmann::json::parse(text)), Error::Code::kInvalidResponse);
  }
}

}  // namespace
}  // namespace platform::cloud::dynamodb
