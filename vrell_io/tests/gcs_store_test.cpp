// Credentials of the GCS back end against the fake: the service account's token exchange, given
// tokens, plain-http token addresses only when allowed, and texts that show no key or token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "vrell_io/client/gcs.hpp"
#include "vrell_io/tests/fixtures.hpp"
#include "vrell_io/tests/gcs_fake.hpp"

namespace vrell_io::client {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs stores made by the public builder against a fake server on loopback, so tokens and errors
// pass through real HTTP requests. The fixture's build() turns option names into config keys and
// points the store at the fake; a test then puts small objects and reads the error text, the
// exchange count or the fake's violations. Credentials are not contacted while a store is built,
// so an exchange problem shows at the first put. The parameterised suite below needs no server,
// because there build() itself has to fail.
class GcsStoreTest : public ::testing::Test {
 protected:
  Result<std::shared_ptr<GoogleCloudStorage>> build(std::map<std::string, std::string> options) {
    GoogleCloudStorageBuilder builder;
    // emplace keeps an endpoint the test has already set and adds the fake's only when there is
    // none; the map is taken by value so that it can grow here.
    options.emplace("google_endpoint", fake_.endpoint());
    for (const auto& [name, value] : options) {
      // The parse result is dereferenced unchecked, so an option name must be one that
      // parse_config_key accepts for GCS.
      builder.with_config(*parse_config_key(Cloud::kGcs, name), value);
    }
    return builder.with_url("gs://bucket/ignored/path").build();
  }

  // GoogleTest makes a new fixture for each test, so exchange counts and violations start from
  // zero.
  testing::GcsFake fake_;
};

TEST_F(GcsStoreTest, OneTokenExchangeServesManyRequests) {
  // allow_http is needed because the key's token address is the fake's own plain-http address; the
  // next test leaves it out and is refused.
  ASSERT_OK_AND_ASSIGN(auto store, build({{"service_account_key", fake_.service_account_json()},
                                          {"allow_http", "true"}}));
  for (int i = 0; i < 5; ++i) {
    ASSERT_OK(store->put(*Path::parse("k/" + std::to_string(i)), testing::bytes_of("v")));
  }
  // The first put fetches the token and the other four reuse it; a store that asked per request
  // would give 5.
  EXPECT_EQ(fake_.exchanges(), 1);
  // The fake notes a bad request instead of failing the test, so its list has to be checked here.
  EXPECT_THAT(fake_.violations(), ::testing::IsEmpty());
}

TEST_F(GcsStoreTest, APlainHttpTokenAddressNeedsAllowHttp) {
  ASSERT_OK_AND_ASSIGN(auto store, build({{"service_account_key", fake_.service_account_json()}}));
  auto put = store->put(*Path::parse("x"), testing::bytes_of("v"));
  ASSERT_FALSE(put.has_value());
  EXPECT_THAT(put.error().to_string(), HasSubstr("refusing plain http"));
  // Zero exchanges proves that the refusal came before the signed assertion left the client.
  EXPECT_EQ(fake_.exchanges(), 0);
}

TEST_F(GcsStoreTest, AGivenTokenIsSentAsItIsAndNeverShown) {
  // A given token needs no exchange, so allow_http is not set; the put still reaches the fake's
  // plain-http endpoint and comes back with 401.
  ASSERT_OK_AND_ASSIGN(auto store, build({{"google_storage_token", "given-token-value"}}));
  auto put = store->put(*Path::parse("x"), testing::bytes_of("v"));
  ASSERT_FALSE(put.has_value()) << "the fake knows only tokens it issued";
  EXPECT_THAT(put.error().to_string(), HasSubstr("401"));
  EXPECT_THAT(put.error().to_string(), Not(HasSubstr("given-token-value")));
  EXPECT_THAT(store->debug(), Not(HasSubstr("given-token-value")));
}

TEST_F(GcsStoreTest, DebugFormsHideThePrivateKey) {
  ASSERT_OK_AND_ASSIGN(auto store, build({{"service_account_key", fake_.service_account_json()},
                                          {"allow_http", "true"}}));
  // The account's address must be visible, which shows that the debug text does describe the
  // credentials and that the missing key below is not just an empty text.
  EXPECT_THAT(store->debug(), HasSubstr("writer@tests.iam.gserviceaccount.com"));
  EXPECT_THAT(store->debug(), Not(HasSubstr("PRIVATE KEY")));
  EXPECT_EQ(store->display(), "GoogleCloudStorage(bucket)");
}

// One configuration that build() must refuse; an empty url means that none is set, and message is
// a part of the expected error text.
struct BadConfig {
  const char* name;
  std::map<std::string, std::string> options;
  const char* url;
  const char* message;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case's name instead
  // of the struct's raw bytes.
  friend void PrintTo(const BadConfig& c, std::ostream* out) { *out << c.name; }
};

class GcsBuilderErrors : public ::testing::TestWithParam<BadConfig> {};

TEST_P(GcsBuilderErrors, AreClear) {
  GoogleCloudStorageBuilder builder;
  for (const auto& [name, value] : GetParam().options) {
    builder.with_config(*parse_config_key(Cloud::kGcs, name), value);
  }
  if (*GetParam().url) builder.with_url(GetParam().url);
  // The setters' results are not looked at: a bad option or URL is reported by build().
  auto built = builder.build();
  ASSERT_FALSE(built.has_value());
  EXPECT_THAT(built.error().to_string(), HasSubstr(GetParam().message));
}

// Each case breaks one thing: the two URL cases carry a token so that missing credentials cannot
// be the cause, and the credential cases carry a good gs URL.
INSTANTIATE_TEST_SUITE_P(
    Cases, GcsBuilderErrors,
    ::testing::Values(BadConfig{"NoBucket", {{"token", "t"}}, "", "Missing bucket name"},
                      BadConfig{"NotAGsUrl", {{"token", "t"}}, "s3://b", "Unable to recognise URL"},
                      BadConfig{"NoCredentials", {}, "gs://b", "Missing credentials"},
                      BadConfig{
                          "KeyNotJson", {{"service_account_key", "{oops"}}, "gs://b", "not JSON"},
                      BadConfig{"NotAServiceAccount",
                                {{"service_account_key", R"({"type":"user"})"}},
                                "gs://b",
                                "not a service account key"},
                      BadConfig{"MissingKeyFile",
                                {{"service_account", "/nonexistent/key.json"}},
                                "gs://b",
                                "cannot read the service account key file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_io::client
