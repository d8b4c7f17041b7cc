// The facade's cloud branches: locations with the schemes "s3", "s3+ddb", "gs" and "az" become
// facades over the cloud back ends, configured from the options and the environment, and the
// facade's operations work on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"
#include "vrell_io/object_store/cloud_store.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_io/tests/cloud_fixtures.hpp"
#include "vrell_io/tests/fixtures.hpp"

namespace vrell_io::object_store {
namespace {

using platform::testing::ScopedEnv;
using testing::CloudBackend;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Through the facade's own entry point, as the engine opens a location.
vrell_core::Result<ObjectStore> open(std::string_view location,
                                     std::map<std::string, std::string> options) {
  ObjectStoreParams params;
  params.storage_options = std::move(options);
  // A failed build returns here with its error, so the failure cases below receive it unchanged
  // and the path check runs only on a facade that was built.
  VRELL_ASSIGN_OR_RETURN(auto opened, ObjectStore::from_uri_and_params(location, params));
  // EXPECT rather than ASSERT: GoogleTest's fatal macros return without a value, which does not
  // compile in a function that returns a Result.
  EXPECT_EQ(opened.second, opened.first.base_path) << "the returned path is the location's";
  return std::move(opened.first);
}

// Runs each test once per back end. SetUp opens the store for the parameter, and the tests then
// reach it through the facade by its url and options.
class CloudRouteTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    auto opened = testing::open_cloud_store(GetParam());
    // Both conditions are needed to skip: the store did not open and there is no tool directory to
    // run a server from. With the tools present, a failed open falls through to the assertion and
    // fails the test.
    if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir())
      GTEST_SKIP() << opened.error();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test sees an
    // unopened store.
    ASSERT_TRUE(opened.has_value()) << opened.error();
    cloud_ = std::move(*opened);
  }
  testing::CloudStore cloud_;
};

TEST_P(CloudRouteTest, TheFacadeReadsAndWritesThroughTheBackEnd) {
  // The slash added to the url must not become part of the path: the base path is compared with
  // the plain root below.
  ASSERT_OK_AND_ASSIGN(auto store, open(cloud_.url + "/", cloud_.options));
  EXPECT_EQ(store.block_size, 65536u);
  EXPECT_EQ(store.base_path, cloud_.root);
  EXPECT_FALSE(store.is_local());
  ASSERT_OK_AND_ASSIGN(auto writer, store.create(cloud_.root.known_child("data").known_child("f")));
  const std::string text = "through the facade";
  ASSERT_OK(traits::write_all(*writer,
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  // The object is complete only once the writer is shut down, so this has to come before the open,
  // the listing and the existence check.
  ASSERT_TRUE(writer->shutdown());
  ASSERT_OK_AND_ASSIGN(auto reader, store.open(cloud_.root.known_child("data").known_child("f")));
  // The reader takes over the store's block size, which no argument of open passes on.
  EXPECT_EQ(reader->block_size(), 65536u);
  ASSERT_OK_AND_ASSIGN(auto size, reader->size());
  EXPECT_EQ(size, text.size());
  ASSERT_OK_AND_ASSIGN(auto names, store.read_dir(cloud_.root));
  // The listing is one level deep and gives bare names: the only object is data/f, and the root
  // shows just "data".
  EXPECT_EQ(names, std::vector<std::string>{"data"});
  ASSERT_OK_AND_ASSIGN(bool there, store.exists(cloud_.root.known_child("data").known_child("f")));
  EXPECT_TRUE(there);
  // Called on the parent, not on the object: data/f has to disappear because it lies under "data".
  ASSERT_OK(store.remove_dir_all(cloud_.root.known_child("data")));
  ASSERT_OK_AND_ASSIGN(bool gone, store.exists(cloud_.root.known_child("data").known_child("f")));
  EXPECT_FALSE(gone);
}

TEST_P(CloudRouteTest, DebugFormsShowNoSecret) {
  ASSERT_OK_AND_ASSIGN(auto store, open(cloud_.url, cloud_.options));
  // Both printable forms are joined, so one search per secret covers the store and the options it
  // was built from.
  const std::string debug = store.debug() + StorageOptions(cloud_.options).debug();
  for (const auto& [name, value] : cloud_.options) {
    // Only options classed as secret are searched for; other values, such as an endpoint, may be
    // shown.
    if (is_secret_option(name)) {
      EXPECT_THAT(debug, Not(HasSubstr(value))) << name;
    }
  }
}

// The last argument turns each parameter into the test's name suffix. GoogleTest needs these
// suffixes to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, CloudRouteTest,
                         ::testing::Values(CloudBackend::kS3, CloudBackend::kAzure,
                                           CloudBackend::kGcs),
                         [](const auto& info) { return testing::cloud_name(info.param); });

TEST(CloudRouteS3, DdbLocationsAreS3StoresWithoutTheQuery) {
  auto opened = testing::open_cloud_store(CloudBackend::kS3);
  if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir())
    GTEST_SKIP() << opened.error();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // Two spellings of one store. The first loses "+ddb" and its query, leaving base path "t"; the
  // second shows that an upper-case scheme is reported as "s3".
  for (const char* location : {"s3+ddb://bucket/t?ddbTableName=x", "S3://bucket/t"}) {
    ASSERT_OK_AND_ASSIGN(auto store, open(location, opened->options));
    EXPECT_EQ(store.scheme, "s3") << location;
    EXPECT_EQ(store.base_path.as_str(), "t");
    EXPECT_EQ(store.block_size, 65536u);
    EXPECT_THAT(store.inner->display(), HasSubstr("AmazonS3(bucket)"));
  }
}

