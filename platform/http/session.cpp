#include "platform/http/session.hpp"

#include <utility>

#include "platform/http/transfer_internal.hpp"

namespace platform::http {

struct Session::Handle {
  std::unique_ptr<CURL, internal::EasyDeleter> curl;
};

Session::Session(std::size_t max_idle) : max_idle_(max_idle) {}

Session::~Session() = default;

std::unique_ptr<Session::Handle> Session::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      // Options go back to their defaults; the connection cache stays.
      curl_easy_reset(handle->curl.get());
      return handle;
    }
  }
  internal::global_init();
  auto handle = std::make_unique<Handle>();
  handle->curl.reset(curl_easy_init());
  return handle;
}

void Session::give_back(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(handle));
}

Result<Response> Session::stream(const Request& request, const Options& options,
                                 const BodySink& sink) {
  auto handle = take();
  if (!handle->curl) {
    return std::unexpected(Error(Error::Code::kInvalidRequest, "could not start a transfer"));
  }
  Response response;
  auto status = internal::perform_on(handle->curl.get(), request, options, sink, &response.headers);
  // A failed transfer may leave its connection in an unknown state; libcurl drops such
  // connections itself, so the handle can be reused either way.
  give_back(std::move(handle));
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

Result<Response> Session::fetch(const Request& request, const Options& options) {
  std::string body;
  const BodySink collect = [&](long, std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  auto response = stream(request, options, collect);
  if (response) response->body = std::move(body);
  return response;
}

}  // namespace platform::http
