#include "platform/cloud/testing/protocol_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <vector>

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

struct Listening {
  pid_t pid = 0;
  int port = 0;
};

// The "<pid> <port>" line listen_report.js writes once the server listens; none before.
std::optional<Listening> read_report(const std::filesystem::path& report) {
  std::ifstream in(report);
  Listening out;
  if (!(in >> out.pid >> out.port) || out.port <= 0 || out.port > 65535) return std::nullopt;
  return out;
}

}  // namespace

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
  const std::filesystem::path report = folder / "listening";
  std::filesystem::remove(report);
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  options.new_session = true;
  // listen_report.js makes the server bind port 0 and write the port it got into `report`.
  // s3rver's continuation tokens use a cipher that Node's OpenSSL 3 keeps in its legacy provider;
  // atomic_copy.js makes its copies replace their destination in one step, as S3's do.
  const std::string tools = ZORV_CLOUD_SERVERS_DIR;
  std::string node_options = "--require " + tools + "/listen_report.js";
  if (kind == ServerKind::kS3)
    node_options += " --openssl-legacy-provider --require " + tools + "/atomic_copy.js";
  options.set_env.emplace_back("NODE_OPTIONS", node_options);
  options.set_env.emplace_back("ZORV_LISTEN_REPORT", report.string());
  // The servers need Node.js 20: the pinned one of tools/node, where install-deps fetched it
  // because the machine's own is older, runs them.
  const std::filesystem::path pinned_node = ZORV_PINNED_NODE_DIR;
  if (std::filesystem::exists(pinned_node / "node")) {
    const char* path = std::getenv("PATH");
    options.set_env.emplace_back("PATH",
                                 pinned_node.string() + (path ? std::string(":") + path : ""));
  }
  // ZORV_CLOUD_SERVER_LOGS keeps the servers' logs in a folder that outlives the test (and is
  // shared by test processes: the names hold this process's id and a count).
  static std::atomic<int> started = 0;
  const std::string log_name = std::string(program(kind)) + "-" + std::to_string(::getpid()) +
                               "-" + std::to_string(++started);
  std::filesystem::path logs = folder;
  if (const char* keep = std::getenv("ZORV_CLOUD_SERVER_LOGS")) logs = keep;
  options.stdout_path = logs / (log_name + ".out");
  options.stderr_path = logs / (log_name + ".err");
  // The port on the command line is never bound (see above).
  const auto args = arguments(kind, folder, bucket, 0);
  options.working_dir = folder;
  auto child = platform::process::spawn(*dir / ".bin" / program(kind), args, options);
  if (!child)
    return std::unexpected("could not start " + std::string(program(kind)) + ": " +
                           child.error().message);
  const pid_t pid = child->pid();
  std::unique_ptr<ProtocolServer> server(new ProtocolServer(std::move(*child), 0));
  // A generous limit: it only tells a server that hangs from a slow start on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::optional<Listening> listening;
  while (!(listening = read_report(report))) {
    auto ended = server->child_.wait_for(std::chrono::milliseconds(50));
    if (ended && *ended) return std::unexpected(std::string(program(kind)) + " ended at start-up");
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(std::string(program(kind)) + " did not start listening");
    }
  }
  // The report is the started server's own, and the port answers while that process holds it.
  if (listening->pid != pid) {
    return std::unexpected(std::string(program(kind)) + " reported for process " +
                           std::to_string(listening->pid) + ", started as " + std::to_string(pid));
  }
  if (!accepts(listening->port)) {
    return std::unexpected(std::string(program(kind)) + " reported port " +
                           std::to_string(listening->port) + " but does not accept there");
  }
  server->port_ = listening->port;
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
