#include "platform/cloud/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::cloud {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query parameters whose values are credentials or signatures (compared without letter case).
constexpr std::array<std::string_view, 7> kSecretParams = {"sig",
                                                           "x-amz-signature",
                                                           "x-amz-credential",
                                                           "x-amz-security-token",
                                                           "access_token",
                                                           "signature",
                                                           "token"};

bool secret_param(std::string_view name) {
  return std::ranges::any_of(kSecretParams, [&](std::string_view secret) {
    return std::ranges::equal(name, secret, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  });
}

}  // namespace

std::string uri_encode(std::string_view text, bool encode_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (c == '/' && !encode_slash)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string query_string(const QueryParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += uri_encode(name);
    out.push_back('=');
    out += uri_encode(value);
  }
  return out;
}

std::string redact_url(std::string_view url) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, question + 1));
  std::string_view query = url.substr(question + 1);
  bool first = true;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (!first) out.push_back('&');
    first = false;
    const auto eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    if (eq != std::string_view::npos && secret_param(percent_decode(name))) {
      out += name;
      out += "=***";
    } else {
      out += pair;
    }
  }
  return out;
}

Result<Endpoint> Endpoint::parse(std::string_view url) {
  const auto bad = [&](std::string_view why) {
    return std::unexpected(
        Error::invalid_config("invalid endpoint \"" + redact_url(url) + "\": " + std::string(why)));
  };
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return bad("no scheme");
  Endpoint endpoint;
  endpoint.scheme = std::string(url.substr(0, colon));
  std::ranges::transform(endpoint.scheme, endpoint.scheme.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  if (endpoint.scheme != "http" && endpoint.scheme != "https") return bad("not an http(s) address");
  std::string_view rest = url.substr(colon + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) return bad("a query or fragment");
  const auto slash = rest.find('/');
  endpoint.authority = std::string(rest.substr(0, slash));
  if (endpoint.authority.empty() || endpoint.authority.find('@') != std::string::npos) {
    return bad("no host, or credentials in the address");
  }
  if (slash != std::string_view::npos) endpoint.path = std::string(rest.substr(slash));
  while (endpoint.path.ends_with('/')) endpoint.path.pop_back();
  return endpoint;
}

std::string Endpoint::host() const {
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace platform::cloud
