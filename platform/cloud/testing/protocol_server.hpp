#pragma once
// Test support: the protocol servers of tools/cloud_servers (installed by scripts/install-deps),
// each started in a folder of its own and stopped with the object. A server binds a loopback port
// of its own (port 0) and reports the one it got, so no other process can hold it or be reached
// through it. Tests that need one skip when the servers are not installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/process.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform::cloud::testing {

enum class ServerKind { kS3, kAzureBlob, kDynamoDb };

/// Credentials the servers accept: s3rver's fixed key pair, the storage emulator's published
/// development account; the DynamoDB server takes any signature.
inline constexpr const char* kS3KeyId = "S3RVER";
inline constexpr const char* kS3Secret = "S3RVER";
inline constexpr const char* kAzureAccount = "devstoreaccount1";
inline constexpr const char* kAzureKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

class ProtocolServer {
 public:
  /// Starts the server and waits until it listens; `bucket` is created at start-up for S3.
  /// Errors (as text): not installed, would not start, or the port reported is not the started
  /// process's own.
  static std::expected<std::unique_ptr<ProtocolServer>, std::string> start(
      ServerKind kind, const std::filesystem::path& folder, const std::string& bucket = "bucket");
  ~ProtocolServer();
  ProtocolServer(const ProtocolServer&) = delete;
  ProtocolServer& operator=(const ProtocolServer&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>".
  std::string endpoint() const;
  /// Where the servers are installed, or absent.
  static std::optional<std::filesystem::path> tool_dir();

 private:
  ProtocolServer(platform::process::Child child, int port)
      : child_(std::move(child)), port_(port) {}
  platform::process::Child child_;
  int port_;
};

/// A test suite whose tests share one server of `Kind`. Its tests skip when the servers are not
/// installed and fail when an installed server does not start; a SetUp of a derived suite calls
/// this one first and returns when the test is skipped or failed.
template <ServerKind Kind>
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<platform::testing::TempDir>();
    auto started = ProtocolServer::start(Kind, dir_->path() / "server");
    if (started) {
      server_ = std::move(*started);
    } else {
      reason_ = started.error();
    }
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }
  void SetUp() override {
    if (!server_ && !ProtocolServer::tool_dir()) GTEST_SKIP() << reason_;
    ASSERT_TRUE(server_) << reason_;
  }
  static bool running() { return server_ != nullptr; }
  /// Requires: running().
  static const ProtocolServer& server() { return *server_; }

 private:
  static inline std::unique_ptr<platform::testing::TempDir> dir_;
  static inline std::unique_ptr<ProtocolServer> server_;
  static inline std::string reason_;
};

}  // namespace platform::cloud::testing
