// The protocol servers the cloud tests start: servers started at the same moment (as test
// processes run side by side do) each get a port of their own, and the server that answers
// there is the one started, of the kind asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/cloud/azure/client.hpp"
#include "platform/cloud/dynamodb/client.hpp"
#include "platform/cloud/s3/client.hpp"
#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::cloud::testing {
namespace {

// One request that only a server of `kind` started for `name` answers as asked: S3 lists the
// bucket it was started with, the Blob server creates a container (an S3 server refuses its
// authorisation), DynamoDB describes a table it does not have.
void expect_answers_as(ServerKind kind, const ProtocolServer& server, const std::string& name) {
  switch (kind) {
    case ServerKind::kS3: {
      s3::Config config;
      config.bucket = name;
      config.endpoint = server.endpoint();
      config.client.allow_http = true;  // the protocol servers speak plain http
      config.credentials = std::make_shared<aws::StaticProvider>(
          aws::Credentials{Secret(kS3KeyId), Secret(kS3Secret), std::nullopt, std::nullopt});
      ASSERT_OK_AND_ASSIGN(auto client, s3::Client::make(config));
      EXPECT_OK(client->list("", std::nullopt, std::nullopt));
      return;
    }
    case ServerKind::kAzureBlob: {
      azure::Config config{kAzureAccount,     name,         server.endpoint() + "/" + kAzureAccount,
                           Secret(kAzureKey), std::nullopt, {}};
      config.client.allow_http = true;
      ASSERT_OK_AND_ASSIGN(auto client, azure::Client::make(config));
      EXPECT_OK(client->create_container());
      return;
    }
    case ServerKind::kDynamoDb: {
      dynamodb::Config config;
      config.endpoint = server.endpoint();
      config.client.allow_http = true;  // the protocol servers speak plain http
      config.credentials = std::make_shared<aws::StaticProvider>(
          aws::Credentials{Secret("id"), Secret("secret"), std::nullopt, std::nullopt});
      ASSERT_OK_AND_ASSIGN(auto client, dynamodb::Client::make(config));
      EXPECT_ERROR_CODE(client->describe_table(name), Error::Code::kNotFound);
      return;
    }
  }
}

TEST(ProtocolServerTest, ServersStartedTogetherEachAnswerOnTheirOwnPort) {
  if (!ProtocolServer::tool_dir()) GTEST_SKIP() << "the cloud protocol servers are not installed";
  const std::vector<ServerKind> kinds = {ServerKind::kS3,        ServerKind::kAzureBlob,
                                         ServerKind::kDynamoDb,  ServerKind::kS3,
                                         ServerKind::kAzureBlob, ServerKind::kDynamoDb};
  platform::testing::TempDir dir;
  std::vector<std::expected<std::unique_ptr<ProtocolServer>, std::string>> servers(kinds.size());
  {
    std::vector<std::jthread> starting;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      starting.emplace_back([&, i] {
        servers[i] = ProtocolServer::start(kinds[i], dir / std::to_string(i), "bucket" +
                                                                                std::to_string(i));
      });
    }
  }
  std::set<int> ports;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    ASSERT_TRUE(servers[i].has_value()) << servers[i].error();
    ports.insert((*servers[i])->port());
  }
  EXPECT_EQ(ports.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE("server " + std::to_string(i));
    expect_answers_as(kinds[i], **servers[i], "bucket" + std::to_string(i));
  }
}

}  // namespace
}  // namespace platform::cloud::testing
