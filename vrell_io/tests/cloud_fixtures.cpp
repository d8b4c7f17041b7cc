#include "vrell_io/tests/cloud_fixtures.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "vrell_io/client/azure.hpp"
#include "vrell_io/client/gcs.hpp"
#include "vrell_io/client/s3.hpp"
#include "vrell_io/tests/gcs_fake.hpp"

namespace vrell_io::testing {
namespace {

using platform::cloud::testing::ProtocolServer;
using platform::cloud::testing::ServerKind;

// Names hold this process's id: a request that reached another test program's server would
// find nothing of its own there and fail, instead of reading that program's objects.
std::string own_name(const std::string& stem) { return stem + "-" + std::to_string(::getpid()); }

// Servers live until the test program ends; they are shared by every test of a back end.
struct Servers {
  std::mutex mutex;
  platform::testing::TempDir dir;
  std::map<ServerKind, std::unique_ptr<ProtocolServer>> running;
  std::map<ServerKind, std::string> failed;
};

Servers& servers() {
  static Servers all;  // stopped at exit, before their folder is removed
  return all;
}

std::expected<const ProtocolServer*, std::string> server(ServerKind kind) {
  auto& all = servers();
  std::lock_guard lock(all.mutex);
  if (auto it = all.running.find(kind); it != all.running.end()) return it->second.get();
  if (auto it = all.failed.find(kind); it != all.failed.end()) return std::unexpected(it->second);
  auto started = ProtocolServer::start(
      kind, all.dir.path() / std::to_string(static_cast<int>(kind)), own_name("zorv"));
  if (!started) {
    all.failed[kind] = started.error();
    return std::unexpected(started.error());
  }
  return (all.running[kind] = std::move(*started)).get();
}

int next_count() {
  static std::atomic<int> counter = 0;
  return ++counter;
}

// Builds the back end from the fixture's options and URL and gives it a fresh prefix.
template <typename Builder>
std::expected<CloudStore, std::string> finish(CloudStore out, client::Cloud cloud, Builder builder,
                                              const std::string& url) {
  for (const auto& [name, value] : out.options) {
    builder.with_config(*client::parse_config_key(cloud, name), value);
  }
  builder.with_url(url);
  auto store = builder.build();
  if (!store) return std::unexpected(store.error().to_string());
  out.store = *store;
  const std::string prefix = "t" + std::to_string(next_count());
  out.root = *client::Path::parse(prefix);
  out.url = url + "/" + prefix;
  return out;
}

std::expected<CloudStore, std::string> open_s3() {
  auto s3 = server(ServerKind::kS3);
  if (!s3) return std::unexpected(s3.error());
  CloudStore out;
  out.options = {{"aws_endpoint", (*s3)->endpoint()},
                 {"aws_access_key_id", platform::cloud::testing::kS3KeyId},
                 {"aws_secret_access_key", platform::cloud::testing::kS3Secret},
                 {"aws_region", "us-east-1"}};
  return finish(std::move(out), client::Cloud::kS3, client::AmazonS3Builder(),
                "s3://" + own_name("zorv"));
}

std::expected<CloudStore, std::string> open_azure() {
  auto azurite = server(ServerKind::kAzureBlob);
  if (!azurite) return std::unexpected(azurite.error());
  CloudStore out;
  out.options = {{"azure_storage_account_name", platform::cloud::testing::kAzureAccount},
                 {"azure_storage_account_key", platform::cloud::testing::kAzureKey},
                 {"azure_storage_endpoint",
                  (*azurite)->endpoint() + "/" + platform::cloud::testing::kAzureAccount}};
  // A container for each test.
  const std::string container = own_name("zorv") + "-" + std::to_string(next_count());
  platform::cloud::azure::Config config{
      platform::cloud::testing::kAzureAccount,
      container,
      out.options.at("azure_storage_endpoint"),
      platform::cloud::Secret(platform::cloud::testing::kAzureKey),
      std::nullopt,
      {}};
  config.client.allow_http = true;  // the server speaks plain http
  auto admin = platform::cloud::azure::Client::make(config);
  if (!admin) return std::unexpected(admin.error().message());
  if (auto made = (*admin)->create_container(); !made)
    return std::unexpected(made.error().message());
  return finish(std::move(out), client::Cloud::kAzure, client::MicrosoftAzureBuilder(),
                "az://" + container);
}

std::expected<CloudStore, std::string> open_gcs() {
  static GcsFake fake("bucket");  // one fake for the whole program, like the servers
  CloudStore out;
  // The token address of the key is plain http on loopback, which only allow_http permits.
  out.options = {{"google_service_account_key", fake.service_account_json()},
                 {"google_endpoint", fake.endpoint()},
                 {"allow_http", "true"}};
  out.gcs = &fake;
  return finish(std::move(out), client::Cloud::kGcs, client::GoogleCloudStorageBuilder(),
                "gs://bucket");
}

}  // namespace

std::string cloud_name(CloudBackend backend) {
  switch (backend) {
    case CloudBackend::kS3:
      return "S3";
    case CloudBackend::kAzure:
      return "Azure";
    case CloudBackend::kGcs:
      return "Gcs";
  }
  return "";
}

std::expected<CloudStore, std::string> open_cloud_store(CloudBackend backend) {
  switch (backend) {
    case CloudBackend::kS3:
      return open_s3();
    case CloudBackend::kAzure:
      return open_azure();
    case CloudBackend::kGcs:
      return open_gcs();
  }
  return std::unexpected("unknown back end");
}

}  // namespace vrell_io::testing
