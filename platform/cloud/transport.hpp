#pragma once
// `platform::cloud::Transport`: the one HTTP layer under every cloud client. It sends requests
// through a connection-reusing session with the clients' time-outs and body caps, refuses plain
// http addresses unless the options allow them, and never follows redirects (a signed request is
// valid for its own address only).
//
// Thread-safety: any number of threads may send through one transport at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cloud/error.hpp"
#include "platform/http/session.hpp"

namespace platform::cloud {

struct ClientOptions {
  /// Plain http addresses are refused unless this is set. No client sets it by itself, not even
  /// for an http:// endpoint: a caller that forgets it sends nothing in the clear.
  bool allow_http = false;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
  /// Limit on one whole request, body included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  /// Largest body of an answer that is read whole (objects read in one piece).
  std::uint64_t max_body_bytes = std::uint64_t{1} << 32;
  std::optional<std::string> ca_file;
};

class Transport {
 public:
  explicit Transport(ClientOptions options) : options_(std::move(options)) {}

  const ClientOptions& options() const { return options_; }
  /// Errors: kInvalidConfig for an address that is not https (or http where allowed).
  [[nodiscard]] Result<void> check_address(std::string_view url) const;
  /// Sends the request; any status is an answer. `max_body` lowers the body cap.
  [[nodiscard]] Result<http::Response> send(const http::Request& request,
                                            std::optional<std::uint64_t> max_body = {}) const;
  /// As send, with the body handed to `sink` (a 2xx answer) instead of kept.
  [[nodiscard]] Result<http::Response> stream(const http::Request& request,
                                              const http::BodySink& sink) const;

  /// Builds a request for every attempt (signatures carry the time) and sends it; 5xx answers
  /// and lost connections are asked again up to 3 times, 50, 100 and 200 ms apart.
  using RequestMaker = std::function<Result<http::Request>()>;
  [[nodiscard]] Result<http::Response> send_retrying(
      const RequestMaker& make, std::optional<std::uint64_t> max_body = {}) const;
  /// As stream; only 5xx answers are asked again (their bodies never reach the sink, while a
  /// transfer cut off half-way has handed part of its body over).
  [[nodiscard]] Result<http::Response> stream_retrying(const RequestMaker& make,
                                                       const http::BodySink& sink) const;

 private:
  http::Options http_options(std::optional<std::uint64_t> max_body) const;

  ClientOptions options_;
  mutable http::Session session_;
};

/// "GET https://host/path?query" with the query redacted, for error texts.
std::string describe_request(const http::Request& request);

}  // namespace platform::cloud
