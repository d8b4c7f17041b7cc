#include "platform/cloud/transport.hpp"

#include <algorithm>
#include <thread>

#include "platform/cloud/url.hpp"
#include "platform/log/log.hpp"

namespace platform::cloud {

std::string describe_request(const http::Request& request) {
  return request.method + " " + redact_url(request.url);
}

Result<void> Transport::check_address(std::string_view url) const {
  if (url.starts_with("https://")) return {};
  if (url.starts_with("http://")) {
    if (options_.allow_http) return {};
    return std::unexpected(Error::invalid_config("refusing plain http to " + redact_url(url) +
                                                 ": set allow_http to \"true\" to permit it"));
  }
  return std::unexpected(Error::invalid_config("not an http(s) address: " + redact_url(url)));
}

http::Options Transport::http_options(std::optional<std::uint64_t> max_body) const {
  http::Options options;
  options.connect_timeout = options_.connect_timeout;
  options.total_timeout = options_.timeout;
  options.max_body_bytes =
      std::min(max_body.value_or(options_.max_body_bytes), options_.max_body_bytes);
  options.follow_redirects = false;
  options.ca_file = options_.ca_file;
  return options;
}

Result<http::Response> Transport::send(const http::Request& request,
                                       std::optional<std::uint64_t> max_body) const {
  if (auto ok = check_address(request.url); !ok) return std::unexpected(ok.error());
  auto response = session_.fetch(request, http_options(max_body));
  if (!response) {
    return std::unexpected(Error::transport(describe_request(request), response.error()));
  }
  ZORV_DEBUG("platform::cloud", "{} answered {}", describe_request(request), response->status);
  return std::move(*response);
}

Result<http::Response> Transport::stream(const http::Request& request,
                                         const http::BodySink& sink) const {
  if (auto ok = check_address(request.url); !ok) return std::unexpected(ok.error());
  // An error answer's body is kept for its message; only a success goes to the sink.
  std::string error_body;
  const http::BodySink split = [&](long status, std::string_view chunk) {
    if (status >= 200 && status < 300) return sink(status, chunk);
    if (error_body.size() < 65536) error_body.append(chunk);
    return true;
  };
  auto response = session_.stream(request, http_options(std::nullopt), split);
  if (!response) {
    return std::unexpected(Error::transport(describe_request(request), response.error()));
  }
  ZORV_DEBUG("platform::cloud", "{} answered {}", describe_request(request), response->status);
  response->body = std::move(error_body);
  return std::move(*response);
}

namespace {

constexpr int kRetries = 3;

void pause_before_retry(int attempt) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50) * (1 << attempt));
}

}  // namespace

Result<http::Response> Transport::send_retrying(const RequestMaker& make,
                                                std::optional<std::uint64_t> max_body) const {
  for (int attempt = 0;; ++attempt) {
    auto request = make();
    if (!request) return std::unexpected(request.error());
    auto response = send(*request, max_body);
    const bool again =
        attempt < kRetries &&
        (response ? response->status >= 500 : response.error().code() == Error::Code::kTransport);
    if (!again) return response;
    pause_before_retry(attempt);
  }
}

Result<http::Response> Transport::stream_retrying(const RequestMaker& make,
                                                  const http::BodySink& sink) const {
  for (int attempt = 0;; ++attempt) {
    auto request = make();
    if (!request) return std::unexpected(request.error());
    auto response = stream(*request, sink);
    if (!response || response->status < 500 || attempt == kRetries) return response;
    pause_before_retry(attempt);
  }
}

}  // namespace platform::cloud
