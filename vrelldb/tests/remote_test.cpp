#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/remote/db.hpp"
#include "vrelldb/remote/table.hpp"
#include "vrelldb/testing/vectors.hpp"
#include "vrelldb/tests/fixtures.hpp"

namespace vrelldb::remote {
namespace {

using platform::http::testing::LoopbackServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;

constexpr const char* kKey = "sk-remote-Zq81xKeyMaterial";

/// The value of header `name` in a received request's head, or "" when absent.
std::string header_of(const ReceivedRequest& request, const std::string& name) {
  const std::string marker = "\r\n" + name + ": ";
  const auto at = request.head.find(marker);
  if (at == std::string::npos) return "";
  const auto start = at + marker.size();
  return request.head.substr(start, request.head.find("\r\n", start) - start);
}

connection::ConnectBuilder remote_request(std::string uri, std::optional<std::string> key,
                                          std::optional<std::string> region,
                                          std::optional<std::string> host = {}) {
  auto request = connection::connect(std::move(uri));
  request.api_key = std::move(key);
  request.region = std::move(region);
  request.host_override = std::move(host);
  return request;
}

struct ConnectCase {
  std::string label;
  std::string uri;
  std::optional<std::string> key;
  std::optional<std::string> region;
  std::string expected;  // the error's display text, or "" for success
};

class RemoteConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(RemoteConnectTest, RefusesBadRequestsWithTheirTexts) {
  const auto& c = GetParam();
  // The hosted service's own checks; which locations reach it is ConnectionTest's.
  const auto db = remote_request(c.uri, c.key, c.region).execute_remote();
  if (c.expected.empty()) {
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    return;
  }
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().to_string(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RemoteConnectTest,
    ::testing::Values(
        ConnectCase{"NoRegion", "db://mydb", kKey, std::nullopt,
                    "Invalid input, A region is required when connecting to VrellDb Cloud"},
        ConnectCase{"NoKey", "db://mydb", std::nullopt, "us-east-1",
                    "Invalid input, An api_key is required when connecting to VrellDb Cloud"},
        ConnectCase{"NeitherReportsTheRegion", "db://mydb", std::nullopt, std::nullopt,
                    "Invalid input, A region is required when connecting to VrellDb Cloud"},
        ConnectCase{"NotAUrl", "dbfolder", kKey, "us-east-1",
                    "Http error: relative URL without a base"},
        ConnectCase{"BadPort", "db://mydb:99999", kKey, "us-east-1",
                    "Http error: invalid port number"},
        ConnectCase{"BadHostCharacter", "db://my db", kKey, "us-east-1",
                    "Http error: invalid domain character"},
        ConnectCase{"NoHost", "db:mydb", kKey, "us-east-1",
                    "Http error: Invalid database URL (missing host) 'db:mydb'"},
        ConnectCase{"EmptyHost", "db://", kKey, "us-east-1",
                    "Http error: Invalid database URL (missing host) 'db://'"},
        ConnectCase{"KeyWithLineFeed", "db://mydb", "abc\ndef", "us-east-1",
                    "Http error: non-ascii api key provided"},
        ConnectCase{"KeyWithDelete", "db://mydb", "abc\x7f", "us-east-1",
                    "Http error: non-ascii api key provided"},
        ConnectCase{"KeyWithAccent", "db://mydb", "cl\xc3\xa9", "us-east-1", ""},
        ConnectCase{"KeyWithTab", "db://mydb", "a\tb", "us-east-1", ""}),
    [](const auto& info) { return info.param.label; });

/// The remote database behind a connection.
const db::RemoteDatabase& remote_of(const connection::Connection& c) {
  return dynamic_cast<const db::RemoteDatabase&>(*c.internal());
}

std::vector<std::string> header_names(const db::RemoteDatabase& db) {
  std::vector<std::string> names;
  for (const auto& h : db.client().client()->default_headers()) names.push_back(h.name);
  return names;
}

TEST(RemoteClientTest, BaseAddressAndDefaultHeaders) {
  ASSERT_OK_AND_ASSIGN(auto plain, remote_request("db://mydb", kKey, "us-east-1").execute());
  EXPECT_EQ(remote_of(plain).client().host(), "https://mydb.us-east-1.api.vrelldb.com");
  EXPECT_EQ(header_names(remote_of(plain)), std::vector<std::string>{"x-api-key"});
  EXPECT_EQ(plain.internal()->display(),
            "RemoteDatabase(host=https://mydb.us-east-1.api.vrelldb.com)");

  ASSERT_OK_AND_ASSIGN(
      auto overridden,
      remote_request("db://mydb", kKey, "us-east-1", "http://127.0.0.1:9").execute());
  EXPECT_EQ(remote_of(overridden).client().host(), "http://127.0.0.1:9");
  EXPECT_EQ(header_names(remote_of(overridden)),
            (std::vector<std::string>{"x-api-key", "x-vrelldb-database"}));
  EXPECT_EQ(remote_of(overridden).client().client()->default_headers()[1].value.expose(), "mydb");

  ASSERT_OK_AND_ASSIGN(auto local, remote_request("db://mydb", kKey, "local").execute());
  EXPECT_EQ(header_names(remote_of(local)), (std::vector<std::string>{"x-api-key", "Host"}));
  EXPECT_EQ(remote_of(local).client().client()->default_headers()[1].value.expose(),
            "mydb.local.api.vrelldb.com");
}

/// A connection to a fake service on loopback.
class RemoteServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::LogCapture::instance().take();
    auto db = remote_request("db://mydb", kKey, "us-east-1", server_.url("")).execute();
    ASSERT_TRUE(db.has_value()) << db.error().to_string();
    db_ = std::move(*db);
  }

