/*
 * Conversions that mostly turn raw header text into sizes and times for the cloud clients. A
 * missing or unusable header becomes zero or the epoch instead of an error, so a caller cannot
 * tell an unknown size from an empty object.
 */
#include "platform/cloud/internal.hpp"

#include <algorithm>
#include <cctype>

namespace platform::cloud::internal {

std::string_view trim(std::string_view text) {
  // std::isspace is undefined for a negative char, hence the cast for bytes above 127. The result
  // still points into the caller's buffer and must not outlive it.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::uint64_t number_or_zero(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::uint64_t object_size(const http::Response& response) {
  if (auto range = response.header("Content-Range")) {
    // A ranged answer with "bytes 0-99/5000" gives 5000, while its Content-Length would give 100.
    // An unknown total, "*", gives 0.
    if (const auto slash = range->rfind('/'); slash != std::string::npos) {
      return number_or_zero(range->substr(slash + 1));
    }
  }
  return number_or_zero(response.header("Content-Length"));
}

http::Request request(std::string method, std::string url, std::vector<http::Header> headers,
                      std::string body) {
  http::Request out;
  out.method = std::move(method);
  out.url = std::move(url);
  out.headers = std::move(headers);
  out.body = std::move(body);
  return out;
}

Clock::time_point last_modified(const http::Response& response) {
  auto modified = response.header("Last-Modified");
  if (!modified) return Clock::time_point{};
  return parse_http_date(*modified).value_or(Clock::time_point{});
}

}  // namespace platform::cloud::internal
