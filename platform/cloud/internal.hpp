#pragma once
// Small helpers shared by the cloud clients' files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud/time.hpp"
#include "platform/http/client.hpp"

namespace platform::cloud::internal {

std::string_view trim(std::string_view text);
std::string lower(std::string_view text);
/// A decimal number, or 0 for anything else.
std::uint64_t number_or_zero(const std::optional<std::string>& text);
/// The object's whole size from an answer's headers: the total of a Content-Range, else the
/// Content-Length.
std::uint64_t object_size(const http::Response& response);
/// A request of these parts, nothing streamed.
http::Request request(std::string method, std::string url, std::vector<http::Header> headers = {},
                      std::string body = {});
/// Last-Modified, or the epoch when absent or malformed.
Clock::time_point last_modified(const http::Response& response);

}  // namespace platform::cloud::internal
