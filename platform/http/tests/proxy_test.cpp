// Proxies from the environment: plain http to this machine's loopback never passes one (a key
// sent there in the clear must reach the host the address names), while other addresses keep
// going through the proxies the user set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/http/session.hpp"
#include "platform/http/tests/loopback_server.hpp"
#include "platform/http/transfer_internal.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::Options;
using platform::http::Request;
using platform::http::testing::LoopbackServer;
using platform::http::testing::Reply;
using platform::testing::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "sk-secret-0123456789";

Options quick() {
  Options options;
  options.connect_timeout = 2s;
  options.total_timeout = 5s;
  return options;
}

Request with_key(std::string url) {
  Request request;
  request.url = std::move(url);
  request.headers = {{"Authorization", std::string("Bearer ") + kSecret}};
  return request;
}

// Every variable the transfer library reads a proxy or its exceptions from, cleared, then
// `variable` set to `value`.
class ProxyEnvironment {
 public:
  ProxyEnvironment(const std::string& variable, const std::string& value) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      cleared_.emplace_back(name, nullptr);
    }
    set_.emplace(variable, value);
  }

 private:
  std::deque<ScopedEnv> cleared_;
  std::optional<ScopedEnv> set_;
};

std::string heads_of(const LoopbackServer& server) {
  std::string out;
  for (const auto& request : server.requests()) out += request.head + "\n";
  return out;
}

struct LoopbackCase {
  const char* name;
  const char* variable;  // the proxy's variable
  const char* host;      // how the address names the loopback
  friend void PrintTo(const LoopbackCase& c, std::ostream* out) { *out << c.name; }
};

class PlainHttpToTheLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(PlainHttpToTheLoopback, NeverPassesAProxy) {
  LoopbackServer origin;
  LoopbackServer proxy;
  origin.route("/v1/models", Reply::with(200, "origin"));
  ProxyEnvironment environment(GetParam().variable, proxy.url(""));
  const std::string url =
      "http://" + std::string(GetParam().host) + ":" + std::to_string(origin.port()) + "/v1/models";
  platform::http::Session session;
  for (const bool pooled : {false, true}) {
    auto response = pooled ? session.fetch(with_key(url), quick())
                           : platform::http::fetch(with_key(url), quick());
    ASSERT_OK(response);
    EXPECT_EQ(response->body, "origin") << (pooled ? "session" : "one-shot");
  }
  EXPECT_TRUE(proxy.requests().empty()) << heads_of(proxy);
  EXPECT_THAT(heads_of(origin), HasSubstr(kSecret));
}

INSTANTIATE_TEST_SUITE_P(
    Variables, PlainHttpToTheLoopback,
    ::testing::Values(LoopbackCase{"HttpProxy", "http_proxy", "127.0.0.1"},
                      LoopbackCase{"AllProxy", "ALL_PROXY", "127.0.0.1"},
                      LoopbackCase{"LowerCaseAllProxy", "all_proxy", "127.0.0.1"},
                      LoopbackCase{"HttpProxyByName", "http_proxy", "localhost"},
                      LoopbackCase{"HttpProxyAddressInDecimal", "http_proxy", "2130706433"}),
    [](const auto& info) { return std::string(info.param.name); });

// The proxy is asked for a tunnel to the named host (and refuses it here); nothing is sent to
// that host, nor anything in the clear to the proxy.
TEST(HttpsThroughAProxy, KeepsUsingTheProxy) {
  LoopbackServer proxy;
  ProxyEnvironment environment("https_proxy", proxy.url(""));
  auto response = platform::http::fetch(with_key("https://192.0.2.2:18802/v1/models"), quick());
  EXPECT_FALSE(response.has_value());
  const std::string heads = heads_of(proxy);
  EXPECT_THAT(heads, HasSubstr("CONNECT 192.0.2.2:18802"));
  EXPECT_THAT(heads, Not(HasSubstr(kSecret)));
}

struct ExceptionsCase {
  const char* name;
  std::optional<std::string> lower;  // no_proxy
  std::optional<std::string> upper;  // NO_PROXY
  std::string list;
  friend void PrintTo(const ExceptionsCase& c, std::ostream* out) { *out << c.name; }
};

class ProxyExceptions : public ::testing::TestWithParam<ExceptionsCase> {};

// The exceptions handed to the transfer: the user's, then the loopback's.
TEST_P(ProxyExceptions, KeepTheUsersAndAddTheLoopback) {
  ScopedEnv lower("no_proxy", GetParam().lower);
  ScopedEnv upper("NO_PROXY", GetParam().upper);
  EXPECT_EQ(platform::http::internal::proxy_exceptions(), GetParam().list);
}

const std::string kLoopback = "localhost,127.0.0.0/8,::1";

INSTANTIATE_TEST_SUITE_P(
    Environments, ProxyExceptions,
    ::testing::Values(
        ExceptionsCase{"None", std::nullopt, std::nullopt, kLoopback},
        ExceptionsCase{"Empty", "", std::nullopt, kLoopback},
        ExceptionsCase{"Lower", "example.com, .corp", std::nullopt,
                       "example.com, .corp," + kLoopback},
        ExceptionsCase{"UpperOnly", std::nullopt, "example.com", "example.com," + kLoopback},
        ExceptionsCase{"LowerBeforeUpper", "a.example", "b.example", "a.example," + kLoopback},
        ExceptionsCase{"EveryHost", "*", std::nullopt, "*"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
