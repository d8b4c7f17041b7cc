#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: canned replies by path, one connection per
// request ("Connection: close") unless keep-alive is switched on, each connection served on its
// own thread. Header-only so that other packages' tests can use it too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::http::testing {

struct Reply {
  /// A reply with this status and body and nothing else special.
  static Reply with(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
  /// The same reply with one more header.
  Reply header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// Wait before anything is sent (a slow server).
  std::chrono::milliseconds delay{0};
  /// Send no Content-Length: the body then ends when the connection closes.
  bool omit_length = false;
  /// Announce this many more bytes than are sent, then close (a transfer cut off).
  std::size_t missing_bytes = 0;
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string head;  // the request line and headers as received
  std::string body;
};

class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void route(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(reply);
  }

  /// Answer every request with `handler` instead of the canned replies (a fake service).
  void set_handler(std::function<Reply(const ReceivedRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  /// Serve further requests on a connection instead of closing it after one.
  void set_keep_alive(bool on) { keep_alive_ = on; }
  /// Connections accepted so far.
  int connections() const { return connections_; }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  /// A loopback port on which nothing listens, for as long as this process runs: the port stays
  /// bound to a socket that never listens (connections to it are refused), so no other process
  /// can start listening there. Each call keeps one socket open until exit.
  static int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  // Waits `delay` unless the server stops first.
  void pause(std::chrono::milliseconds delay) const {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // recv that gives up when the server stops, so idle kept-alive connections end too.
  ssize_t receive(int fd, char* buffer, std::size_t size) const {
    while (!stopping_) {
      pollfd ready{fd, POLLIN, 0};
      const int n = ::poll(&ready, 1, 20);
      if (n > 0) return ::recv(fd, buffer, size, 0);
      if (n < 0) return -1;
    }
    return -1;
  }

  bool read_request(int fd, ReceivedRequest& request) const {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const ssize_t n = receive(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      head_end = data.find("\r\n\r\n");
    }
    request.head = data.substr(0, head_end);
    const auto first_space = request.head.find(' ');
    const auto second_space = request.head.find(' ', first_space + 1);
    request.method = request.head.substr(0, first_space);
    request.path = request.head.substr(first_space + 1, second_space - first_space - 1);
    std::size_t length = 0;
    if (auto at = request.head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(request.head.substr(at + 16));
    }
    request.body = data.substr(head_end + 4);
    if (request.head.find("Transfer-Encoding: chunked") != std::string::npos) {
      return read_chunked(fd, request);
    }
    while (request.body.size() < length) {
      const ssize_t n = receive(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads a chunked body to its last chunk and decodes it in place.
  bool read_chunked(int fd, ReceivedRequest& request) const {
    std::string raw = std::move(request.body);
    char buffer[4096];
    while (raw.find("\r\n0\r\n\r\n") == std::string::npos && !raw.starts_with("0\r\n\r\n")) {
      const ssize_t n = receive(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    request.body.clear();
    std::size_t at = 0;
    while (true) {
      const std::size_t line_end = raw.find("\r\n", at);
      const std::size_t size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
      if (size == 0) return true;
      request.body.append(raw, line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
  }

  static void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void serve(int fd) {
    ReceivedRequest request;
    while (read_request(fd, request)) {
      Reply reply;
      reply.status = 404;
      reply.body = "no route";
      std::function<Reply(const ReceivedRequest&)> handler;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
        if (auto it = routes_.find(request.path); it != routes_.end()) reply = it->second;
        handler = handler_;
      }
      if (handler) reply = handler(request);
      pause(reply.delay);
      const bool keep = keep_alive_ && !reply.omit_length && reply.missing_bytes == 0;
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\n" +
                         (keep ? "" : "Connection: close\r\n");
      if (!reply.omit_length) {
        head +=
            "Content-Length: " + std::to_string(reply.body.size() + reply.missing_bytes) + "\r\n";
      }
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      if (!stopping_) send_all(fd, head + "\r\n" + (request.method == "HEAD" ? "" : reply.body));
      if (!keep || stopping_) break;
      request = ReceivedRequest{};
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> keep_alive_ = false;
  std::atomic<int> connections_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor thread only, then by the destructor
  mutable std::mutex mutex_;
  std::map<std::string, Reply> routes_;
  std::function<Reply(const ReceivedRequest&)> handler_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace platform::http::testing
