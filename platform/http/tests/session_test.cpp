// Connection reuse, streamed uploads, HEAD and bodies of the methods that always send one.
#include "platform/http/session.hpp"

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
using platform::http::Session;
using platform::http::testing::LoopbackServer;
using platform::http::testing::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

Options quick() {
  Options options;
  options.connect_timeout = 2s;
  options.total_timeout = 5s;
  return options;
}

Request make(std::string method, std::string url) {
  Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

// An upload source that hands out `text` in pieces of at most `piece` bytes.
platform::http::BodySource pieces_of(const std::string& text, std::size_t piece) {
  auto offset = std::make_shared<std::size_t>(0);
  return [text, piece, offset](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({piece, capacity, text.size() - *offset});
    text.copy(buffer, n, *offset);
    *offset += n;
    return n;
  };
}

class HttpSession : public ::testing::Test {
 protected:
  LoopbackServer server_;
  Session session_;
};

TEST_F(HttpSession, ReusesItsConnection) {
  server_.set_keep_alive(true);
  server_.route("/a", Reply::with(200, "one"));
  server_.route("/b", Reply::with(200, "two"));
  ASSERT_OK_AND_ASSIGN(auto first, session_.fetch(make("GET", server_.url("/a")), quick()));
  ASSERT_OK_AND_ASSIGN(auto second, session_.fetch(make("GET", server_.url("/b")), quick()));
  EXPECT_EQ(first.body, "one");
  EXPECT_EQ(second.body, "two");
  EXPECT_EQ(server_.connections(), 1);

  // The one-shot functions open a connection each time.
  ASSERT_OK(platform::http::fetch(make("GET", server_.url("/a")), quick()));
  EXPECT_EQ(server_.connections(), 2);
}

TEST_F(HttpSession, StreamedUploadsWithAndWithoutASize) {
  server_.route("/up", Reply::with(200, "ok"));
  const std::string payload(100000, 'z');
  Request sized = make("PUT", server_.url("/up"));
  sized.upload = pieces_of(payload, 7000);
  sized.upload_size = payload.size();
  ASSERT_OK_AND_ASSIGN(auto response, session_.fetch(sized, quick()));
  EXPECT_EQ(response.status, 200);

  Request chunked = make("POST", server_.url("/up"));
  chunked.upload = pieces_of("streamed without a length", 5);
  ASSERT_OK(session_.fetch(chunked, quick()));

  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].body, payload);
  EXPECT_THAT(received[0].head, HasSubstr("Content-Length: 100000"));
  EXPECT_EQ(received[1].method, "POST");
  EXPECT_EQ(received[1].body, "streamed without a length");
}

TEST_F(HttpSession, ASourceAnsweringTooMuchAbortsTheUpload) {
  server_.route("/up", Reply::with(200, "ok"));
  Request request = make("PUT", server_.url("/up"));
  request.upload = [](char*, std::size_t capacity) { return capacity + 1; };
  request.upload_size = 10;
  EXPECT_ERROR_CODE(session_.fetch(request, quick()), Error::Code::kAborted);
}

TEST_F(HttpSession, HeadAsksForNoBody) {
  server_.route("/obj", Reply::with(200, "twelve bytes").header("ETag", "\"e1\""));
  ASSERT_OK_AND_ASSIGN(auto response, session_.fetch(make("HEAD", server_.url("/obj")), quick()));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.header("content-length"), "12");
  EXPECT_EQ(response.header("etag"), "\"e1\"");
}

TEST_F(HttpSession, EmptyPutsSendALengthAndNoFormType) {
  server_.route("/empty", Reply::with(200, ""));
  ASSERT_OK(session_.fetch(make("PUT", server_.url("/empty")), quick()));
  Request typed = make("POST", server_.url("/empty"));
  typed.body = "<x/>";
  typed.headers = {{"Content-Type", "application/xml"}};
  ASSERT_OK(session_.fetch(typed, quick()));
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_THAT(received[0].head, HasSubstr("Content-Length: 0"));
  EXPECT_THAT(received[0].head, Not(HasSubstr("Content-Type")));
  EXPECT_THAT(received[1].head, HasSubstr("Content-Type: application/xml"));
  EXPECT_THAT(received[1].head, Not(HasSubstr("x-www-form-urlencoded")));
}

TEST_F(HttpSession, StreamGivesTheHeadersOfTheResponse) {
  server_.route("/part", Reply::with(206, "cdef").header("Content-Range", "bytes 2-5/10"));
  Request request = make("GET", server_.url("/part"));
  request.headers = {{"Range", platform::http::range_header(2, 6)}};
  std::string body;
  ASSERT_OK_AND_ASSIGN(auto response,
                       session_.stream(request, quick(), [&](long, std::string_view chunk) {
                         body.append(chunk);
                         return true;
                       }));
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.header("Content-Range"), "bytes 2-5/10");
  EXPECT_EQ(body, "cdef");
  EXPECT_THAT(server_.requests()[0].head, HasSubstr("Range: bytes=2-5"));
}

TEST_F(HttpSession, FailuresLeaveTheSessionUsable) {
  Options capped = quick();
  capped.max_body_bytes = 3;
  server_.route("/big", Reply::with(200, "too long"));
  server_.route("/small", Reply::with(200, "ok"));
  EXPECT_ERROR_CODE(session_.fetch(make("GET", server_.url("/big")), capped),
                    Error::Code::kTooLarge);
  ASSERT_OK_AND_ASSIGN(auto response, session_.fetch(make("GET", server_.url("/small")), capped));
  EXPECT_EQ(response.body, "ok");
}

}  // namespace