TEST(CloudRouteS3, OptionsComeFromTheEnvironmentToo) {
  auto opened = testing::open_cloud_store(CloudBackend::kS3);
  if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir())
    GTEST_SKIP() << opened.error();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // These are named locals because each must live until the end of the test; an unnamed temporary
  // would be destroyed at the end of its own statement.
  ScopedEnv endpoint("AWS_ENDPOINT_URL", opened->options.at("aws_endpoint"));
  ScopedEnv key("AWS_ACCESS_KEY_ID", opened->options.at("aws_access_key_id"));
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", opened->options.at("aws_secret_access_key"));
  ScopedEnv region("AWS_REGION", "us-east-1");
  // A value set on the machine running the test could permit plain http and spoil the refusal
  // expected below.
  ScopedEnv allow("AWS_ALLOW_HTTP", nullptr);
  // The test server's endpoint is plain http: taken from the environment, it does not allow
  // plain http by itself (a variable set elsewhere must not send requests in the clear).
  ASSERT_OK_AND_ASSIGN(auto refused, open(opened->url, {}));
  // Building the facade succeeds; the refusal comes with the first request.
  const auto sent = refused.inner->put(opened->root.known_child("env"), testing::bytes_of("x"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_THAT(sent.error().to_string(), HasSubstr("refusing plain http"));
  // Only the permission is given as an option. Endpoint, key, secret and region still come from
  // the variables above, so a successful put shows that the two sources are merged.
  ASSERT_OK_AND_ASSIGN(auto store, open(opened->url, {{"allow_http", "true"}}));
  ASSERT_OK(store.inner->put(opened->root.known_child("env"), testing::bytes_of("from env")));
  ASSERT_OK_AND_ASSIGN(std::uint64_t size, store.size(opened->root.known_child("env")));
  EXPECT_EQ(size, 8u);
}

TEST(CloudRouteS3, AnEndpointInTheOptionsAllowsPlainHttp) {
  auto opened = testing::open_cloud_store(CloudBackend::kS3);
  if (!opened && !platform::cloud::testing::ProtocolServer::tool_dir())
    GTEST_SKIP() << opened.error();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // With both variables out of the way, the endpoint and the leave to use plain http can come only
  // from the options.
  ScopedEnv endpoint("AWS_ENDPOINT_URL", nullptr);
  ScopedEnv allow("AWS_ALLOW_HTTP", nullptr);
  ASSERT_OK_AND_ASSIGN(auto store, open(opened->url, opened->options));
  ASSERT_OK(store.inner->put(opened->root.known_child("opt"), testing::bytes_of("given")));
}

// One location that cannot be opened, with the options that make it fail and a part of the error
// text it must give.
struct BuildFailure {
  const char* name;
  const char* location;
  std::map<std::string, std::string> options;
  const char* message;
  // GoogleTest prints parameters through this; without it the struct would appear as raw bytes.
  // Only the name is written, so the option values stay out of the output.
  friend void PrintTo(const BuildFailure& c, std::ostream* out) { *out << c.name; }
};

class CloudRouteFailures : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(CloudRouteFailures, AreIoErrorsWithTheClientText) {
  // Credentials found in the environment could supply exactly what a case leaves out and let its
  // store be built.
  ScopedEnv account("AZURE_STORAGE_ACCOUNT_NAME", nullptr);
  ScopedEnv key("AZURE_STORAGE_ACCOUNT_KEY", nullptr);
  ScopedEnv google("GOOGLE_APPLICATION_CREDENTIALS", nullptr);
  ScopedEnv service_account("GOOGLE_SERVICE_ACCOUNT", nullptr);
  auto store = open(GetParam().location, GetParam().options);
  EXPECT_ERROR_CODE(store, vrell_core::error::ErrorKind::IO);
  EXPECT_THAT(store.error().message(), HasSubstr(GetParam().message));
  // An error may quote an ordinary option but not a secret one: S3BadDuration expects "soon" in
  // its message, while "sk-abc", given beside it, must not appear.
  for (const auto& [name, value] : GetParam().options) {
    if (is_secret_option(name)) {
      EXPECT_THAT(store.error().message(), Not(HasSubstr(value)));
    }
  }
}

// The two Azure cases mirror each other: one has a key and no account, the other an account and no
// key, and each must name the half that is absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudRouteFailures,
    ::testing::Values(BuildFailure{"AzureWithoutAccount",
                                   "az://c/t",
                                   {{"account_key", "c2VjcmV0LWtleQ=="}},
                                   "Azure: no account name given"},
                      BuildFailure{"AzureWithoutCredentials",
                                   "az://c/t",
                                   {{"account_name", "a"}},
                                   "neither an account key nor a SAS token"},
                      BuildFailure{"GcsWithoutCredentials", "gs://b/t", {}, "Missing credentials"},
                      BuildFailure{"S3BadDuration",
                                   "s3://b/t",
                                   {{"timeout", "soon"}, {"aws_secret_access_key", "sk-abc"}},
                                   "invalid duration for timeout: \"soon\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_io::object_store
