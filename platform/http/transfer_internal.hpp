#pragma once
// What the one-shot functions and Session share: one transfer on a given libcurl handle.

#include <curl/curl.h>

#include <string>
#include <vector>

#include "platform/http/client.hpp"

namespace platform::http::internal {

void global_init();

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

/// The hosts no proxy is used for: the user's (no_proxy, else NO_PROXY, as the library reads
/// them), then this machine's loopback; "*" (every host) stays as it is.
std::string proxy_exceptions();

/// Runs `request` on `curl`, whose options are set anew; the handle keeps its connections.
[[nodiscard]] Result<long> perform_on(CURL* curl, const Request& request, const Options& options,
                                      const BodySink& sink, std::vector<Header>* headers);

}  // namespace platform::http::internal
