// The S3 calls against a real S3 protocol server on loopback, which checks every signature.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cloud/s3/client.hpp"
#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::cloud::s3 {
namespace {

using platform::cloud::testing::ProtocolServer;
using platform::cloud::testing::ServerKind;
using ::testing::HasSubstr;

aws::CredentialsProviderPtr server_keys(std::string id = testing::kS3KeyId,
                                        std::string secret = testing::kS3Secret) {
  return std::make_shared<aws::StaticProvider>(aws::Credentials{
      Secret(std::move(id)), Secret(std::move(secret)), std::nullopt, std::nullopt});
}

class S3ClientTest : public testing::ServerSuite<ServerKind::kS3> {
 protected:
  void SetUp() override {
    ServerSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Config config;
    config.bucket = "bucket";
    config.endpoint = server().endpoint();
    config.client.allow_http = true;  // the protocol server speaks plain http
    config.credentials = server_keys();
    auto made = Client::make(config);
    ASSERT_OK(made);
    client_ = *made;
  }

  std::string read(std::string_view key,
                   std::optional<std::pair<std::uint64_t, std::uint64_t>> range = {}) {
    std::string body;
    auto info = client_->get(key, range, [&](long, std::string_view chunk) {
      body.append(chunk);
      return true;
    });
    EXPECT_OK(info);
    return body;
  }

  std::shared_ptr<Client> client_;
};

TEST_F(S3ClientTest, PutGetRangesAndHead) {
  ASSERT_OK(client_->put("dir/a b+c.txt", "hello world"));
  EXPECT_EQ(read("dir/a b+c.txt"), "hello world");
  EXPECT_EQ(read("dir/a b+c.txt", std::pair{6u, 11u}), "world");
  ASSERT_OK_AND_ASSIGN(auto info, client_->head("dir/a b+c.txt"));
  EXPECT_EQ(info.size, 11u);
  EXPECT_TRUE(info.e_tag.has_value());
  EXPECT_GT(info.last_modified.time_since_epoch().count(), 0);
  ASSERT_OK(client_->put("empty", ""));
  ASSERT_OK_AND_ASSIGN(auto empty, client_->head("empty"));
  EXPECT_EQ(empty.size, 0u);
}

TEST_F(S3ClientTest, MissingObjectsAreNotFound) {
  auto head = client_->head("nope");
  EXPECT_ERROR_CODE(head, Error::Code::kNotFound);
  auto get = client_->get("nope", std::nullopt, [](long, std::string_view) { return true; });
  EXPECT_ERROR_CODE(get, Error::Code::kNotFound);
  EXPECT_EQ(get.error().service_code(), "NoSuchKey");
  EXPECT_THAT(get.error().message(), HasSubstr("GET s3://bucket/nope answered 404"));
}

TEST_F(S3ClientTest, UnknownKeysAreRefusedWithoutShowingThem) {
  Config config = client_->config();
  config.credentials = server_keys("UNKNOWNKEYID", "wrong-secret-value");
  ASSERT_OK_AND_ASSIGN(auto bad, Client::make(config));
  auto put = bad->put("x", "y");
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().code(), Error::Code::kUnauthenticated);
  EXPECT_THAT(put.error().message(), HasSubstr("InvalidAccessKeyId"));
  EXPECT_THAT(put.error().message(), ::testing::Not(HasSubstr("UNKNOWNKEYID")));
  EXPECT_THAT(put.error().message(), ::testing::Not(HasSubstr("wrong-secret-value")));
  EXPECT_THAT(bad->debug(), ::testing::Not(HasSubstr("wrong-secret-value")));
  EXPECT_THAT(bad->debug(), ::testing::Not(HasSubstr("UNKNOWNKEYID")));
}