  // No text the code produced, and no log line, may hold the key.
  void TearDown() override {
    for (const auto& line : platform::testing::LogCapture::instance().take()) {
      EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
    }
    for (const auto& text : shown_) EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  }

  void answer(Reply reply) {
    server_.set_handler([reply](const ReceivedRequest&) { return reply; });
  }

  template <typename T>
  T keep_error_text(T result) {
    if (!result) shown_.push_back(result.error().to_string() + result.error().debug());
    return result;
  }

  LoopbackServer server_;
  connection::Connection db_{"", nullptr};
  std::vector<std::string> shown_;
};

struct ListCase {
  std::string label;
  std::optional<std::string> start_after;
  std::optional<std::uint32_t> limit;
  std::string path;
};

class RemoteListingTest : public RemoteServiceTest,
                          public ::testing::WithParamInterface<ListCase> {};

TEST_P(RemoteListingTest, SendsThePageAndKeepsTheServiceOrder) {
  answer(Reply::with(200, R"({"tables": ["b", "a"], "next": "x"})"));
  auto request = db_.table_names();
  request.start_after = GetParam().start_after;
  request.limit = GetParam().limit;
  ASSERT_OK_AND_ASSIGN(auto names, request.execute());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].path, GetParam().path);
  EXPECT_EQ(header_of(received[0], "x-api-key"), kKey);
  EXPECT_EQ(header_of(received[0], "x-vrelldb-database"), "mydb");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RemoteListingTest,
    ::testing::Values(ListCase{"Plain", std::nullopt, std::nullopt, "/v1/table/"},
                      ListCase{"LimitAndToken", "t1", 10, "/v1/table/?limit=10&page_token=t1"},
                      ListCase{"TokenOnly", "a b&c", std::nullopt, "/v1/table/?page_token=a+b%26c"},
                      ListCase{"LimitOnly", std::nullopt, 3, "/v1/table/?limit=3"}),
    [](const auto& info) { return info.param.label; });

struct StatusCase {
  std::string label;
  Reply reply;
  error::ErrorKind kind;
  std::string message;  // the error's display text
};

class RemoteStatusTest : public RemoteServiceTest,
                         public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RemoteStatusTest, ListingAndCreateCheckTheReply) {
  answer(GetParam().reply);
  const auto listed = keep_error_text(db_.table_names().execute());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), GetParam().kind);
  EXPECT_EQ(listed.error().to_string(), GetParam().message);
  // A create the service refuses is not reported as a created table.
  const auto created =
      keep_error_text(db_.create_empty_table("t", testing::vector_schema(4)).execute());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().to_string(), GetParam().message);
  // Redirects are not followed: the key goes to the caller's address only.
  EXPECT_EQ(server_.requests().size(), 2U);
}

