#pragma once
// The protocol servers of the cloud benchmarks (tools/cloud_servers, installed by
// scripts/install-deps), started on free loopback ports in a folder of their own, and the
// settings that point the engine at them. Errors end the program.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/cloud/dynamodb/client.hpp"
#include "platform/cloud/testing/protocol_server.hpp"

namespace bench::cloud {

using platform::cloud::testing::ProtocolServer;
using platform::cloud::testing::ServerKind;

inline std::unique_ptr<ProtocolServer> start_server(ServerKind kind,
                                                    const std::filesystem::path& folder) {
  auto started = ProtocolServer::start(kind, folder);
  if (!started) {
    std::fprintf(stderr, "error: %s\n", started.error().c_str());
    std::exit(1);
  }
  return std::move(*started);
}

/// The storage options of the S3 server's bucket "bucket".
inline std::map<std::string, std::string> s3_options(const ProtocolServer& s3) {
  return {{"aws_endpoint", s3.endpoint()},
          {"aws_access_key_id", platform::cloud::testing::kS3KeyId},
          {"aws_secret_access_key", platform::cloud::testing::kS3Secret},
          {"aws_region", "us-east-1"},
          // The protocol servers speak plain http, and so does the DynamoDB one, whose address
          // comes from the environment.
          {"allow_http", "true"}};
}

/// Creates the versions table of "s3+ddb" locations on the DynamoDB server.
inline void create_versions_table(const ProtocolServer& dynamodb, const std::string& table) {
  namespace ddb = platform::cloud::dynamodb;
  ddb::Config config;
  config.endpoint = dynamodb.endpoint();
  config.client.allow_http = true;  // the protocol server speaks plain http
  platform::cloud::aws::Credentials credentials;
  credentials.access_key_id = platform::cloud::Secret("bench");
  credentials.secret_access_key = platform::cloud::Secret("bench");
  config.credentials = std::make_shared<platform::cloud::aws::StaticProvider>(credentials);
  auto client = ddb::Client::make(std::move(config));
  auto made = client ? (*client)->create_table({table,
                                                {{"base_uri", "S"}, {"version", "N"}},
                                                {{"base_uri", "HASH"}, {"version", "RANGE"}}})
                     : platform::cloud::Result<void>(std::unexpected(client.error()));
  if (!made) {
    std::fprintf(stderr, "error: %s\n", made.error().message().c_str());
    std::exit(1);
  }
}

}  // namespace bench::cloud
