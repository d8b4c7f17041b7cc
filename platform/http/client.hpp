#pragma once
// A small blocking HTTP client over libcurl: one request, with connect and total time-outs and a
// cap on the body's size. Only http and https addresses are accepted, for the first request and
// for every redirect.
//
// Thread-safety: every function may be called from any number of threads at once; each call uses
// its own connection.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

class Error {
 public:
  enum class Code {
    kInvalidRequest,  // not an http(s) address, or the request could not be set up
    kTransport,       // no response: name lookup, connection, TLS, or a transfer cut off
    kTimeout,         // the connect or total time-out passed
    kTooLarge,        // the body exceeded the size cap
    kAborted,         // the body sink asked to stop
  };

  Error(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  Code code_;
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

using Header = std::pair<std::string, std::string>;

struct Options {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  /// Limit on the whole transfer; zero means none.
  std::chrono::milliseconds total_timeout{std::chrono::minutes(10)};
  /// Largest body accepted, in bytes; absent means no cap.
  std::optional<std::uint64_t> max_body_bytes;
  bool follow_redirects = true;
  long max_redirects = 10;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent when not empty
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final response, names as sent
  std::string body;

  /// The first header of that name (letter case ignored), or absent.
  std::optional<std::string> header(std::string_view name) const;
};

/// Receives the final response's body piece by piece with its status code; returns false to stop
/// the transfer (the call then fails with kAborted). Not called for an empty body.
using BodySink = std::function<bool(long status, std::string_view chunk)>;

/// Sends `request` and streams the final response's body to `sink`; returns its status code.
/// Any status is a success: only a missing or broken response is an error.
[[nodiscard]] Result<long> stream(const Request& request, const Options& options,
                                  const BodySink& sink);

/// Sends `request` and returns the whole final response.
[[nodiscard]] Result<Response> fetch(const Request& request, const Options& options);

}  // namespace platform::http