Reply cut_off(int status) {
  Reply reply = Reply::with(status, "par");
  reply.missing_bytes = 10;
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteStatusTest,
    ::testing::Values(
        StatusCase{"NotFound", Reply::with(404, "not found"), error::ErrorKind::InvalidInput,
                   "Invalid input, not found"},
        StatusCase{"ServerError", Reply::with(500, "boom"), error::ErrorKind::Runtime,
                   "Runtime error: boom"},
        StatusCase{"Created", Reply::with(201, "made"), error::ErrorKind::Runtime,
                   "Runtime error: made"},
        StatusCase{"Redirect", Reply::with(302, "moved").header("Location", "http://127.0.0.1:9/x"),
                   error::ErrorKind::Runtime, "Runtime error: moved"},
        StatusCase{
            "Latin1Body",
            Reply::with(400, "caf\xe9").header("Content-Type", "text/plain; charset=ISO-8859-1"),
            error::ErrorKind::InvalidInput, "Invalid input, caf\xc3\xa9"},
        StatusCase{"Utf16BomOverridesCharset",
                   Reply::with(409, std::string("\xff\xfe"
                                                "o\0k\0",
                                                6))
                       .header("Content-Type", "text/plain; charset=utf-8"),
                   error::ErrorKind::InvalidInput, "Invalid input, ok"},
        StatusCase{"Utf8Bom", Reply::with(503, "\xef\xbb\xbfslow"), error::ErrorKind::Runtime,
                   "Runtime error: slow"},
        StatusCase{"UnreadableBody", cut_off(503), error::ErrorKind::Runtime,
                   "Runtime error: 503 Service Unavailable"}),
    [](const auto& info) { return info.param.label; });

struct DecodeCase {
  std::string label;
  std::string body;
  std::optional<std::vector<std::string>> tables;  // absent: an Http decoding error
};

class ListDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ListDecodeTest, DecodesOnlyAnObjectWithOneTablesArray) {
  const auto decoded = db::ListTablesResponse::decode(GetParam().body);
  if (GetParam().tables) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->tables, *GetParam().tables);
    return;
  }
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind(), error::ErrorKind::Http);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ListDecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", R"({"tables": []})", std::vector<std::string>{}},
        DecodeCase{"OtherKeysIgnored", R"({"x": 1, "tables": ["z", "a"]})",
                   std::vector<std::string>{"z", "a"}},
        DecodeCase{"NestedTablesKeyIsNotCounted", R"({"m": {"tables": 1}, "tables": ["a"]})",
                   std::vector<std::string>{"a"}},
        DecodeCase{"Missing", R"({"names": []})", std::nullopt},
        DecodeCase{"Duplicated", R"({"tables": ["a"], "tables": ["b"]})", std::nullopt},
        DecodeCase{"NotAnObject", R"(["a"])", std::nullopt},
        DecodeCase{"NotStrings", R"({"tables": [1]})", std::nullopt},
        DecodeCase{"NotAnArray", R"({"tables": "a"})", std::nullopt},
        DecodeCase{"NotJson", "tables", std::nullopt}),
    [](const auto& info) { return info.param.label; });

/// The batches of an Arrow IPC file.
std::vector<std::shared_ptr<::arrow::RecordBatch>> read_ipc_file(const std::string& body) {
  auto input = std::make_shared<::arrow::io::BufferReader>(::arrow::Buffer::FromString(body));
  auto reader = ::arrow::ipc::RecordBatchFileReader::Open(input);
  EXPECT_TRUE(reader.ok()) << reader.status().ToString();
  std::vector<std::shared_ptr<::arrow::RecordBatch>> out;
  if (!reader.ok()) return out;
  for (int i = 0; i < (*reader)->num_record_batches(); ++i)
    out.push_back(*(*reader)->ReadRecordBatch(i));
  return out;
}

