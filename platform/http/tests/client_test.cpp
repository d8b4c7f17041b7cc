/*
 * Runs the one-shot `fetch` and `stream` calls over real sockets against a canned server on
 * 127.0.0.1. A typical test routes a path to a `Reply`, builds a GET with `get`, sends it with the
 * short limits of `quick`, then checks the response, the error code or what the server recorded.
 * Failures that differ only in reply, options and expected code share one parameterised test.
 * Tests about the address itself stand outside the fixture, since most of them need no server.
 */
#include "platform/http/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/assert.hpp"

namespace {

using namespace std::chrono_literals;
using platform::http::Error;
using platform::http::Options;
using platform::http::Request;
using platform::http::testing::LoopbackServer;
using platform::http::testing::Reply;
using ::testing::HasSubstr;

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// Far below the default 30 seconds and 10 minutes, so a hung transfer fails its test within 5
// seconds.
Options quick() {
  Options options;
  options.connect_timeout = 2s;
  options.total_timeout = 5s;
  return options;
}

Options capped(std::uint64_t bytes) {
  Options options = quick();
  options.max_body_bytes = bytes;
  return options;
}

class HttpClient : public ::testing::Test {
 protected:
  // Built anew for each test, so routes and recorded requests never carry over.
  LoopbackServer server_;
};

TEST_F(HttpClient, FetchReturnsStatusHeadersAndBody) {
  server_.route("/doc", Reply::with(200, "hello").header("X-Kind", "demo"));
  ASSERT_OK_AND_ASSIGN(auto response, platform::http::fetch(get(server_.url("/doc")), quick()));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  // Sent as "X-Kind" and looked up in lower case: letter case must not matter.
  EXPECT_EQ(response.header("x-kind"), "demo");
}

TEST_F(HttpClient, SendsMethodHeadersAndBody) {
  server_.route("/api", Reply::with(201, "{}"));
  Request request = get(server_.url("/api"));
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"q":1})";
  ASSERT_OK_AND_ASSIGN(auto response, platform::http::fetch(request, quick()));
  EXPECT_EQ(response.status, 201);
  // Must stop the test on failure, as the next line indexes the first element. The server records
  // a request before replying, so it is already there when `fetch` returns.
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto received = server_.requests()[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, R"({"q":1})");
  EXPECT_THAT(received.head, HasSubstr("Content-Type: application/json"));
}

TEST_F(HttpClient, ErrorStatusesAreResponsesNotErrors) {
  ASSERT_OK_AND_ASSIGN(auto response, platform::http::fetch(get(server_.url("/missing")), quick()));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "no route");
}

TEST_F(HttpClient, FollowsRedirectsUnlessAskedNotTo) {
  // The relative Location has to be resolved against the address first requested.
  server_.route("/old", Reply::with(302, "moved").header("Location", "/new"));
  server_.route("/new", Reply::with(200, "final").header("X-Final", "yes"));
  ASSERT_OK_AND_ASSIGN(auto followed, platform::http::fetch(get(server_.url("/old")), quick()));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "final");
  EXPECT_EQ(followed.header("Location"), std::nullopt) << "headers are the final response's";
  EXPECT_EQ(followed.header("X-Final"), "yes");

  Options no_follow = quick();
  no_follow.follow_redirects = false;
  ASSERT_OK_AND_ASSIGN(auto kept, platform::http::fetch(get(server_.url("/old")), no_follow));
  EXPECT_EQ(kept.status, 302);
}

TEST_F(HttpClient, StreamHandsOverTheBodyWithItsStatus) {
  server_.route("/big", Reply::with(200, std::string(200000, 'x')));
  std::size_t bytes = 0;
  long seen_status = 0;
  auto status = platform::http::stream(get(server_.url("/big")), quick(),
                                       [&](long s, std::string_view chunk) {
                                         seen_status = s;
                                         bytes += chunk.size();
                                         return true;
                                       });
  ASSERT_OK(status);
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(bytes, 200000u);

  // Refusing the first piece must surface as kAborted, even though the server answered 200.
  auto stopped = platform::http::stream(get(server_.url("/big")), quick(),
                                        [](long, std::string_view) { return false; });
  EXPECT_ERROR_CODE(stopped, Error::Code::kAborted);
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct FailureCase {
  std::string name;
  Reply reply;
  Options options;
  Error::Code code;
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class HttpClientFailures : public HttpClient, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpClientFailures, AreReportedByCode) {
  server_.route("/x", GetParam().reply);
  auto response = platform::http::fetch(get(server_.url("/x")), GetParam().options);
  EXPECT_ERROR_CODE(response, GetParam().code);
}

// The server waits 3000 ms against a 200 ms total limit. The connection itself succeeds, so the
// total time-out is the one that passes.
FailureCase slow_server() {
  Reply reply = Reply::with(200, "late");
  reply.delay = 3000ms;
  Options options = quick();
  options.total_timeout = 200ms;
  return {"SlowServerPassesTheTotalTimeOut", reply, options, Error::Code::kTimeout};
}

// Without a Content-Length the excess shows only by counting received bytes: 5000 against a cap of
// 4096.
FailureCase unannounced_body() {
  Reply reply = Reply::with(200, std::string(5000, 'a'));
  reply.omit_length = true;
  return {"UnannouncedBodyOverTheCap", reply, capped(4096), Error::Code::kTooLarge};
}

// Announces 104 bytes, sends 4 and closes, so the body ends early.
FailureCase cut_off() {
  Reply reply = Reply::with(200, "part");
  reply.missing_bytes = 100;
  return {"TransferCutOff", reply, quick(), Error::Code::kTransport};
}

// The announced case sends "Content-Length: 5000", so its headers alone reveal that the body
// exceeds 4096.
INSTANTIATE_TEST_SUITE_P(Codes, HttpClientFailures,
                         ::testing::Values(slow_server(),
                                           FailureCase{"AnnouncedBodyOverTheCap",
                                                       Reply::with(200, std::string(5000, 'a')),
                                                       capped(4096), Error::Code::kTooLarge},
                                           unannounced_body(), cut_off()),
                         [](const auto& info) { return info.param.name; });

TEST(HttpClientAddresses, RefusedConnectionIsATransportError) {
  // The port is bound but never listens, so the connection is refused at once instead of timing
  // out.
  const std::string url = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/";
  auto response = platform::http::fetch(get(url), quick());
  EXPECT_ERROR_CODE(response, Error::Code::kTransport);
  EXPECT_ERROR_CONTAINS(response, "connect");
}

TEST(HttpClientAddresses, OnlyHttpAddressesAreFetched) {
  // Two other schemes and one string with no scheme; kInvalidRequest tells a rejected address from
  // a failed connection.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url"}) {
    auto response = platform::http::fetch(get(url), quick());
    EXPECT_ERROR_CODE(response, Error::Code::kInvalidRequest);
  }
}

TEST(HttpClientAddresses, RedirectsToOtherProtocolsAreRefused) {
  LoopbackServer server;
  // The first address is acceptable, so only the check on the redirect's target can make this
  // fail.
  server.route("/jump", Reply::with(301, "").header("Location", "file:///etc/hostname"));
  auto response = platform::http::fetch(get(server.url("/jump")), quick());
  EXPECT_FALSE(response.has_value());
}

}  // namespace
