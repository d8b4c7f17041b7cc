// A client speaks plain http only when its options say allow_http: one built without the field
// refuses an http:// endpoint before any request, so no key, token, SAS or signature reaches it.
// The endpoint is a loopback listener that records what reached it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/cloud/azure/client.hpp"
#include "platform/cloud/dynamodb/client.hpp"
#include "platform/cloud/gcs/client.hpp"
#include "platform/cloud/s3/client.hpp"
#include "platform/http/tests/loopback_server.hpp"

namespace platform::cloud {
namespace {

using platform::http::testing::LoopbackServer;
using ::testing::HasSubstr;

constexpr const char* kSecret = "plain-http-secret-value";

aws::CredentialsProviderPtr aws_keys() {
  return std::make_shared<aws::StaticProvider>(
      aws::Credentials{Secret("AKIDPLAINHTTP"), Secret(kSecret), Secret(kSecret), std::nullopt});
}

// Makes the client on `endpoint` with `options` and sends one request; answers the error, if any.
using Call = std::function<Result<void>(const std::string& endpoint, const ClientOptions& options)>;

ClientOptions allowing_http() {
  ClientOptions options;
  options.allow_http = true;
  return options;
}

template <typename Made, typename Send>
Result<void> send_with(Made made, Send send) {
  if (!made) return std::unexpected(made.error());
  return send(**made);
}

struct ClientCase {
  const char* name;
  Call call;
  friend void PrintTo(const ClientCase& c, std::ostream* out) { *out << c.name; }
};

const ClientCase kClients[] = {
    {"S3",
     [](const std::string& endpoint, const ClientOptions& options) {
       s3::Config config;
       config.bucket = "bucket";
       config.endpoint = endpoint;
       config.client = options;
       config.credentials = aws_keys();
       return send_with(s3::Client::make(config), [](const s3::Client& client) -> Result<void> {
         auto got = client.head("x");
         if (!got) return std::unexpected(got.error());
         return {};
       });
     }},
    {"Gcs",
     [](const std::string& endpoint, const ClientOptions& options) {
       gcs::Config config;
       config.bucket = "bucket";
       config.endpoint = endpoint;
       config.client = options;
       config.tokens = std::make_shared<gcs::StaticTokenProvider>(Secret(kSecret));
       return send_with(gcs::Client::make(config), [](const gcs::Client& client) -> Result<void> {
         auto got = client.head("x");
         if (!got) return std::unexpected(got.error());
         return {};
       });
     }},
    {"AzureSas",
     [](const std::string& endpoint, const ClientOptions& options) {
       azure::Config config;
       config.account = "acct";
       config.container = "c";
       config.endpoint = endpoint + "/acct";
       config.client = options;
       config.sas = Secret(std::string("sv=2021-08-06&sig=") + kSecret);
       return send_with(azure::Client::make(config),
                        [](const azure::Client& client) -> Result<void> {
                          auto got = client.head("x");
                          if (!got) return std::unexpected(got.error());
                          return {};
                        });
     }},
    {"DynamoDb",
     [](const std::string& endpoint, const ClientOptions& options) {
       dynamodb::Config config;
       config.endpoint = endpoint;
       config.client = options;
       config.credentials = aws_keys();
       return send_with(dynamodb::Client::make(config),
                        [](const dynamodb::Client& client) -> Result<void> {
                          auto got = client.describe_table("t");
                          if (!got) return std::unexpected(got.error());
                          return {};
                        });
     }},
};

class PlainHttpEndpoint : public ::testing::TestWithParam<ClientCase> {
 protected:
  LoopbackServer listener_;
};

TEST_P(PlainHttpEndpoint, IsReachedOnlyWithAllowHttp) {
  const auto refused = GetParam().call(listener_.url(""), ClientOptions{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("refusing plain http"));
  EXPECT_TRUE(listener_.requests().empty()) << "nothing, no key nor signature, was sent";

  (void)GetParam().call(listener_.url(""), allowing_http());
  ASSERT_FALSE(listener_.requests().empty()) << "allowed, the http:// endpoint is used";
}

INSTANTIATE_TEST_SUITE_P(Clients, PlainHttpEndpoint, ::testing::ValuesIn(kClients),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::cloud
