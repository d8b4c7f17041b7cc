// Plain http and the environment: a store sends nothing over plain http unless the caller asked
// for it (allow_http "true", or an http:// endpoint given in the options without allow_http
// "false"), and reads only its own cloud's variables. Every endpoint here is a loopback listener
// that records what reached it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/tests/loopback_server.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_store/storage_options.hpp"
#include "vrell_io/tests/fixtures.hpp"

namespace vrell_io::object_store {
namespace {

using platform::http::testing::LoopbackServer;
using platform::testing::ScopedEnv;
using ::testing::HasSubstr;
using Variables = std::vector<std::pair<std::string, std::string>>;

// Every variable the cases set, and those a machine might hold, cleared for each test.
const char* const kCleared[] = {
    "AWS_ENDPOINT_URL",
    "AWS_ENDPOINT",
    "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY",
    "AWS_SESSION_TOKEN",
    "AWS_REGION",
    "AWS_PROFILE",
    "GOOGLE_STORAGE_ENDPOINT",
    "GOOGLE_ENDPOINT",
    "GOOGLE_STORAGE_TOKEN",
    "GOOGLE_SERVICE_ACCOUNT",
    "GOOGLE_APPLICATION_CREDENTIALS",
    "AZURE_ENDPOINT",
    "AZURE_STORAGE_ENDPOINT",
    "AZURE_STORAGE_ACCOUNT_NAME",
    "AZURE_STORAGE_ACCOUNT_KEY",
    "AZURE_STORAGE_SAS_TOKEN",
    "ALLOW_HTTP",
    "AWS_ALLOW_HTTP",
    "GOOGLE_ALLOW_HTTP",
    "AZURE_ALLOW_HTTP",
    "ENDPOINT",
    "TOKEN",
    "ACCOUNT_NAME",
    "SAS_TOKEN",
};

// Each ScopedEnv holds the value its variable had before and puts it back when destroyed. If
// AWS_REGION was "x", the constructor saves "x" and clears it, and a later set saves the cleared
// state. Undoing these in reverse gives cleared, then "x"; the other order would leave the
// variable cleared after the test.
class CleanEnvironment {
 public:
  CleanEnvironment() {
    for (const char* name : kCleared) saved_.emplace_back(name, nullptr);
  }
  // Last set, first restored: a variable set twice ends as it was before either.
  ~CleanEnvironment() {
    while (!saved_.empty()) saved_.pop_back();
  }
  CleanEnvironment(const CleanEnvironment&) = delete;
  CleanEnvironment& operator=(const CleanEnvironment&) = delete;
  void set(const std::string& name, const std::string& value) { saved_.emplace_back(name, value); }

 private:
  // A deque builds its elements in place and does not move them when it grows at the end, so
  // ScopedEnv need not be movable. The order in which a container destroys its elements is not
  // relied on, hence the loop in the destructor.
  std::deque<ScopedEnv> saved_;
};

vrell_core::Result<ObjectStore> open(const std::string& location,
                                     std::map<std::string, std::string> options) {
  ObjectStoreParams params;
  params.storage_options = std::move(options);
  VRELL_ASSIGN_OR_RETURN(auto opened, ObjectStore::from_uri_and_params(location, params));
  // A member of a local is not moved by a plain return, so the move is spelled out. The second
  // half of the pair is dropped.
  return std::move(opened.first);
}

// One way of giving a cloud its address and credentials. The same endpoint is offered once through
// the variable and once through the option, because only the option counts as the caller's own
// choice.
struct EndpointCase {
  const char* name;
  std::string location;
  std::string endpoint_variable;  // the cloud's own name for its endpoint
  std::string allow_variable;     // the cloud's own name for allow_http
  std::string endpoint_option;    // the option that names it
  std::string endpoint_path;      // after the listener's address ("/acct" for Azure)
  Variables credentials;          // set in the environment
  // Text that a request would carry if credentials went out. A signing key is not itself sent, so
  // for S3 and the Azure account key the list holds marks of a signed request, "Signature=" and
  // "SharedKey"; tokens are sent as they are and stand for themselves.
  std::vector<std::string> secrets;
  friend void PrintTo(const EndpointCase& c, std::ostream* out) { *out << c.name; }
};

class PlainHttpEndpoint : public ::testing::TestWithParam<EndpointCase> {
 protected:
  // Opens the location and sends one object; answers whether the store refused plain http.
  bool refused(const std::map<std::string, std::string>& options) {
    // The environment is read anew on each call, since every call opens a new store. Opening must
    // succeed even when plain http is not allowed: the refusal comes with the first request.
    // EXPECT is used because ASSERT needs a function returning void.
    auto store = open(GetParam().location, options);
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().to_string());
    if (!store) return false;
    const auto sent = store->inner->put(store->base_path.known_child("x"), testing::bytes_of("x"));
    // Only this particular error counts as a refusal. Success and other errors both answer false,
    // so a false result alone does not prove that the request arrived; the tests look at the
    // listener for that.
    return !sent && sent.error().to_string().find("refusing plain http") != std::string::npos;
  }
  std::string listener_address() const { return listener_.url(GetParam().endpoint_path); }
  // Head and body are joined, so a secret is found in either. It also serves as the failure text
  // that shows what got through.
  std::string received() const {
    std::string out;
    for (const auto& request : listener_.requests()) out += request.head + "\n" + request.body;
    return out;
  }

