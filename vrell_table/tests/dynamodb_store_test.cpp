// The DynamoDB manifest store: its table check and its reading of answers against a fake service
// with canned answers, its conditional writes and queries against the DynamoDB server on
// loopback, and the "s3+ddb" handler built from a URI.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/io/commit/dynamodb.hpp"

namespace vrell_table::io::commit::dynamodb {
namespace {

namespace ddb = platform::cloud::dynamodb;
using platform::http::testing::LoopbackServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;
using vrell_core::error::ErrorKind;

// The tests search debug output for both values and error texts for the secret; neither may show
// up there.
constexpr const char* kKeyId = "AKIDEXAMPLEKEY";
constexpr const char* kSecret = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";

/// A new table name per use: the process remembers every table that passed its check.
std::string fresh_table(std::string_view stem) {
  // The process id keeps apart test processes that share a server, and the counter keeps apart
  // uses within one process: a first call with "check" gives for example `check-4711-1`. It is
  // atomic so that concurrent callers cannot get the same number.
  static std::atomic<int> counter = 0;
  return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A client with fixed region and static credentials for either kind of server in these tests.
// `endpoint` is a complete URL with its scheme.
std::shared_ptr<const ddb::Client> client_at(const std::string& endpoint) {
  ddb::Config config;
  config.region = "us-east-1";
  config.endpoint = endpoint;
  config.client.allow_http = true;  // the protocol server speaks plain http
  platform::cloud::aws::Credentials credentials;
  credentials.access_key_id = platform::cloud::Secret(kKeyId);
  credentials.secret_access_key = platform::cloud::Secret(kSecret);
  config.credentials = std::make_shared<platform::cloud::aws::StaticProvider>(credentials);
  // A configuration the client refuses is not handled here; value() ends the test at once.
  return ddb::Client::make(std::move(config)).value();
}

/// The operation of a request ("DescribeTable", ...), from its target header.
std::string operation_of(const ReceivedRequest& request) {
  // DynamoDB's JSON protocol names the operation in the X-Amz-Target header. From
  // `DynamoDB_20120810.GetItem\r\n` this takes the text after the marker up to the carriage
  // return, giving "GetItem".
  const std::string marker = "DynamoDB_20120810.";
  const auto at = request.head.find(marker);
  // An empty name matches no canned answer, so the fake replies with its 400.
  if (at == std::string::npos) return "";
  const auto end = request.head.find('\r', at);
  return request.head.substr(at + marker.size(), end - at - marker.size());
}

/// A fake service that answers each operation with a canned body and counts the requests.
class FakeDynamoDb {
 public:
  // The handler captures `this`, so the object must stay where it was built while the server runs.
  FakeDynamoDb() {
    server_.set_handler([this](const ReceivedRequest& request) {
      // The lock covers both push_backs, so index i of `requests_` and of `bodies_` describe the
      // same request, and it guards against answer() replacing a body meanwhile.
      std::lock_guard lock(mutex_);
      requests_.push_back(operation_of(request));
      bodies_.push_back(request.body);
      auto it = answers_.find(requests_.back());
      // An operation without a canned answer is refused with 400. Tests use this to make one
      // operation fail by simply not preparing it.
      return it == answers_.end() ? Reply::with(400, R"({"__type":"x#ValidationException"})")
                                  : Reply::with(200, it->second);
    });
  }
  void answer(const std::string& operation, std::string body) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier answer, so a test can change what the service says between two calls.
    answers_[operation] = std::move(body);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock; later requests do not change it.
    return requests_;
  }
  /// The JSON bodies of the requests, in order.
  std::vector<nlohmann::json> bodies() const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    // parse throws on a body that is not JSON, which fails the test.
    for (const auto& b : bodies_) out.push_back(nlohmann::json::parse(b));
    return out;
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  // Mutable because the const readers lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> requests_;
  // Declared last and so destroyed first, while the mutex and the containers used by its handler
  // still exist.
  LoopbackServer server_;
};

// Builds a DescribeTable answer around a key schema given as JSON text. An empty string leaves the
// KeySchema member out altogether, which is a different case from an empty list.
std::string describe_with(const std::string& key_schema) {
  // The raw string opens two objects, the outer one and "Table"; the final "}}" closes both.
  return R"({"Table":{"TableName":"t","TableStatus":"ACTIVE")" +
         (key_schema.empty() ? std::string() : ",\"KeySchema\":" + key_schema) + "}}";
}

// ---- The table check ---------------------------------------------------------------------------

struct SchemaCase {
  const char* name;
  std::string describe;  ///< the DescribeTable answer
  std::string error;     ///< after "dynamodb table: <name> ", or empty when accepted
};

// The parameter is a whole service answer, so that malformed descriptions can be tested that a
// real server would not send.
class TableCheckTest : public ::testing::TestWithParam<SchemaCase> {};

// Building the store is what triggers the check, so no store method is called.
TEST_P(TableCheckTest, AcceptsOnlyBaseUriAndVersionKeys) {
  FakeDynamoDb fake;
  fake.answer("DescribeTable", GetParam().describe);
  // A fresh name matters here: a table name that had passed before would be accepted without a
  // request, and the canned description would go unread.
  const std::string table = fresh_table("check");
  auto store = DynamoDBExternalManifestStore::new_external_store(client_at(fake.endpoint()), table,
                                                                 "vrelldb");
  if (GetParam().error.empty()) {
    ASSERT_OK(store);
  } else {
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind(), ErrorKind::IO);
    // The whole text is compared, including the generated table name, for example "dynamodb table:
    // check-4711-3 does not exist".
    EXPECT_EQ(store.error().message(), "dynamodb table: " + table + " " + GetParam().error);
  }
}

// These are strings and not literals so that the cases can join them with +.
const std::string kHash = R"({"AttributeName":"base_uri","KeyType":"HASH"})";
const std::string kRange = R"({"AttributeName":"version","KeyType":"RANGE"})";

// The order of the keys is free, but their names are matched exactly: "Version" is refused.
// NoKeyType has a single entry and still reports the undefined type instead of the missing pair.
// SameKeyTwice has two entries, so counting them is not enough; one must be HASH and one RANGE.
INSTANTIATE_TEST_SUITE_P(
    Schemas, TableCheckTest,
    ::testing::Values(
        SchemaCase{"HashThenRange", describe_with("[" + kHash + "," + kRange + "]"), ""},
        SchemaCase{"RangeThenHash", describe_with("[" + kRange + "," + kHash + "]"), ""},
        SchemaCase{"NoDescription", "{}", "does not exist"},
        SchemaCase{"NoKeySchema", describe_with(""), "does not have a key schema"},
        SchemaCase{"OnlyHash", describe_with("[" + kHash + "]"), "must have HASH and RANGE keys"},
        SchemaCase{"NoKeyType", describe_with(R"([{"AttributeName":"version"}])"),
                   "key types must be defined"},
        SchemaCase{"NoAttributeName", describe_with("[" + kHash + R"(,{"KeyType":"RANGE"}])"),
                   "key must have an attribute name"},
        SchemaCase{
            "VersionInOtherCase",
            describe_with("[" + kHash + R"(,{"AttributeName":"Version","KeyType":"RANGE"}])"),
            "unknown key type encountered name:Version"},
        SchemaCase{"KeysSwapped",
                   describe_with(R"([{"AttributeName":"version","KeyType":"HASH"},)"
                                 R"({"AttributeName":"base_uri","KeyType":"RANGE"}])"),
                   "unknown key type encountered name:base_uri"},
        SchemaCase{"SameKeyTwice", describe_with("[" + kRange + "," + kRange + "]"),
                   "must have HASH and RANGE keys, named `base_uri` and `version` respectively"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one table name through a refused check, an accepted one and a third store that must not
// check again.
TEST(TableCheckTest, ATablePassesItsCheckOncePerProcess) {
  FakeDynamoDb fake;
  const std::string table = fresh_table("once");
  // A description without a key schema makes the first check fail.
  fake.answer("DescribeTable", describe_with(""));
  // A failed check is not remembered: the next store asks again.
  EXPECT_FALSE(DynamoDBExternalManifestStore::new_external_store(client_at(fake.endpoint()), table,
                                                                 "vrelldb"));
  // The description is corrected for the same name, so the second store can succeed only by asking
  // again.
  fake.answer("DescribeTable", describe_with("[" + kHash + "," + kRange + "]"));
  ASSERT_OK_AND_ASSIGN(auto store, DynamoDBExternalManifestStore::new_external_store(
                                       client_at(fake.endpoint()), table, "vrelldb"));
  // Even a table that changed since is not asked about again.
  fake.answer("DescribeTable", "{}");
  // The canned answer now says that the table does not exist; success shows that it was not
  // consulted. The client is a new one, so what is remembered does not belong to a client.
  ASSERT_OK(DynamoDBExternalManifestStore::new_external_store(client_at(fake.endpoint()), table,
                                                              "vrelldb"));
  // Three stores were requested, but just the first two sent a DescribeTable.
  EXPECT_EQ(fake.requests(), (std::vector<std::string>{"DescribeTable", "DescribeTable"}));
  // The debug text names the client, the table and the committer, and must leave out both
  // credential values.
  const std::string debug = store->debug();
  EXPECT_TRUE(debug.starts_with("DynamoDBExternalManifestStore { client: DynamoDbClient {"))
      << debug;
  EXPECT_TRUE(debug.ends_with("table_name: \"" + table + "\", commiter_name: \"vrelldb\" }"));
  EXPECT_EQ(debug.find(kSecret), std::string::npos);
  EXPECT_EQ(debug.find(kKeyId), std::string::npos);
}

// ---- Reading answers ----------------------------------------------------------------------------

struct AnswerCase {
  const char* name;
  const char* operation;  ///< "GetItem" or "Query"
  std::string body;
  ErrorKind kind;
  std::string message;  ///< "{t}" stands for the table name
};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, RefusesMalformedItems) {
  const auto& c = GetParam();
  FakeDynamoDb fake;
  // The table check runs first and must pass, otherwise the answer under test would never be
  // requested.
  fake.answer("DescribeTable", describe_with("[" + kHash + "," + kRange + "]"));
  fake.answer(c.operation, c.body);
  const std::string table = fresh_table("answers");
  ASSERT_OK_AND_ASSIGN(auto store, DynamoDBExternalManifestStore::new_external_store(
                                       client_at(fake.endpoint()), table, "vrelldb"));
  std::string expected = c.message;
  // The table name is generated at run time, so the case can only hold a placeholder of three
  // characters. Texts without it are compared as they are.
  if (auto at = expected.find("{t}"); at != std::string::npos) expected.replace(at, 3, table);
  const auto check = [&](const Error& e) {
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), expected);
  };
  // GetItem is reached through get and Query through get_latest_version. The other operation has
  // no canned answer, so a store that sent the wrong one would get a 400 and a different error
  // text.
  if (std::string_view(c.operation) == "GetItem") {
    auto got = store->get("b/t", 7);
    ASSERT_FALSE(got.has_value());
    check(got.error());
  } else {
    auto got = store->get_latest_version("b/t");
    ASSERT_FALSE(got.has_value());
    check(got.error());
  }
}

// A Query answer with exactly one item made of the given attributes.
std::string items(const std::string& attributes) { return R"({"Items":[{)" + attributes + "}]}"; }

// An absent item is NotFound while a malformed one is IO, so callers can tell "no such version"
// from a broken table. DynamoDB carries numbers as strings, and the store reads them as unsigned
// whole numbers: "1.5" and "-1" both fail on a character that is not a digit. TwoItems is refused
// although the query asks for one, since the fake ignores the limit.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        AnswerCase{"NoItem", "GetItem", "{}", ErrorKind::NotFound,
                   "dynamodb not found: base_uri: b/t; version: 7"},
        AnswerCase{"NoPath", "GetItem", R"({"Item":{"version":{"N":"7"}}})", ErrorKind::IO,
                   "key path is not present"},
        AnswerCase{"PathNotString", "GetItem", R"({"Item":{"path":{"N":"7"}}})", ErrorKind::IO,
                   "key path is not a string"},
        AnswerCase{"NoVersion", "Query", items(R"("path":{"S":"p"})"), ErrorKind::IO,
                   "dynamodb error: found entries for b/t but the returned data does not contain "
                   "version column"},
        AnswerCase{"NoPathColumn", "Query", items(R"("version":{"N":"3"})"), ErrorKind::IO,
                   "dynamodb error: found entries for b/t but the returned data does not contain "
                   "path column"},
        AnswerCase{
            "VersionAsString", "Query", items(R"("version":{"S":"3"},"path":{"S":"p"})"),
            ErrorKind::IO,
            "dynamodb error: found entries for b/t but the returned data is not number type"},
        AnswerCase{
            "PathAsNumber", "Query", items(R"("version":{"N":"3"},"path":{"N":"4"})"),
            ErrorKind::IO,
            "dynamodb error: found entries for b/t but the returned data is not number type"},
        AnswerCase{"Fraction", "Query", items(R"("version":{"N":"1.5"},"path":{"S":"p"})"),
                   ErrorKind::IO,
                   "dynamodb error: could not parse the version number returned 1.5, error: "
                   "invalid digit found in string"},
        AnswerCase{"Negative", "Query", items(R"("version":{"N":"-1"},"path":{"S":"p"})"),
                   ErrorKind::IO,
                   "dynamodb error: could not parse the version number returned -1, error: "
                   "invalid digit found in string"},
        AnswerCase{"TwoItems", "Query",
                   R"({"Items":[{"version":{"N":"2"},"path":{"S":"p"}},)"
                   R"({"version":{"N":"1"},"path":{"S":"q"}}]})",
                   ErrorKind::IO, "dynamodb table: {t} return unexpect number of items"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compares the exact JSON of each request, so a change to a condition or a read option shows up
// here even if a server would accept it.
TEST(RequestTest, EachOperationSendsItsOneRequest) {
  FakeDynamoDb fake;
  fake.answer("DescribeTable", describe_with("[" + kHash + "," + kRange + "]"));
  // The item has a path but no version, which is enough for get, as the caller already knows the
  // version.
  fake.answer("GetItem", R"({"Item":{"path":{"S":"p"}}})");
  fake.answer("Query", R"({"Items":[]})");
  fake.answer("PutItem", "{}");
  const std::string table = fresh_table("requests");
  ASSERT_OK_AND_ASSIGN(auto store, DynamoDBExternalManifestStore::new_external_store(
                                       client_at(fake.endpoint()), table, "vrelldb"));
  ASSERT_OK(store->get("b/t", 12));
  ASSERT_OK(store->get_consistent("b/t", 12));
  // No items means that the base has no versions yet; this is an empty optional and not an error.
  ASSERT_OK_AND_ASSIGN(auto none, store->get_latest_version("b/t"));
  EXPECT_EQ(none, std::nullopt);
  ASSERT_OK(store->put_if_not_exists("b/t", 12, "s"));
  ASSERT_OK(store->put_if_exists("b/t", 12, "f"));
  const auto bodies = fake.bodies();
  // One DescribeTable from building the store plus the five calls above. The indexes below follow
  // that order, and the assertion must stop the test before they are used on a shorter list.
  ASSERT_EQ(bodies.size(), 6u);
  // The version is a JSON string, "12", under the type tag N, as DynamoDB expects for numbers.
  const nlohmann::json key = {{"base_uri", {{"S", "b/t"}}}, {"version", {{"N", "12"}}}};
  // The extra parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ(bodies[0], (nlohmann::json{{"TableName", table}}));
  EXPECT_EQ(bodies[1], (nlohmann::json{{"TableName", table}, {"Key", key}}));
  // Differs from the plain get in ConsistentRead alone: without it DynamoDB may answer with a
  // state older than the latest write.
  EXPECT_EQ(bodies[2],
            (nlohmann::json{{"TableName", table}, {"Key", key}, {"ConsistentRead", true}}));
  // Reading the sort key backwards with a limit of one makes the service return just the largest
  // version, instead of listing all of them.
  EXPECT_EQ(bodies[3],
            (nlohmann::json{{"TableName", table},
                            {"KeyConditionExpression", "base_uri = :base_uri"},
                            {"ExpressionAttributeValues", {{":base_uri", {{"S", "b/t"}}}}},
                            {"ScanIndexForward", false},
                            {"Limit", 1}}));
  // Both writes send the same item and differ in path and condition. The condition is evaluated by
  // the service together with the write, so no separate read is needed that another writer could
  // get ahead of.
  const auto put = [&](const char* path, const char* condition) {
    nlohmann::json item = key;
    item["path"] = {{"S", path}};
    item["commiter"] = {{"S", "vrelldb"}};
    return nlohmann::json{{"TableName", table}, {"Item", item}, {"ConditionExpression", condition}};
  };
  EXPECT_EQ(bodies[4],
            put("s", "attribute_not_exists(base_uri) AND attribute_not_exists(version)"));
  EXPECT_EQ(bodies[5], put("f", "attribute_exists(base_uri) AND attribute_exists(version)"));
}

// The request itself fails here, unlike the answers above, which arrive with status 200 and bad
// content.
TEST(AnswerTest, AFailedRequestNamesTheFailureAndItsCause) {
  FakeDynamoDb fake;
  fake.answer("DescribeTable", describe_with("[" + kHash + "," + kRange + "]"));
  ASSERT_OK_AND_ASSIGN(auto store, DynamoDBExternalManifestStore::new_external_store(
                                       client_at(fake.endpoint()), fresh_table("fail"), "vrelldb"));
  auto put = store->put_if_not_exists("b/t", 1, "p");  // the fake refuses PutItem
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().kind(), ErrorKind::IO);
  // The start names the operation and the status; the cause follows after ", source: ". The text
  // in between is left open.
  EXPECT_TRUE(put.error().message().starts_with("dynamodb error: DynamoDB PutItem answered 400"))
      << put.error().message();
  EXPECT_NE(put.error().message().find(", source: Error {"), std::string::npos);
  // The error is built from a failed signed request, so it is checked that the secret did not get
  // into the text.
  EXPECT_EQ(put.error().message().find(kSecret), std::string::npos);
}

// ---- Against the DynamoDB server ---------------------------------------------------------------

class DynamoDbStoreTest : public platform::cloud::testing::ServerSuite<
                              platform::cloud::testing::ServerKind::kDynamoDb> {
 protected:
  // Creates a table of its own for each test, so versions written by one test are not seen by
  // another.
  void SetUp() override {
    ServerSuite::SetUp();
    // The base SetUp may skip or fail, and that only returns from the base function; without this
    // line the code below would use a server that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = client_at(server().endpoint());
    table_ = fresh_table("versions");
    // The version is declared as a number. That makes the sort key order numerically, which the
    // query for the latest version relies on.
    ddb::CreateTableInput create{table_,
                                 {{"base_uri", "S"}, {"version", "N"}},
                                 {{"base_uri", "HASH"}, {"version", "RANGE"}}};
    ASSERT_TRUE(client_->create_table(create));
    auto made = DynamoDBExternalManifestStore::new_external_store(client_, table_, "vrelldb");
    // Needed before the dereference below, and it reports why the check refused the table.
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    store_ = *made;
  }
  // Reads through the client and not through the store, so a test can see attributes that get does
  // not return, such as "commiter".
  std::optional<ddb::Item> item(const std::string& base, std::uint64_t version) {
    auto got = client_->get_item({table_,
                                  {{"base_uri", ddb::AttributeValue::s(base)},
                                   {"version", ddb::AttributeValue::n(std::to_string(version))}},
                                  true});
    // A failed request and an absent item both come back as nullopt; this EXPECT is what tells
    // them apart.
    EXPECT_TRUE(got.has_value());
    return got ? got->item : std::nullopt;
  }

  std::shared_ptr<const ddb::Client> client_;
  std::string table_;
  external_manifest::ExternalManifestStorePtr store_;
};

// The first put claims a version and the second must lose, as two writers committing version 1
// would.
TEST_F(DynamoDbStoreTest, ConditionalPutsCreateOnlyNewAndReplaceOnlyOldItems) {
  ASSERT_OK(store_->put_if_not_exists("b/t", 1, "b/t/_versions/1.manifest-u"));
  auto again = store_->put_if_not_exists("b/t", 1, "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message().find("ConditionalCheckFailedException"), std::string::npos)
      << again.error().message();
  // The losing put must not have changed the stored path.
  ASSERT_OK_AND_ASSIGN(auto path, store_->get("b/t", 1));
  EXPECT_EQ(path, "b/t/_versions/1.manifest-u");

  ASSERT_OK(store_->put_if_exists("b/t", 1, "b/t/_versions/1.manifest"));
  // Replacing a version that was never created fails, and the next line shows that it did not
  // create the item either, as an unconditional put would have done.
  EXPECT_FALSE(store_->put_if_exists("b/t", 2, "b/t/_versions/2.manifest").has_value());
  EXPECT_EQ(item("b/t", 2), std::nullopt);
  const auto one = item("b/t", 1);
  ASSERT_TRUE(one.has_value());
  // The path is the one from put_if_exists, which replaced the path ending in "-u".
  EXPECT_EQ(one->at("path"), ddb::AttributeValue::s("b/t/_versions/1.manifest"));
  EXPECT_EQ(one->at("commiter"), ddb::AttributeValue::s("vrelldb"));
  EXPECT_ERROR_CODE(store_->get("b/t", 2), ErrorKind::NotFound);
}

TEST_F(DynamoDbStoreTest, TheLatestVersionIsTheNumericallyLargestOfItsBase) {
  ASSERT_OK_AND_ASSIGN(auto none, store_->get_latest_version("b/t"));
  EXPECT_EQ(none, std::nullopt);
  // As text "9" would sort after "10", and by insertion 9 is the newest; only numeric order gives
  // 10.
  for (const std::uint64_t v : {2u, 10u, 9u}) {
    ASSERT_OK(store_->put_if_not_exists("b/t", v, "p" + std::to_string(v)));
  }
  // A larger version under another base must not leak into the answer for "b/t".
  ASSERT_OK(store_->put_if_not_exists("b/u", 99, "elsewhere"));
  ASSERT_OK_AND_ASSIGN(auto latest, store_->get_latest_version("b/t"));
  EXPECT_EQ(latest, (std::pair<std::uint64_t, std::string>{10, "p10"}));
  // The largest uint64, 2^64 - 1. It does not fit in a signed 64-bit integer and a double would
  // round it, so it shows that the number survives the trip in both directions.
  ASSERT_OK(store_->put_if_not_exists("b/t", 18446744073709551615ull, "max"));
  ASSERT_OK_AND_ASSIGN(auto largest, store_->get_latest_version("b/t"));
  EXPECT_EQ(largest, (std::pair<std::uint64_t, std::string>{18446744073709551615ull, "max"}));
}

// Covers the way from a URI to a working handler: the table comes from the query parameter, the
// endpoint from the environment, and the region and credentials from the storage options.
TEST_F(DynamoDbStoreTest, AnS3DdbUriBuildsTheExternalHandlerOverThisServer) {
  // Set for this scope only; it has to be in place before the handler is built.
  platform::testing::ScopedEnv endpoint("DYNAMODB_ENDPOINT", server().endpoint());
  vrell_io::object_store::ObjectStoreParams params;
  params.storage_options = std::map<std::string, std::string>{{"aws_access_key_id", kKeyId},
                                                              {"aws_secret_access_key", kSecret},
                                                              {"aws_region", "eu-west-1"},
                                                              {"allow_http", "true"}};
  ASSERT_OK_AND_ASSIGN(auto handler,
                       commit_handler_from_url("s3+ddb://bucket/t?ddbTableName=" + table_, params));
  // The debug text is used to see which region and endpoint arrived in the client.
  const std::string debug = handler->debug();
  EXPECT_TRUE(
      debug.starts_with("ExternalManifestCommitHandler { external_manifest_store: "
                        "DynamoDBExternalManifestStore { client: DynamoDbClient { region: "
                        "\"eu-west-1\", endpoint: \"" +
                        server().endpoint()))
      << debug;
  EXPECT_EQ(debug.find(kSecret), std::string::npos);
  EXPECT_EQ(debug.find(kKeyId), std::string::npos);
  // A table that is not there: the store's error, unchanged.
  auto missing = commit_handler_from_url("s3+ddb://bucket/t?ddbTableName=absent-table", params);
  // No test creates this table, so the service's own ResourceNotFoundException has to come through
  // in the message.
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::IO);
  EXPECT_TRUE(missing.error().message().starts_with("dynamodb error: "))
      << missing.error().message();
  EXPECT_NE(missing.error().message().find("ResourceNotFoundException"), std::string::npos);
  EXPECT_EQ(missing.error().message().find(kSecret), std::string::npos);
}

// Uses a provider that changes its answer on each call, so a cached credential would be noticed at
// once.
TEST(DynamoDbCredentialsTest, TheAdaptorAsksTheStoreProviderEveryTimeAndExpiresInTenMinutes) {
  struct Counting final : vrell_io::client::AwsCredentialProvider {
    std::string debug() const override { return "Counting"; }
    vrell_io::client::Result<std::shared_ptr<const vrell_io::client::AwsCredential>>
    get_credential() override {
      // The third call fails, which lets the same adaptor show the error path after two successes.
      if (++calls == 3) {
        return std::unexpected(vrell_io::client::ClientError::generic("Counting", "expired"));
      }
      return std::make_shared<const vrell_io::client::AwsCredential>(
          vrell_io::client::AwsCredential{"id" + std::to_string(calls), "secret", "token"});
    }
    int calls = 0;
  };
  auto provider = std::make_shared<Counting>();
  OSObjectStoreToAwsCredAdaptor adaptor(provider);
  EXPECT_EQ(adaptor.debug(), "OSObjectStoreToAwsCredAdaptor { Counting }");
  // Taken before the first call, to give the lower bound for its expiry.
  const auto before = platform::cloud::Clock::now();
  ASSERT_OK_AND_ASSIGN(auto first, adaptor.provide_credentials());
  ASSERT_OK_AND_ASSIGN(auto second, adaptor.provide_credentials());
  EXPECT_EQ(first.access_key_id.expose(), "id1");
  // "id2" shows that the second call reached the provider again and did not reuse "id1".
  EXPECT_EQ(second.access_key_id.expose(), "id2");
  EXPECT_EQ(second.secret_access_key.expose(), "secret");
  ASSERT_TRUE(second.session_token.has_value());
  EXPECT_EQ(second.session_token->expose(), "token");
  ASSERT_TRUE(first.expiry.has_value());
  // The adaptor reads the clock at some moment between `before` and now, so the expiry must lie
  // between those two times plus 600 seconds. The pair of bounds avoids comparing with an exact
  // time.
  EXPECT_GE(*first.expiry, before + std::chrono::seconds(600));
  EXPECT_LE(*first.expiry, platform::cloud::Clock::now() + std::chrono::seconds(600));
  // This is the provider's third call. Its error becomes a credentials error that keeps the
  // original text.
  auto failed = adaptor.provide_credentials();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), platform::cloud::Error::Code::kCredentials);
  EXPECT_NE(failed.error().message().find("expired"), std::string::npos);
}

