#pragma once
// Dataset locations on every store the engine writes to: a local folder, and "s3://",
// "s3+ddb://", "az://" and "gs://" locations over the protocol servers on loopback (the GCS one
// over the in-test fake). Each location is fresh: a new folder or a new prefix. An "s3+ddb"
// location also has its DynamoDB server, a versions table of its own and DYNAMODB_ENDPOINT
// pointing at the server for as long as the location lives (restored afterwards).
//
// Tests that need a server skip when the servers are not installed, and fail when an installed
// one does not start. Not thread-safe: open locations on the test's own thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/cloud/dynamodb/client.hpp"
#include "platform/cloud/testing/protocol_server.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_store/storage_options.hpp"
#include "vrell_io/tests/cloud_fixtures.hpp"

namespace vrell::testing {

enum class Place { kLocal, kS3, kS3Ddb, kAzure, kGcs };

inline std::string place_name(Place place) {
  switch (place) {
    case Place::kLocal:
      return "Local";
    case Place::kS3:
      return "S3";
    case Place::kS3Ddb:
      return "S3Ddb";
    case Place::kAzure:
      return "Azure";
    case Place::kGcs:
      return "Gcs";
  }
  return "";
}

/// The DynamoDB server of this test program, started on first use.
inline std::expected<std::string, std::string> dynamodb_endpoint() {
  static std::mutex mutex;
  static platform::testing::TempDir dir;
  static std::unique_ptr<platform::cloud::testing::ProtocolServer> server;
  static std::string failed;
  std::lock_guard lock(mutex);
  if (server) return server->endpoint();
  if (!failed.empty()) return std::unexpected(failed);
  auto started = platform::cloud::testing::ProtocolServer::start(
      platform::cloud::testing::ServerKind::kDynamoDb, dir.path() / "dynamodb");
  if (!started) return std::unexpected(failed = started.error());
  server = std::move(*started);
  return server->endpoint();
}

/// A new versions table of the layout "s3+ddb" commits use, on the server at `endpoint`; each
/// call names a table of its own.
inline std::expected<std::string, std::string> new_versions_table(const std::string& endpoint) {
  static std::atomic<int> tables = 0;
  const std::string name = "versions-" + std::to_string(++tables);
  namespace ddb = platform::cloud::dynamodb;
  ddb::Config config;
  config.endpoint = endpoint;
  config.client.allow_http = true;  // the protocol server speaks plain http
  platform::cloud::aws::Credentials credentials;
  credentials.access_key_id = platform::cloud::Secret("test");
  credentials.secret_access_key = platform::cloud::Secret("test");
  config.credentials = std::make_shared<platform::cloud::aws::StaticProvider>(credentials);
  auto client = ddb::Client::make(std::move(config));
  if (!client) return std::unexpected(client.error().message());
  auto made = (*client)->create_table(
      {name, {{"base_uri", "S"}, {"version", "N"}}, {{"base_uri", "HASH"}, {"version", "RANGE"}}});
  if (!made) return std::unexpected(made.error().message());
  // A new table answers "not found" while it is still being created, however briefly.
  for (int look = 0; look < 600; ++look) {
    auto described = (*client)->describe_table(name);
    if (!described) return std::unexpected(described.error().message());
    if (described->table && described->table->table_status == "ACTIVE") return name;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected("the versions table " + name + " never became active");
}

/// One fresh location: its URI and the parameters that reach its store.
struct Location {
  Place place = Place::kLocal;
  std::string uri;
  vrell_io::object_store::ObjectStoreParams params;
  std::unique_ptr<platform::testing::TempDir> dir;
  std::unique_ptr<platform::testing::ScopedEnv> dynamodb;
  /// The storage options, for callers that take them alone.
  std::map<std::string, std::string> options() const {
    return params.storage_options.value_or(std::map<std::string, std::string>{});
  }
  /// The storage options as environment variables (their names upper-cased, "allow_http" under
  /// the cloud's own name), as a user hands them to a program that takes no options.
  std::vector<std::pair<std::string, std::string>> environment() const {
    const std::string allow_http = place == Place::kAzure ? "AZURE_ALLOW_HTTP"
                                   : place == Place::kGcs ? "GOOGLE_ALLOW_HTTP"
                                                          : "AWS_ALLOW_HTTP";
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : options()) {
      std::string upper = name;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.emplace_back(upper == "ALLOW_HTTP" ? allow_http : std::move(upper), value);
    }
    // The test servers speak plain http, which an endpoint from the environment does not allow
    // by itself.
    const bool endpoint = options().contains("aws_endpoint") ||
                          options().contains("azure_storage_endpoint") ||
                          options().contains("google_endpoint");
    if (endpoint && !options().contains("allow_http")) out.emplace_back(allow_http, "true");
    return out;
  }
  /// Texts that must never show in a log line, a debug form or an error: the values of the
  /// secret options, and of long ones (a service-account key) a piece from the middle as well.
  std::vector<std::string> secrets() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : options()) {
      if (!vrell_io::object_store::is_secret_option(name) || value.empty()) continue;
      out.push_back(value);
      if (value.size() > 200) out.push_back(value.substr(value.size() / 2, 40));
    }
    return out;
  }
  /// A test failure for every secret found in `text`.
  void expect_no_secret(const std::string& text, const std::string& where) const {
    for (const auto& secret : secrets()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret shows in " << where;
    }
  }
};

