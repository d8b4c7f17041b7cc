#include "platform/cloud/testing/protocol_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/http/tests/loopback_server.hpp"

namespace platform::cloud::testing {
namespace {

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::string> arguments(ServerKind kind, const std::filesystem::path& folder,
                                   const std::string& bucket, int port) {
  const std::string p = std::to_string(port);
  switch (kind) {
    case ServerKind::kS3:
      return {"--address",     "127.0.0.1",          "--port", p, "--directory",
              folder.string(), "--configure-bucket", bucket};
    case ServerKind::kAzureBlob:
      return {"--blobHost",
              "127.0.0.1",
              "--blobPort",
              p,
              "--inMemoryPersistence",
              "--disableTelemetry",
              "--skipApiVersionCheck",
              "--silent"};
    case ServerKind::kDynamoDb:
      return {"--host", "127.0.0.1", "--port", p, "--createTableMs", "0"};
  }
  return {};
}

const char* program(ServerKind kind) {
  switch (kind) {
    case ServerKind::kS3:
      return "s3rver";
    case ServerKind::kAzureBlob:
      return "azurite-blob";
    case ServerKind::kDynamoDb:
      return "dynalite";
  }
  return "";
}

}  // namespace

int free_port() { return platform::http::testing::LoopbackServer::closed_port(); }

std::optional<std::filesystem::path> ProtocolServer::tool_dir() {
  const std::filesystem::path dir = std::filesystem::path(ZORV_CLOUD_SERVERS_DIR) / "node_modules";
  if (!std::filesystem::exists(dir / ".bin" / "s3rver")) return std::nullopt;
  return dir;
}

std::expected<std::unique_ptr<ProtocolServer>, std::string> ProtocolServer::start(
    ServerKind kind, const std::filesystem::path& folder, const std::string& bucket) {
  const auto dir = tool_dir();
  if (!dir)
    return std::unexpected("the cloud protocol servers are not installed (scripts/install-deps)");
  std::filesystem::create_directories(folder);
  const int port = free_port();
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  options.new_session = true;
  // s3rver's continuation tokens use a cipher that Node's OpenSSL 3 keeps in its legacy provider;
  // atomic_copy.js makes its copies replace their destination in one step, as S3's do.
  if (kind == ServerKind::kS3)
    options.set_env.emplace_back("NODE_OPTIONS", "--openssl-legacy-provider --require " +
                                                     std::string(ZORV_CLOUD_SERVERS_DIR) +
                                                     "/atomic_copy.js");
  // The servers need Node.js 20: the pinned one of tools/node, where install-deps fetched it
  // because the machine's own is older, runs them.
  const std::filesystem::path pinned_node = ZORV_PINNED_NODE_DIR;
  if (std::filesystem::exists(pinned_node / "node")) {
    const char* path = std::getenv("PATH");
    options.set_env.emplace_back("PATH",
                                 pinned_node.string() + (path ? std::string(":") + path : ""));
  }
  // ZORV_CLOUD_SERVER_LOGS keeps the servers' logs in a folder that outlives the test.
  std::filesystem::path logs = folder;
  if (const char* keep = std::getenv("ZORV_CLOUD_SERVER_LOGS")) logs = keep;
  options.stdout_path = logs / (std::string(program(kind)) + "-" + std::to_string(port) + ".out");
  options.stderr_path = logs / (std::string(program(kind)) + "-" + std::to_string(port) + ".err");
  const auto args = arguments(kind, folder, bucket, port);
  options.working_dir = folder;
  auto child = platform::process::spawn(*dir / ".bin" / program(kind), args, options);
  if (!child)
    return std::unexpected("could not start " + std::string(program(kind)) + ": " +
                           child.error().message);
  std::unique_ptr<ProtocolServer> server(new ProtocolServer(std::move(*child), port));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!accepts(port)) {
    auto ended = server->child_.wait_for(std::chrono::milliseconds(50));
    if (ended && *ended) return std::unexpected(std::string(program(kind)) + " ended at start-up");
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(std::string(program(kind)) + " did not start listening");
    }
  }
  return server;
}

ProtocolServer::~ProtocolServer() {
  child_.signal(SIGTERM);
  auto ended = child_.wait_for(std::chrono::seconds(5));
  if (!ended || !*ended) {
    child_.signal(SIGKILL);
    (void)child_.wait();
  }
}

std::string ProtocolServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace platform::cloud::testing
