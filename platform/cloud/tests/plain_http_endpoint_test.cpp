// An http:// endpoint turns plain http on only when the caller says the address is its own
// choice; an address it did not choose (one read from the environment) is refused before any
// request, so no key, token, SAS or signature reaches it. The endpoint is a loopback listener
// that records what reached it.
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

// Makes the client on `endpoint` and sends one request; answers the error, if any.
using Call = std::function<Result<void>(const std::string& endpoint, bool permits_http)>;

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
     [](const std::string& endpoint, bool permits) {
       s3::Config config;
       config.bucket = "bucket";
       config.endpoint = endpoint;
       config.endpoint_permits_http = permits;
       config.credentials = aws_keys();
       return send_with(s3::Client::make(config), [](const s3::Client& client) -> Result<void> {
         auto got = client.head("x");
         if (!got) return std::unexpected(got.error());
         return {};
       });
     }},
    {"Gcs",
     [](const std::string& endpoint, bool permits) {
       gcs::Config config;
       config.bucket = "bucket";
       config.endpoint = endpoint;
       config.endpoint_permits_http = permits;
       config.tokens = std::make_shared<gcs::StaticTokenProvider>(Secret(kSecret));
       return send_with(gcs::Client::make(config), [](const gcs::Client& client) -> Result<void> {
         auto got = client.head("x");
         if (!got) return std::unexpected(got.error());
         return {};
       });
     }},
    {"AzureSas",
     [](const std::string& endpoint, bool permits) {
       azure::Config config;
       config.account = "acct";
       config.container = "c";
       config.endpoint = endpoint + "/acct";
       config.endpoint_permits_http = permits;
       config.sas = Secret(std::string("sv=2021-08-06&sig=") + kSecret);
       return send_with(azure::Client::make(config),
                        [](const azure::Client& client) -> Result<void> {
                          auto got = client.head("x");
                          if (!got) return std::unexpected(got.error());
                          return {};
                        });
     }},
    {"DynamoDb",
     [](const std::string& endpoint, bool permits) {
       dynamodb::Config config;
       config.endpoint = endpoint;
       config.endpoint_permits_http = permits;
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

TEST_P(PlainHttpEndpoint, ReachedOnlyWhenTheCallerChoseIt) {
  const auto refused = GetParam().call(listener_.url(""), /*permits_http=*/false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("refusing plain http"));
  EXPECT_TRUE(listener_.requests().empty()) << "nothing, no key nor signature, was sent";

  (void)GetParam().call(listener_.url(""), /*permits_http=*/true);
  ASSERT_FALSE(listener_.requests().empty()) << "the caller's own http:// endpoint is used";
}

INSTANTIATE_TEST_SUITE_P(Clients, PlainHttpEndpoint, ::testing::ValuesIn(kClients),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::cloud