TEST_F(S3ClientTest, MultipartUploadJoinsItsParts) {
  ASSERT_OK_AND_ASSIGN(auto id, client_->create_multipart("big/object"));
  const std::string first(5 * 1024 * 1024, 'a');
  ASSERT_OK_AND_ASSIGN(auto tag1, client_->upload_part("big/object", id, 1, first));
  ASSERT_OK_AND_ASSIGN(auto tag2, client_->upload_part("big/object", id, 2, "tail"));
  ASSERT_OK(client_->complete_multipart("big/object", id, {{1, tag1}, {2, tag2}}));
  ASSERT_OK_AND_ASSIGN(auto info, client_->head("big/object"));
  EXPECT_EQ(info.size, first.size() + 4);
  EXPECT_EQ(read("big/object", std::pair{first.size() - 2, first.size() + 4}), "aatail");
  // The server keeps no aborts; an unfinished upload leaves no object either way.
  ASSERT_OK_AND_ASSIGN(auto dropped, client_->create_multipart("big/dropped"));
  ASSERT_OK(client_->upload_part("big/dropped", dropped, 1, "x"));
  EXPECT_ERROR_CODE(client_->head("big/dropped"), Error::Code::kNotFound);
}

TEST_F(S3ClientTest, ListingsByLevelAndByPage) {
  for (const char* key : {"t/a/1", "t/a/2", "t/b/3", "t/c", "u/d"})
    ASSERT_OK(client_->put(key, key));
  ASSERT_OK_AND_ASSIGN(auto level, client_->list("t/", "/", std::nullopt));
  EXPECT_EQ(level.common_prefixes, (std::vector<std::string>{"t/a/", "t/b/"}));
  ASSERT_EQ(level.objects.size(), 1u);
  EXPECT_EQ(level.objects[0].key, "t/c");
  EXPECT_EQ(level.objects[0].size, 3u);

  std::vector<std::string> keys;
  std::optional<std::string> token;
  int pages = 0;
  do {
    ASSERT_OK_AND_ASSIGN(auto page, client_->list("t/", std::nullopt, token, std::nullopt, 2));
    for (const auto& o : page.objects) keys.push_back(o.key);
    token = page.next_token;
    ++pages;
  } while (token && pages < 10);
  EXPECT_EQ(keys, (std::vector<std::string>{"t/a/1", "t/a/2", "t/b/3", "t/c"}));
  EXPECT_EQ(pages, 2);
}

TEST_F(S3ClientTest, CopyAndBulkDelete) {
  ASSERT_OK(client_->put("src/x", "payload"));
  ASSERT_OK(client_->copy("src/x", "dst/x y"));
  EXPECT_EQ(read("dst/x y"), "payload");
  EXPECT_ERROR_CODE(client_->copy("src/missing", "dst/z"), Error::Code::kNotFound);

  ASSERT_OK(client_->put("del/1", "1"));
  ASSERT_OK(client_->put("del/2", "2"));
  ASSERT_OK_AND_ASSIGN(auto failures, client_->delete_objects({"del/1", "del/2"}));
  EXPECT_TRUE(failures.empty());
  ASSERT_OK_AND_ASSIGN(auto left, client_->list("del/", std::nullopt, std::nullopt));
  EXPECT_TRUE(left.objects.empty());
  ASSERT_OK(client_->delete_object("src/x"));
  ASSERT_OK(client_->delete_object("src/x"));
}

TEST_F(S3ClientTest, OnlyIfAbsentNeedsConditionalPuts) {
  auto refused = client_->put("cond", "1", /*if_absent=*/true);
  EXPECT_ERROR_CODE(refused, Error::Code::kService);
  EXPECT_THAT(refused.error().message(), HasSubstr("conditional puts"));
}

TEST(S3ClientConfig, AnHttpEndpointDoesNotAllowPlainHttpByItself) {
  Config config;
  config.bucket = "b";
  config.credentials = server_keys();
  ASSERT_OK_AND_ASSIGN(auto aws, Client::make(config));
  EXPECT_THAT(aws->debug(), HasSubstr("https://b.s3.us-east-1.amazonaws.com"));
  config.endpoint = "http://127.0.0.1:1";
  ASSERT_OK_AND_ASSIGN(auto local, Client::make(config));
  EXPECT_FALSE(local->config().client.allow_http);
  config.bucket = "";
  EXPECT_ERROR_CODE(Client::make(config), Error::Code::kInvalidConfig);
}

}  // namespace
}  // namespace platform::cloud::s3