// The URI is well formed and names a table, so the failure has to come from the DynamoDB side,
// which the message prefix shows.
TEST(DynamoDbUriTest, AnUnreachableEndpointFailsAfterTheUriChecks) {
  platform::testing::ScopedEnv endpoint(
      "DYNAMODB_ENDPOINT", "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()));
  vrell_io::object_store::ObjectStoreParams params;
  params.storage_options = std::map<std::string, std::string>{{"aws_access_key_id", kKeyId},
                                                              {"aws_secret_access_key", kSecret}};
  auto r = commit_handler_from_url("s3+ddb://bucket/t?ddbTableName=versions", params);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::IO);
  EXPECT_TRUE(r.error().message().starts_with("dynamodb error: ")) << r.error().message();
}

// DYNAMODB_ENDPOINT may have been set for some other program: its signed requests, session
// token included, go there in plain http only when the location asks for plain http.
TEST(DynamoDbUriTest, AnHttpEndpointFromTheEnvironmentIsReachedOnlyWithAllowHttp) {
  // Records what arrives, so the test can check that nothing was sent, and not merely that the
  // call failed.
  LoopbackServer listener;
  listener.set_handler([](const ReceivedRequest&) { return Reply::with(400, "{}"); });
  platform::testing::ScopedEnv endpoint("DYNAMODB_ENDPOINT", listener.url(""));
  // Clears both variables for the test, so that a setting in the developer's shell cannot permit
  // plain http.
  platform::testing::ScopedEnv no_allow("ALLOW_HTTP", nullptr);
  platform::testing::ScopedEnv no_aws_allow("AWS_ALLOW_HTTP", nullptr);
  vrell_io::object_store::ObjectStoreParams params;
  // The session token has the same value as the secret key, so one search of the error text covers
  // both.
  params.storage_options = std::map<std::string, std::string>{
      {"aws_access_key_id", kKeyId}, {"aws_secret_access_key", kSecret}, {"aws_session_token", kSecret}};

  auto refused = commit_handler_from_url("s3+ddb://bucket/t?ddbTableName=plain-refused", params);
  ASSERT_FALSE(refused.has_value());
  // The streamed part is evaluated only when the check fails, that is when there is a first
  // request; front() is not called on an empty list.
  EXPECT_TRUE(listener.requests().empty()) << listener.requests().front().head;
  EXPECT_EQ(refused.error().message().find(kSecret), std::string::npos);

  // The same parameters with one option added. The refused attempt must come first, as the check
  // above needs a listener that has received nothing.
  params.storage_options->emplace("allow_http", "true");
  auto asked = commit_handler_from_url("s3+ddb://bucket/t?ddbTableName=plain-asked", params);
  EXPECT_FALSE(asked.has_value());  // the listener answers 400
  // Both attempts fail, so the difference is seen at the listener: this time a request arrived.
  ASSERT_FALSE(listener.requests().empty());
  // The request that went out was signed, which is why it must not be sent in plain http unasked.
  EXPECT_NE(listener.requests().front().head.find("Authorization: AWS4-HMAC-SHA256"),
            std::string::npos);
}

}  // namespace
}  // namespace vrell_table::io::commit::dynamodb
