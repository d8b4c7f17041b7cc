// Addresses are judged by the host the transfer connects to, not by how their text begins.
#include "platform/http/url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/client.hpp"
#include "platform/testing/assert.hpp"

namespace {

struct UrlCase {
  const char* url;
  const char* scheme;
  const char* host;
  bool user_info;
  bool loopback;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

const UrlCase kUrls[] = {
    {"https://api.example.com/v1", "https", "api.example.com", false, false},
    {"http://127.0.0.1:8080/v1", "http", "127.0.0.1", false, true},
    {"http://127.1.2.3/", "http", "127.1.2.3", false, true},
    {"http://localhost/", "http", "localhost", false, true},
    {"HTTP://LocalHost:1/", "http", "localhost", false, true},
    {"http://[::1]:9/v1", "http", "[::1]", false, true},
    {"http://localhost:x@192.0.2.2:18802/v1", "http", "192.0.2.2", true, false},
    {"http://[::1]:x@192.0.2.2:18802/v1", "http", "192.0.2.2", true, false},
    {"http://127.0.0.1@example.com/", "http", "example.com", true, false},
    {"http://@127.0.0.1/", "http", "127.0.0.1", true, true},
    {"http://127.0.0.1.example.com/", "http", "127.0.0.1.example.com", false, false},
    {"http://128.0.0.1/", "http", "128.0.0.1", false, false},
    {"http://localhost.example.com/", "http", "localhost.example.com", false, false},
};

class ParseUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrl, GivesTheHostConnectedTo) {
  const UrlCase& c = GetParam();
  ASSERT_OK_AND_ASSIGN(auto parts, platform::http::parse_url(c.url));
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.has_user_info, c.user_info);
  EXPECT_EQ(platform::http::is_loopback_host(parts.host), c.loopback);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseUrl, ::testing::ValuesIn(kUrls));

TEST(ParseUrl, NotAnAbsoluteAddressIsAnInvalidRequest) {
  for (const char* url : {"", "localhost/v1", "not a url"}) {
    SCOPED_TRACE(url);
    EXPECT_ERROR_CODE(platform::http::parse_url(url), platform::http::Error::Code::kInvalidRequest);
  }
}

TEST(HttpClientAddresses, UserInfoIsRefusedBeforeAnyConnection) {
  platform::http::Request request;
  request.url = "http://user:secret@127.0.0.1:9/";
  platform::http::Options options;
  options.connect_timeout = std::chrono::seconds(5);
  auto response = platform::http::fetch(request, options);
  EXPECT_ERROR_CODE(response, platform::http::Error::Code::kInvalidRequest);
  EXPECT_ERROR_CONTAINS(response, "user name or password");
}

}  // namespace
