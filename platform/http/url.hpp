#pragma once
// Reading an address the way the transfer library reads it when it connects, so that a check of
// the scheme or the host judges the host the request really goes to (the start of the text can
// be a user name: "http://localhost:x@192.0.2.2/" goes to 192.0.2.2).
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>

#include "platform/http/client.hpp"

namespace platform::http {

struct UrlParts {
  std::string scheme;          // lower case
  std::string host;            // as connected to; an IPv6 address in brackets
  bool has_user_info = false;  // a user name or password before the host
};

/// The parts of `url`. Errors: kInvalidRequest when it is no absolute URL.
[[nodiscard]] Result<UrlParts> parse_url(std::string_view url);

/// Whether `host` (as parse_url gives it) is this machine's loopback: "localhost", an address in
/// 127.0.0.0/8, or "[::1]".
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace platform::http
