#pragma once
// A loopback HTTP/1.1 proxy for tests that passes requests to a server and its replies back,
// except that it can swallow the reply of chosen requests: the request reaches the server and
// takes effect, and the client sees its connection closed without an answer (a reply lost on the
// way). Requests are read by Content-Length, replies by Content-Length or chunked framing; each
// client connection is served on its own thread, each request on a fresh server connection.
// Thread-safe; stops with the object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vrell::testing {

class DroppingProxy {
 public:
  /// Decides from the request (head and body) whether its reply is dropped.
  using Drop = std::function<bool(const std::string& head, const std::string& body)>;

  DroppingProxy(int upstream_port, Drop drop) : upstream_(upstream_port), drop_(std::move(drop)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~DroppingProxy() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listener_);
  }
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int dropped() const { return dropped_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  /// Reads more bytes into `buffer`; false at the end of the stream, an error or a stop.
  bool fill(int fd, std::string& buffer) const {
    char chunk[16384];
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready < 0) return false;
      if (ready == 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  static std::optional<std::size_t> content_length(const std::string& head) {
    for (const char* name : {"Content-Length: ", "content-length: "}) {
      if (auto at = head.find(name); at != std::string::npos) {
        return std::strtoull(head.c_str() + at + std::string(name).size(), nullptr, 10);
      }
    }
    return std::nullopt;
  }
  static bool chunked(const std::string& head) { return head.find("chunked") != std::string::npos; }

  /// One message (head and body) from the front of `buffer`, reading more as needed.
  std::optional<std::pair<std::string, std::string>> message(int fd, std::string& buffer) const {
    std::size_t end = 0;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(fd, buffer)) return std::nullopt;
    }
    std::string head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    std::string body;
    if (chunked(head)) {
      while (buffer.find("0\r\n\r\n") == std::string::npos) {
        if (!fill(fd, buffer)) return std::nullopt;
      }
      const auto last = buffer.find("0\r\n\r\n");
      body = buffer.substr(0, last + 5);
      buffer.erase(0, last + 5);
    } else {
      const std::size_t length = content_length(head).value_or(0);
      while (buffer.size() < length) {
        if (!fill(fd, buffer)) return std::nullopt;
      }
      body = buffer.substr(0, length);
      buffer.erase(0, length);
    }
    return std::pair{std::move(head), std::move(body)};
  }

  static bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  /// The server's reply to one request, or none when the server could not be asked.
  std::optional<std::string> forward(const std::string& head, const std::string& body) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(upstream_);
    std::optional<std::string> reply;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send_all(fd, head + body)) {
      std::string buffer;
      if (auto answer = message(fd, buffer)) reply = answer->first + answer->second;
    }
    if (fd >= 0) ::close(fd);
    return reply;
  }

  void serve(int client) {
    std::string buffer;
    while (auto request = message(client, buffer)) {
      const bool drop = drop_(request->first, request->second);
      const auto reply = forward(request->first, request->second);
      if (!reply) return;
      if (drop) {
        ++dropped_;
        return;  // the request took effect; its client sees the connection close
      }
      if (!send_all(client, *reply)) return;
    }
  }

  int upstream_;
  Drop drop_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> dropped_{0};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vrell::testing
