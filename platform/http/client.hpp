#pragma once
// A small blocking HTTP client over libcurl: one request, with connect and total time-outs and a
// cap on the body's size. Only http and https addresses are accepted, for the first request and
// for every redirect, and none holding a user name or password; TLS peers and host names are
// always verified. Proxies come from the environment as the transfer library reads it
// (http_proxy, https_proxy, all_proxy, no_proxy), except that no request to this machine's
// loopback (localhost, 127.0.0.0/8, ::1) passes a proxy, redirects included: a plain-http
// address on the loopback must reach the host it names. The free functions use a new
// connection per call; a Session (session.hpp) keeps connections for reuse.
//
// Thread-safety: every function may be called from any number of threads at once.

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
  /// A file of trusted CA certificates in place of the system's (a private endpoint).
  std::optional<std::string> ca_file;
};

/// Fills `buffer` with up to `capacity` bytes of an upload and answers how many; 0 ends the body.
/// Answering more than `capacity` aborts the transfer.
using BodySource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

struct Request {
  std::string method = "GET";  // "HEAD" asks for no body
  std::string url;
  std::vector<Header> headers;
  /// Sent when not empty; methods other than GET, HEAD and DELETE always send their body, with
  /// "Content-Length: 0" when it is empty.
  std::string body;
  /// A streamed body in place of `body`, of `upload_size` bytes (chunked when absent).
  BodySource upload;
  std::optional<std::uint64_t> upload_size;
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

/// The value of a Range header for the half-open byte range [start, end): "bytes=start-(end-1)".
/// Requires: start < end.
std::string range_header(std::uint64_t start, std::uint64_t end);

}  // namespace platform::http