TEST_F(RemoteServiceTest, CreateSendsAnIpcFileAndReturnsARemoteTable) {
  answer(Reply::with(200, ""));
  const auto first = testing::vector_batch(0, 3, 4);
  const auto second = testing::vector_batch(3, 2, 4);
  ASSERT_OK_AND_ASSIGN(
      auto table,
      db_.create_table("docs", arrow::reader_of(first->schema(), {first, second})).execute());
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/v1/table/docs/create");
  EXPECT_EQ(header_of(received[0], "Content-Type"), "application/vnd.apache.arrow.stream");
  EXPECT_EQ(header_of(received[0], "x-request-id"), "na");
  EXPECT_EQ(header_of(received[0], "x-api-key"), kKey);
  const auto batches = read_ipc_file(received[0].body);
  ASSERT_EQ(batches.size(), 2U);
  EXPECT_TRUE(batches[0]->Equals(*first));
  EXPECT_TRUE(batches[1]->Equals(*second));

  EXPECT_EQ(table.name(), "docs");
  EXPECT_EQ(table.display(), "RemoteTable(docs)");
  EXPECT_EQ(table.internal()->as_native(), nullptr);
  EXPECT_EQ(table.internal()->as_any(), table.internal().get());
  shown_ = {table.internal()->debug(), db_.internal()->debug(), db_.internal()->display()};
  EXPECT_NE(shown_[0].find("\"x-api-key\": Sensitive"), std::string::npos) << shown_[0];
  EXPECT_NE(shown_[1].find("\"x-vrelldb-database\": \"mydb\""), std::string::npos) << shown_[1];
}

TEST_F(RemoteServiceTest, EmptyTableSendsTheSchemaAlone) {
  answer(Reply::with(200, ""));
  ASSERT_OK(db_.create_empty_table("empty", testing::vector_schema(4)).execute());
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1U);
  auto input =
      std::make_shared<::arrow::io::BufferReader>(::arrow::Buffer::FromString(received[0].body));
  auto reader = ::arrow::ipc::RecordBatchFileReader::Open(input);
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  EXPECT_EQ((*reader)->num_record_batches(), 0);
  EXPECT_TRUE((*reader)->schema()->Equals(*testing::vector_schema(4)));
}

TEST_F(RemoteServiceTest, RefusedInputSendsNothing) {
  answer(Reply::with(200, ""));
  const auto failing =
      keep_error_text(db_.create_table("t", std::make_shared<testing::FailingReader>()).execute());
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().kind(), error::ErrorKind::Arrow);
  EXPECT_NE(failing.error().to_string().find("source went away"), std::string::npos);
  for (const std::string name : {"", "a b", "a/b", "../x"}) {
    const auto bad =
        keep_error_text(db_.create_empty_table(name, testing::vector_schema(4)).execute());
    ASSERT_FALSE(bad.has_value()) << name;
    EXPECT_EQ(bad.error().kind(), error::ErrorKind::InvalidTableName) << name;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RemoteServiceTest, UnsupportedOperationsSendNothing) {
  answer(Reply::with(200, ""));
  ASSERT_OK_AND_ASSIGN(auto table,
                       db_.create_empty_table("t", testing::vector_schema(4)).execute());
  const std::string expected = "VrellDBError: not supported: not yet implemented";
  std::vector<std::string> texts;
  const auto record = [&](const auto& result) {
    ASSERT_FALSE(result.has_value());
    texts.push_back(result.error().to_string());
  };
  record(db_.open_table("t").execute());
  record(db_.drop_table("t"));
  record(db_.drop_db());
  record(table.version());
  record(table.schema());
  record(table.count_rows());
  record(table.checkout(1));
  record(table.checkout_latest());
  record(table.restore());
  record(table.delete_rows("id > 1"));
  record(table.drop_columns({"id"}));
  record(table.optimize({}));
  for (const auto& text : texts) EXPECT_EQ(text, expected);
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST(RemoteTransportTest, NoServerIsAnHttpError) {
  const auto address = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port());
  ASSERT_OK_AND_ASSIGN(auto db, remote_request("db://mydb", kKey, "r", address).execute());
  const auto listed = db.table_names().execute();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().kind(), error::ErrorKind::Http);
  EXPECT_EQ(listed.error().to_string().find(kKey), std::string::npos);
}

TEST(RemoteRedactionTest, PasswordOfTheBaseAddressIsMasked) {
  ASSERT_OK_AND_ASSIGN(
      auto db,
      remote_request("db://mydb", kKey, "r", "https://user:hunter2@example.test").execute());
  for (const auto& text : {db.internal()->display(), db.internal()->debug()}) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_NE(text.find("user:***@example.test"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vrelldb::remote
