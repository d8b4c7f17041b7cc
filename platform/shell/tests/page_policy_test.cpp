/*
 * Tests the rules that decide what a page may load and what is logged about a refusal, without
 * opening a window. The origin and navigation checks share one table of addresses; the policy
 * text, the shortened form of addresses and the log that limits repeated refusals are each
 * compared with exact strings.
 */
#include "platform/shell/page_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/refusal_log.hpp"
#include "platform/testing/log_capture.hpp"

namespace {

using platform::shell::Origin;

// The two answers are separate because about:blank and about:srcdoc may be navigated to without
// belonging to the origin.
struct UriCase {
  const char* uri;
  bool own;
  bool navigable;
};

// The refused addresses include near misses of the host: a longer name, a port, user information,
// a backslash and an escaped letter. In "local%68ost" the escape stands for "h", so it would match
// if it were decoded before the comparison.
TEST(Origin, ExactlyTheOneOriginAfterLowerCasing) {
  const Origin origin("zorv", "localhost");
  EXPECT_EQ(origin.text(), "zorv://localhost");
  EXPECT_EQ(Origin("ZORV", "LocalHost").text(), "zorv://localhost");
  for (const UriCase& c : {
           UriCase{"zorv://localhost/index.html", true, true},
           UriCase{"zorv://localhost", true, true},
           UriCase{"zorv://localhost?x=1", true, true},
           UriCase{"zorv://localhost#top", true, true},
           UriCase{"ZORV://LOCALHOST/", true, true},
           UriCase{"Zorv://localHost/a/b", true, true},
           UriCase{"zorv://other.host/", false, false},
           UriCase{"zorv://localhost.evil/", false, false},
           UriCase{"zorv://localhost:8080/", false, false},
           UriCase{"zorv://user@localhost/", false, false},
           UriCase{"zorv://localhost@evil/", false, false},
           UriCase{"zorv://local%68ost/", false, false},
           UriCase{"zorv://localhost\\@evil/", false, false},
           UriCase{"zorv:localhost/", false, false},
           UriCase{"zorv:///localhost/", false, false},
           UriCase{"zorvx://localhost/", false, false},
           UriCase{"zor://localhost/", false, false},
           UriCase{"http://localhost/", false, false},
           UriCase{"https://example.com/", false, false},
           UriCase{"file:///etc/passwd", false, false},
           UriCase{"data:text/html,<b>x</b>", false, false},
           UriCase{"blob:zorv://localhost/1234", false, false},
           UriCase{"about:blank", false, true},
           UriCase{"about:srcdoc", false, true},
           UriCase{"about:config", false, false},
           UriCase{"", false, false},
       }) {
    EXPECT_EQ(origin.contains(c.uri), c.own) << c.uri;
    EXPECT_EQ(platform::shell::navigation_allowed(c.uri, origin), c.navigable) << c.uri;
  }
}

TEST(ContentSecurityPolicy, OwnOriginOnlyAndFramesAsConfigured) {
  EXPECT_EQ(platform::shell::content_security_policy({}),
            "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
            "img-src 'self'; connect-src 'self'; frame-src 'none'; object-src 'none'; "
            "base-uri 'none'");
  // The search text below includes the semicolons on both sides, so the directive must hold these
  // two sources and nothing else.
  const std::vector<std::string> frames{"'self'", "zorv://other.host"};
  EXPECT_NE(platform::shell::content_security_policy(frames).find(
                "; frame-src 'self' zorv://other.host;"),
            std::string::npos);
}

TEST(LoggableUri, DropsQueryAndFragmentAndCutsLongAddresses) {
  EXPECT_EQ(platform::shell::loggable_uri("http://127.0.0.1:9/steal?key=secret#x"),
            "\"http://127.0.0.1:9/steal\"");
  // The fragment comes first here, and the "?" inside it must not move the cut.
  EXPECT_EQ(platform::shell::loggable_uri("zorv://h/#a?b"), "\"zorv://h/\"");
  // A line break is written as an escape, so an address cannot start a new log line.
  EXPECT_EQ(platform::shell::loggable_uri("a\nb"), "\"a\\nb\"");
  const std::string cut = platform::shell::loggable_uri("zorv://h/" + std::string(1000, 'p'));
  EXPECT_EQ(cut, "\"zorv://h/" + std::string(191, 'p') + "\"…");
}

TEST(RefusalLog, EachAddressOnceAndThenNothingPastItsCapacity) {
  auto& capture = platform::testing::LogCapture::instance();
  capture.take();
  platform::shell::RefusalLog log(/*capacity=*/2);
  EXPECT_TRUE(log.refuse("navigation to", "http://a/x?key=1"));
  // Only the query differs, and it is dropped before addresses are compared.
  EXPECT_FALSE(log.refuse("navigation to", "http://a/x?key=2")) << "the same address";
  EXPECT_TRUE(log.refuse("a request for", "http://a/x")) << "another kind of refusal";
  EXPECT_TRUE(log.refuse("navigation to", "http://b/"));
  EXPECT_FALSE(log.refuse("navigation to", "http://c/"));
  EXPECT_EQ(capture.take_messages("platform::shell", platform::log::Level::kWarn),
            (std::vector<std::string>{
                "refused navigation to \"http://a/x\"", "refused a request for \"http://a/x\"",
                "refused navigation to \"http://b/\"; further refusals are not logged"}));
}

}  // namespace