/// A fresh location, or why the place cannot be had.
inline std::expected<Location, std::string> open_location(Place place) {
  Location out;
  out.place = place;
  if (place == Place::kLocal) {
    out.dir = std::make_unique<platform::testing::TempDir>();
    out.uri = (out.dir->path() / "t").string();
    return out;
  }
  using vrell_io::testing::CloudBackend;
  const CloudBackend backend = place == Place::kAzure ? CloudBackend::kAzure
                               : place == Place::kGcs ? CloudBackend::kGcs
                                                      : CloudBackend::kS3;
  auto cloud = vrell_io::testing::open_cloud_store(backend);
  if (!cloud) return std::unexpected(cloud.error());
  out.uri = cloud->url;
  out.params.storage_options = cloud->options;
  if (place == Place::kS3Ddb) {
    auto endpoint = dynamodb_endpoint();
    if (!endpoint) return std::unexpected(endpoint.error());
    auto table = new_versions_table(*endpoint);
    if (!table) return std::unexpected(table.error());
    out.uri = "s3+ddb" + out.uri.substr(2) + "?ddbTableName=" + *table;
    out.dynamodb = std::make_unique<platform::testing::ScopedEnv>("DYNAMODB_ENDPOINT", *endpoint);
    // The DynamoDB server speaks plain http, which its address from the environment does not
    // allow by itself.
    (*out.params.storage_options)["allow_http"] = "true";
  }
  return out;
}

/// A suite over every place: SetUp opens `location_` (skipping when the servers are missing).
class PlaceTest : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    auto opened = open_location(GetParam());
    if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir()) {
      GTEST_SKIP() << opened.error();
    }
    ASSERT_TRUE(opened.has_value()) << opened.error();
    location_ = std::move(*opened);
    platform::testing::LogCapture::instance().take();
  }
  /// No log line of the test shows a secret of the location.
  void TearDown() override {
    for (const auto& line : platform::testing::LogCapture::instance().take()) {
      location_.expect_no_secret(line.message, "the log line " + line.message.substr(0, 80));
    }
  }

  Location location_;
};

#define VRELL_ALL_PLACES                                                              \
  ::testing::Values(::vrell::testing::Place::kLocal, ::vrell::testing::Place::kS3,    \
                    ::vrell::testing::Place::kS3Ddb, ::vrell::testing::Place::kAzure, \
                    ::vrell::testing::Place::kGcs),                                   \
      [](const auto& info) { return ::vrell::testing::place_name(info.param); }

}  // namespace vrell::testing