  CleanEnvironment environment_;
  LoopbackServer listener_;
};

// Goes from no permission to permission. The endpoint comes from the environment alone at first,
// then ALLOW_HTTP is added, then the caller's allow_http, then the cloud's own variable. The
// credentials are set throughout, so a refusal cannot be put down to their absence.
TEST_P(PlainHttpEndpoint, FromTheEnvironmentNeedsAllowHttp) {
  for (const auto& [name, value] : GetParam().credentials) environment_.set(name, value);
  {
    ScopedEnv endpoint(GetParam().endpoint_variable, listener_address());
    EXPECT_TRUE(refused({}));
    {
      ScopedEnv generic("ALLOW_HTTP", "true");
      EXPECT_TRUE(refused({})) << "a name no cloud owns allows nothing";
    }
    // Has to come before the first permitted request: the listener keeps what it has received, so
    // from then on the list is no longer empty.
    EXPECT_TRUE(listener_.requests().empty()) << received();
    for (const std::string& secret : GetParam().secrets) {
      EXPECT_THAT(received(), ::testing::Not(HasSubstr(secret)));
    }
    EXPECT_FALSE(refused({{"allow_http", "true"}})) << "asked for, plain http is used";
    ScopedEnv own(GetParam().allow_variable, "true");
    EXPECT_FALSE(refused({})) << "the cloud's own variable asks for plain http";
  }
  EXPECT_FALSE(refused({{GetParam().endpoint_option, listener_address()}}))
      << "an http:// endpoint in the options asks for plain http";
  // Shows that the listener can be reached and does record, without which the empty list above
  // would prove little.
  EXPECT_FALSE(listener_.requests().empty());
}

// allow_http "false" is the caller's answer even beside its own http:// endpoint, and wins over
// the cloud's variable saying "true".
TEST_P(PlainHttpEndpoint, AllowHttpFalseWinsOverAnHttpEndpoint) {
  for (const auto& [name, value] : GetParam().credentials) environment_.set(name, value);
  EXPECT_TRUE(refused({{GetParam().endpoint_option, listener_address()}, {"allow_http", "false"}}));
  // The variable stands for the same option, allow_http, which the caller has already given as
  // "false", so its "true" finds the place taken.
  environment_.set(GetParam().allow_variable, "true");
  EXPECT_TRUE(refused({{GetParam().endpoint_option, listener_address()}, {"allow_http", "false"}}));
  EXPECT_TRUE(listener_.requests().empty()) << received();
  environment_.set(GetParam().allow_variable, "false");
  EXPECT_TRUE(refused({{GetParam().endpoint_option, listener_address()}}))
      << "the cloud's variable saying \"false\" refuses too";
  EXPECT_TRUE(listener_.requests().empty()) << received();
}

// The Azure endpoints end in the account name, as they do when the account is part of the path and
// not of the host name. The two Azure cases also use different variables, AZURE_ENDPOINT and
// AZURE_STORAGE_ENDPOINT, for one and the same option. The account key is written in base64, the
// form in which Shared Key signing expects it.
INSTANTIATE_TEST_SUITE_P(
    Stores, PlainHttpEndpoint,
    ::testing::Values(EndpointCase{"S3",
                                   "s3://bucket/t",
                                   "AWS_ENDPOINT_URL",
                                   "AWS_ALLOW_HTTP",
                                   "aws_endpoint",
                                   "",
                                   {{"AWS_ACCESS_KEY_ID", "AKIDPLAINHTTP"},
                                    {"AWS_SECRET_ACCESS_KEY", "aws-secret-value"},
                                    {"AWS_SESSION_TOKEN", "aws-session-token-value"},
                                    {"AWS_REGION", "us-east-1"}},
                                   {"AKIDPLAINHTTP", "aws-session-token-value", "Signature="}},
                      EndpointCase{"GcsToken",
                                   "gs://bucket/t",
                                   "GOOGLE_STORAGE_ENDPOINT",
                                   "GOOGLE_ALLOW_HTTP",
                                   "google_endpoint",
                                   "",
                                   {{"GOOGLE_STORAGE_TOKEN", "gcs-bearer-token-value"}},
                                   {"gcs-bearer-token-value"}},
                      EndpointCase{
                          "AzureSas",
                          "az://container/t",
                          "AZURE_ENDPOINT",
                          "AZURE_ALLOW_HTTP",
                          "azure_storage_endpoint",
                          "/acct",
                          {{"AZURE_STORAGE_ACCOUNT_NAME", "acct"},
                           {"AZURE_STORAGE_SAS_TOKEN", "sv=2021-08-06&sig=azure-sas-signature"}},
                          {"azure-sas-signature"}},
                      EndpointCase{"AzureAccountKey",
                                   "az://container/t",
                                   "AZURE_STORAGE_ENDPOINT",
                                   "AZURE_ALLOW_HTTP",
                                   "azure_storage_endpoint",
                                   "/acct",
                                   {{"AZURE_STORAGE_ACCOUNT_NAME", "acct"},
                                    {"AZURE_STORAGE_ACCOUNT_KEY", "YXp1cmUtYWNjb3VudC1rZXk="}},
                                   {"SharedKey"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An endpoint option given under another spelling than the key's canonical one is replaced by the
// environment's endpoint; the caller then did not choose the address in use, so its http:// does
// not ask for plain http.
TEST(PlainHttpEndpointSpelling, TheEnvironmentsEndpointInUseIsNoAskForPlainHttp) {
  CleanEnvironment environment;
  LoopbackServer listener;
  environment.set("AWS_ENDPOINT_URL", listener.url(""));
  // The caller's entry keeps its spelling, so the canonical "aws_endpoint" is free and the
  // environment fills it. Both name the same key, and the later in the map's order wins: capitals
  // sort before small letters, so "aws_endpoint" comes second and the listener's address is used.
  // The caller's https address could not lead to the refusal expected below, so that message also
  // shows which endpoint was taken.
  auto store = open("s3://bucket/t", {{"AWS_ENDPOINT_URL", "https://127.0.0.1:1"},
                                      {"aws_access_key_id", "AKIDPLAINHTTP"},
                                      {"aws_secret_access_key", "aws-secret-value"},
                                      {"aws_region", "us-east-1"}});
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  const auto sent = store->inner->put(store->base_path.known_child("x"), testing::bytes_of("x"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_THAT(sent.error().to_string(), HasSubstr("refusing plain http"));
  EXPECT_TRUE(listener.requests().empty());
}

// Names no cloud owns ("ENDPOINT", "TOKEN") are no store's options: with only those set, a GCS
// location has no credentials, and nothing reaches the address they name.
TEST(GenericVariables, AreNotReadAsAStoresEndpointOrToken) {
  CleanEnvironment environment;
  LoopbackServer listener;
  environment.set("ENDPOINT", listener.url(""));
  environment.set("TOKEN", "generic-token-value");
  // Plain http is allowed on purpose: an empty listener then cannot be explained by a refusal,
  // only by the two variables not being read.
  auto store = open("gs://bucket/t", {{"allow_http", "true"}});
  // Unlike a refusal of plain http, missing credentials already fail the opening, before any
  // object is sent.
  ASSERT_FALSE(store.has_value());
  EXPECT_THAT(store.error().to_string(), HasSubstr("Missing credentials"));
  EXPECT_TRUE(listener.requests().empty());
}

struct VariableCase {
  const char* name;
  client::Cloud cloud;
  std::string variable;
  std::optional<std::string> option;  // the option it becomes; none when it is not read
  friend void PrintTo(const VariableCase& c, std::ostream* out) { *out << c.name; }
};

class StoreVariables : public ::testing::TestWithParam<VariableCase> {};

// The options start empty, so whatever they hold afterwards came from the environment. The text
// "value" marks the entry that came from the variable under test.
TEST_P(StoreVariables, AreOnlyTheCloudsOwn) {
  CleanEnvironment environment;
  environment.set(GetParam().variable, "value");
  StorageOptions options;
  switch (GetParam().cloud) {
    case client::Cloud::kS3:
      options.with_env_s3();
      break;
    case client::Cloud::kGcs:
      options.with_env_gcs();
      break;
    case client::Cloud::kAzure:
      options.with_env_azure();
      break;
  }
  std::map<std::string, std::string> expected;
  if (GetParam().option) expected[*GetParam().option] = "value";
  // Only the variable set here may join (a machine's own variables of other names aside).
  std::map<std::string, std::string> joined;
  for (const auto& [name, value] : options.options()) {
    if (value == "value") joined[name] = value;
  }
  // Compares whole maps, so a variable that joined under a wrong name, or under two names, fails
  // as well as one that should not have joined at all.
  EXPECT_EQ(joined, expected);
}

// Short names such as "endpoint" are accepted when a caller gives them as options, but not from
// the environment, where an unrelated program may have set ENDPOINT or TOKEN. The cases without an
// option pin that down for each cloud, along with variables that belong to another cloud, such as
// AWS_ALLOW_HTTP for GCS.
INSTANTIATE_TEST_SUITE_P(
    Names, StoreVariables,
    ::testing::Values(
        VariableCase{"S3Endpoint", client::Cloud::kS3, "AWS_ENDPOINT_URL", "aws_endpoint"},
        VariableCase{"S3Token", client::Cloud::kS3, "AWS_SESSION_TOKEN", "aws_session_token"},
        VariableCase{"S3AllowHttp", client::Cloud::kS3, "AWS_ALLOW_HTTP", "allow_http"},
        VariableCase{"S3GenericAllowHttp", client::Cloud::kS3, "ALLOW_HTTP", std::nullopt},
        VariableCase{"S3GenericEndpoint", client::Cloud::kS3, "ENDPOINT", std::nullopt},
        VariableCase{"S3GenericToken", client::Cloud::kS3, "TOKEN", std::nullopt},
        VariableCase{"S3GenericRegion", client::Cloud::kS3, "REGION", std::nullopt},
        VariableCase{"S3GenericBucket", client::Cloud::kS3, "BUCKET", std::nullopt},
        VariableCase{"S3GenericTimeout", client::Cloud::kS3, "TIMEOUT", std::nullopt},
        VariableCase{"GcsEndpoint", client::Cloud::kGcs, "GOOGLE_STORAGE_ENDPOINT",
                     "google_endpoint"},
        VariableCase{"GcsToken", client::Cloud::kGcs, "GOOGLE_STORAGE_TOKEN",
                     "google_storage_token"},
        VariableCase{"GcsAllowHttp", client::Cloud::kGcs, "GOOGLE_ALLOW_HTTP", "allow_http"},
        VariableCase{"GcsGenericAllowHttp", client::Cloud::kGcs, "ALLOW_HTTP", std::nullopt},
        VariableCase{"GcsOtherCloudsAllowHttp", client::Cloud::kGcs, "AWS_ALLOW_HTTP",
                     std::nullopt},
        VariableCase{"GcsGenericEndpoint", client::Cloud::kGcs, "ENDPOINT", std::nullopt},
        VariableCase{"GcsGenericToken", client::Cloud::kGcs, "TOKEN", std::nullopt},
        VariableCase{"GcsGenericBearerToken", client::Cloud::kGcs, "BEARER_TOKEN", std::nullopt},
        VariableCase{"GcsGenericServiceAccount", client::Cloud::kGcs, "SERVICE_ACCOUNT",
                     std::nullopt},
        VariableCase{"AzureEndpoint", client::Cloud::kAzure, "AZURE_ENDPOINT",
                     "azure_storage_endpoint"},
        VariableCase{"AzureSas", client::Cloud::kAzure, "AZURE_STORAGE_SAS_TOKEN",
                     "azure_storage_sas_key"},
        VariableCase{"AzureAllowHttp", client::Cloud::kAzure, "AZURE_ALLOW_HTTP", "allow_http"},
        VariableCase{"AzureGenericAllowHttp", client::Cloud::kAzure, "ALLOW_HTTP", std::nullopt},
        VariableCase{"AzureGenericEndpoint", client::Cloud::kAzure, "ENDPOINT", std::nullopt},
        VariableCase{"AzureGenericSas", client::Cloud::kAzure, "SAS_TOKEN", std::nullopt},
        VariableCase{"AzureGenericAccountKey", client::Cloud::kAzure, "ACCOUNT_KEY", std::nullopt},
        VariableCase{"AzureOtherCloudsName", client::Cloud::kAzure, "GOOGLE_STORAGE_TOKEN",
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_io::object_store
