#include "platform/http/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/http/transfer_internal.hpp"

namespace platform::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part, or empty when the address has none.
std::string part_of(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_ipv4_loopback(std::string_view host) {
  // Four dotted decimal numbers of at most 255, the first 127 (the parser writes every form of an
  // IPv4 address this way).
  int parts = 0;
  std::size_t at = 0;
  int first = -1;
  while (at <= host.size()) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view number = host.substr(at, dot - at);
    if (number.empty() || number.size() > 3 ||
        !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    const int value = std::stoi(std::string(number));
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    at = dot + 1;
  }
  return parts == 4 && first == 127;
}

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  internal::global_init();
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::unexpected(Error(Error::Code::kInvalidRequest, "out of memory"));
  if (url.find('\0') != std::string_view::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(
        Error(Error::Code::kInvalidRequest, fmt::format("not an absolute address: {}", url)));
  }
  UrlParts parts;
  parts.scheme = lower(part_of(handle.get(), CURLUPART_SCHEME));
  parts.host = lower(part_of(handle.get(), CURLUPART_HOST));
  parts.has_user_info = !part_of(handle.get(), CURLUPART_USER).empty() ||
                        !part_of(handle.get(), CURLUPART_PASSWORD).empty() ||
                        !part_of(handle.get(), CURLUPART_OPTIONS).empty();
  // An empty user name ("http://@host/") is user info too.
  if (const std::size_t start = url.find("://"); start != std::string_view::npos) {
    std::string_view authority = url.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) parts.has_user_info = true;
  }
  return parts;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = lower(std::string(host));
  return h == "localhost" || h == "[::1]" || is_ipv4_loopback(h);
}

}  // namespace platform::http
