// The "s3+ddb" handler's DynamoDB address comes from DYNAMODB_ENDPOINT, which may have been set
// for some other program: its signed requests go there in plain http only when the location asks
// for it, through allow_http or the S3 cloud's own variable, never through a name no cloud owns.
// The address is a loopback listener that records what reached it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/scoped_env.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_table/io/commit.hpp"

namespace vrell_table::io::commit {
namespace {

using platform::http::testing::LoopbackServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;
using platform::testing::ScopedEnv;

constexpr const char* kKeyId = "AKIDPLAINHTTPDDB";
constexpr const char* kSecret = "ddb-plain-http-secret-value";

struct AskCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> environment;
  std::optional<std::string> allow_http;  // the location's option, when given
  bool reached;
  friend void PrintTo(const AskCase& c, std::ostream* out) { *out << c.name; }
};

class DynamoDbPlainHttp : public ::testing::TestWithParam<AskCase> {};

TEST_P(DynamoDbPlainHttp, IsUsedOnlyWhenTheLocationAsks) {
  LoopbackServer listener;
  listener.set_handler([](const ReceivedRequest&) { return Reply::with(400, "{}"); });
  const ScopedEnv endpoint("DYNAMODB_ENDPOINT", listener.url(""));
  std::vector<std::unique_ptr<ScopedEnv>> environment;
  for (const char* name : {"ALLOW_HTTP", "AWS_ALLOW_HTTP"}) {
    environment.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  }
  for (const auto& [name, value] : GetParam().environment) {
    environment.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  vrell_io::object_store::ObjectStoreParams params;
  params.storage_options = std::map<std::string, std::string>{{"aws_access_key_id", kKeyId},
                                                              {"aws_secret_access_key", kSecret}};
  if (GetParam().allow_http) params.storage_options->emplace("allow_http", *GetParam().allow_http);

  const auto handler =
      commit_handler_from_url("s3+ddb://bucket/t?ddbTableName=plain-http-asks", params);
  ASSERT_FALSE(handler.has_value()) << "the listener knows no table";
  EXPECT_EQ(handler.error().message().find(kSecret), std::string::npos);
  if (GetParam().reached) {
    ASSERT_FALSE(listener.requests().empty()) << handler.error().message();
  } else {
    EXPECT_NE(handler.error().message().find("refusing plain http"), std::string::npos)
        << handler.error().message();
    EXPECT_TRUE(listener.requests().empty()) << listener.requests().front().head;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Asks, DynamoDbPlainHttp,
    ::testing::Values(
        AskCase{"NothingAsked", {}, std::nullopt, false},
        AskCase{"GenericVariable", {{"ALLOW_HTTP", "true"}}, std::nullopt, false},
        AskCase{"S3Variable", {{"AWS_ALLOW_HTTP", "true"}}, std::nullopt, true},
        AskCase{"OptionFalseOverTheVariable", {{"AWS_ALLOW_HTTP", "true"}}, "false", false},
        AskCase{"OptionTrue", {}, "true", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_table::io::commit
