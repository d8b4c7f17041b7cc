// Storage options from callers and the environment, the region and credential chains, and the
// credential cache's freshness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/assert.hpp"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_io/object_store/aws_credentials.hpp"
#include "vrell_io/object_store/storage_options.hpp"

namespace vrell_io::object_store {
namespace {

using client::Cloud;
using client::ConfigKey;
using platform::testing::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

std::map<std::string, std::string> texts(const std::map<ConfigKey, std::string>& converted) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : converted) out[key.to_string()] = value;
  return out;
}

// One conversion: the options as a caller spells them and the entries that must remain, under
// canonical names. The name also becomes the test's suffix, so it must be unique and hold only
// letters, digits and underscores.
struct ConvertCase {
  const char* name;
  Cloud cloud;
  std::map<std::string, std::string> options;
  std::map<std::string, std::string> expected;
  friend void PrintTo(const ConvertCase& c, std::ostream* out) { *out << c.name; }
};

class StorageOptionsConvert : public ::testing::TestWithParam<ConvertCase> {};

// Each cloud has its own conversion call. The last check compares with the map the options were
// built from: dropping and renaming may show only in the result.
TEST_P(StorageOptionsConvert, KeepsWhatTheCloudAccepts) {
  const StorageOptions options(GetParam().options);
  std::map<ConfigKey, std::string> converted;
  switch (GetParam().cloud) {
    case Cloud::kS3:
      converted = options.as_s3_options();
      break;
    case Cloud::kGcs:
      converted = options.as_gcs_options();
      break;
    case Cloud::kAzure:
      converted = options.as_azure_options();
      break;
  }
  EXPECT_EQ(texts(converted), GetParam().expected);
  EXPECT_EQ(options.options(), GetParam().options) << "the options are left unchanged";
}

// Matching ignores case and takes short names: "Endpoint" comes out as "aws_endpoint",
// "account_name" as "azure_storage_account_name". Names the chosen cloud does not know are dropped
// without an error, as is another cloud's key, such as "aws_region" in the Gcs case.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageOptionsConvert,
    ::testing::Values(
        ConvertCase{"Empty", Cloud::kS3, {}, {}},
        ConvertCase{"CapitalsAndAliases",
                    Cloud::kS3,
                    {{"AWS_REGION", "eu-west-1"}, {"Endpoint", "http://127.0.0.1:9000"}},
                    {{"aws_region", "eu-west-1"}, {"aws_endpoint", "http://127.0.0.1:9000"}}},
        ConvertCase{"UnknownNamesDropped",
                    Cloud::kS3,
                    {{"colour", "blue"}, {"allow_http", "true"}},
                    {{"allow_http", "true"}}},
        // "aws_region" sorts after "REGION": the later entry in the map's order wins.
        ConvertCase{"LaterSpellingWins",
                    Cloud::kS3,
                    {{"REGION", "a"}, {"aws_region", "b"}},
                    {{"aws_region", "b"}}},
        ConvertCase{"Gcs",
                    Cloud::kGcs,
                    {{"google_service_account", "/k.json"}, {"aws_region", "x"}},
                    {{"google_service_account", "/k.json"}}},
        ConvertCase{
            "Azure",
            Cloud::kAzure,
            {{"account_name", "acct"}, {"AZURE_STORAGE_SAS_TOKEN", "sv=1&sig=x"}},
            {{"azure_storage_account_name", "acct"}, {"azure_storage_sas_key", "sv=1&sig=x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// AWS_ENDPOINT_URL maps to "aws_endpoint", which the caller has already filled, so the variable's
// value is dropped, while AWS_REGION meets no rival and joins. Single keys are checked, not the
// whole map, because the machine's own variables may join too.
TEST(StorageOptionsEnv, AcceptedVariablesJoinUnderTheirCanonicalNames) {
  ScopedEnv region("AWS_REGION", "env-region");
  ScopedEnv endpoint("AWS_ENDPOINT_URL", "http://env-endpoint");
  ScopedEnv unrelated("ZORV_NOT_A_KEY", "x");
  StorageOptions options(std::map<std::string, std::string>{{"aws_endpoint", "http://caller"}});
  options.with_env_s3();
  EXPECT_EQ(options.options().at("aws_region"), "env-region");
  EXPECT_EQ(options.options().at("aws_endpoint"), "http://caller") << "the caller's option wins";
  EXPECT_FALSE(options.options().contains("zorv_not_a_key"));
  EXPECT_FALSE(options.options().contains("ZORV_NOT_A_KEY"));
}

// Whether the caller already gave an option is decided by the canonical name alone. "region" is
// not "aws_region", so both entries stand side by side and a later conversion has to choose
// between them.
TEST(StorageOptionsEnv, CallersSpellingOtherThanCanonicalDoesNotBlockTheEnvironment) {
  ScopedEnv region("AWS_REGION", "env-region");
  StorageOptions options(std::map<std::string, std::string>{{"region", "caller-region"}});
  options.with_env_s3();
  EXPECT_EQ(options.options().at("region"), "caller-region");
  EXPECT_EQ(options.options().at("aws_region"), "env-region");
}

TEST(StorageOptionsEnv, InvalidUtf8ValuesAreSkipped) {
  // The byte 0xff cannot occur in UTF-8, so this value is not valid text.
  ScopedEnv bad("AWS_DEFAULT_REGION", "\xff\xfe");
  StorageOptions options;
  options.with_env_s3();
  EXPECT_FALSE(options.options().contains("aws_default_region"));
}

TEST(StorageOptionsEnv, EachCloudTakesItsOwnKeys) {
  ScopedEnv account("AZURE_STORAGE_ACCOUNT_NAME", "acct");
  ScopedEnv google("GOOGLE_SERVICE_ACCOUNT", "/key.json");
  StorageOptions azure;
  azure.with_env_azure();
  EXPECT_EQ(azure.options().at("azure_storage_account_name"), "acct");
  EXPECT_FALSE(azure.options().contains("google_service_account"));
  StorageOptions gcs;
  gcs.with_env_gcs();
  EXPECT_EQ(gcs.options().at("google_service_account"), "/key.json");
}

TEST(StorageOptionsDebug, HidesSecrets) {
  const StorageOptions options(
      std::map<std::string, std::string>{{"aws_secret_access_key", "s3cr3t-value"},
                                         {"azure_storage_sas_key", "sig=signature-value"},
                                         {"aws_region", "eu-west-1"}});
  // Without this check, a debug text that showed nothing at all would pass the two below.
  EXPECT_THAT(options.debug(), HasSubstr("\"aws_region\": \"eu-west-1\""));
  EXPECT_THAT(options.debug(), Not(HasSubstr("s3cr3t-value")));
  EXPECT_THAT(options.debug(), Not(HasSubstr("signature-value")));
}

// An isolated AWS configuration: no variables, empty home, profile files of the test's own.
class AwsChains : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the text can be read by the
  // test's next line. A second call replaces the file's contents.
  void write_config(const std::string& text) { std::ofstream(dir_ / "config") << text; }
  void write_credentials(const std::string& text) { std::ofstream(dir_ / "credentials") << text; }

  // Must stay the first member: the variables below take their paths from it, and as members are
  // destroyed in reverse order, those variables are restored before the folder goes.
  platform::testing::TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv config_{"AWS_CONFIG_FILE", (dir_ / "config").string()};
  ScopedEnv credentials_{"AWS_SHARED_CREDENTIALS_FILE", (dir_ / "credentials").string()};
  // A null value unsets the variable, so the machine's own settings do not reach the chains. Tests
  // put their own ScopedEnv on top, which ends before these do.
  ScopedEnv profile_{"AWS_PROFILE", nullptr};
  ScopedEnv region_{"AWS_REGION", nullptr};
  ScopedEnv default_region_{"AWS_DEFAULT_REGION", nullptr};
  ScopedEnv key_{"AWS_ACCESS_KEY_ID", nullptr};
  ScopedEnv old_key_{"AWS_ACCESS_KEY", nullptr};
  ScopedEnv secret_{"AWS_SECRET_ACCESS_KEY", nullptr};
  ScopedEnv old_secret_{"AWS_SECRET_KEY", nullptr};
  ScopedEnv token_{"AWS_SESSION_TOKEN", nullptr};
  ScopedEnv expiry_{"AWS_CREDENTIAL_EXPIRATION", nullptr};
};

// The null provider asks for the default chain behind the caching adapter, the empty region for
// the region chain. Building succeeds although there are no credentials; the lack shows only when
// one is fetched.
TEST_F(AwsChains, RegionFallsBackToUsWest2) {
  auto [provider, region] = build_aws_credential(60s, nullptr, std::nullopt);
  EXPECT_EQ(region, "us-west-2");
  EXPECT_THAT(provider->debug(), HasSubstr("AwsCredentialAdapter"));
}

// Climbs the chain from weakest to strongest: the chosen profile's region, AWS_DEFAULT_REGION,
// AWS_REGION, then the argument. The weaker sources stay set as stronger ones are added, so the
// checks show precedence and not mere fallback.
TEST_F(AwsChains, RegionComesFromTheEnvironmentThenTheProfile) {
  write_config("[default]\nregion = eu-central-1\n[profile other]\nregion=ap-south-1\n");
  EXPECT_EQ(build_aws_credential(60s, nullptr, std::nullopt).second, "eu-central-1");
  {
    ScopedEnv profile("AWS_PROFILE", "other");
    EXPECT_EQ(build_aws_credential(60s, nullptr, std::nullopt).second, "ap-south-1");
  }
  ScopedEnv fallback("AWS_DEFAULT_REGION", "us-east-2");
  EXPECT_EQ(build_aws_credential(60s, nullptr, std::nullopt).second, "us-east-2");
  ScopedEnv region("AWS_REGION", "sa-east-1");
  EXPECT_EQ(build_aws_credential(60s, nullptr, std::nullopt).second, "sa-east-1");
  EXPECT_EQ(build_aws_credential(60s, nullptr, "eu-west-3").second, "eu-west-3")
      << "a given region wins over the chain";
}

TEST_F(AwsChains, AGivenProviderIsReturnedUnchanged) {
  auto given = std::make_shared<client::StaticAwsCredentialProvider>(
      client::AwsCredential{"id", "secret", std::nullopt});
  auto [provider, region] = build_aws_credential(60s, given, "eu-west-1");
  // Compares pointers, so it also shows that a given provider is not wrapped in an
  // AwsCredentialAdapter.
  EXPECT_EQ(provider, given);
  EXPECT_EQ(region, "eu-west-1");
}

TEST_F(AwsChains, CredentialsFromTheEnvironmentBeforeTheProfile) {
  write_credentials("[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n");
  auto [provider, region] = build_aws_credential(60s, nullptr, std::nullopt);
  ASSERT_OK_AND_ASSIGN(auto from_file, provider->get_credential());
  EXPECT_EQ(from_file->key_id, "FILEKEY");

  ScopedEnv key("AWS_ACCESS_KEY_ID", "ENVKEY");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", "envsecret");
  ScopedEnv token("AWS_SESSION_TOKEN", "envtoken");
  // An adapter keeps the credential it has fetched, so the first provider could still answer
  // FILEKEY; a new one has to look again. The file is still there, so the variables must win over
  // it.
  auto [fresh_provider, unused] = build_aws_credential(60s, nullptr, std::nullopt);
  ASSERT_OK_AND_ASSIGN(auto from_env, fresh_provider->get_credential());
  EXPECT_EQ(*from_env, (client::AwsCredential{"ENVKEY", "envsecret", "envtoken"}));
}

TEST_F(AwsChains, NoCredentialsAnywhereFailsWhenFetched) {
  auto [provider, region] = build_aws_credential(60s, nullptr, std::nullopt);
  auto credential = provider->get_credential();
  ASSERT_FALSE(credential.has_value());
  EXPECT_THAT(credential.error().to_string(), HasSubstr("Generic N/A error: "));
  EXPECT_THAT(credential.error().to_string(),
              HasSubstr("Failed to get AWS credentials: no AWS credentials found"));
}

TEST_F(AwsChains, RoleProfilesAreRefusedWithAReason) {
  // Using this profile would mean trading the source profile's credentials for the role's. The
  // fetch must fail and say why.
  write_config("[profile ops]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = default\n");
  ScopedEnv profile("AWS_PROFILE", "ops");
  auto credential = build_aws_credential(60s, nullptr, std::nullopt).first->get_credential();
  ASSERT_FALSE(credential.has_value());
  EXPECT_THAT(credential.error().to_string(), HasSubstr("not supported"));
}

// A provider that counts its calls and answers what the test sets.
class ScriptedProvider final : public platform::cloud::aws::CredentialsProvider {
 public:
  std::string debug() const override { return "ScriptedProvider"; }
  // Counts before looking at fail, so a failing call uses up a number too. The key id names the
  // call that made it: success, failure, success give KEY1, an error, then KEY3.
  platform::cloud::Result<platform::cloud::aws::Credentials> provide_credentials() override {
    ++calls;
    if (fail) return std::unexpected(platform::cloud::Error::credentials("provider is down"));
    return platform::cloud::aws::Credentials{platform::cloud::Secret("KEY" + std::to_string(calls)),
                                             platform::cloud::Secret("cached-secret"),
                                             platform::cloud::Secret("cached-token"), expiry};
  }
  int calls = 0;
  bool fail = false;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

using Clock = std::chrono::system_clock;
// A fixed instant in UTC. The tests move a clock of their own around it, so results do not depend
// on the real time.
const Clock::time_point kNoon = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 12h;

struct FreshnessCase {
  const char* name;
  std::optional<Clock::time_point> expiry;
  Clock::time_point second_call_at;
  bool fetched_again;
  friend void PrintTo(const FreshnessCase& c, std::ostream* out) { *out << c.name; }
};

class AdapterFreshness : public ::testing::TestWithParam<FreshnessCase> {};

// The adapter's clock reads now by reference, so assigning to it moves time on. The first call, at
// 11:50, finds an empty cache and fetches KEY1; the second tells by the call count and key id
// whether the cache answered. In the Expired case KEY2 carries the same past expiry and is still
// handed out.
TEST_P(AdapterFreshness, RefreshesOnlyPastExpiryMinusMargin) {
  auto inner = std::make_shared<ScriptedProvider>();
  inner->expiry = GetParam().expiry;
  Clock::time_point now = kNoon - 10min;
  AwsCredentialAdapter adapter(inner, 60s, [&] { return now; });
  ASSERT_OK_AND_ASSIGN(auto first, adapter.get_credential());
  EXPECT_EQ(first->key_id, "KEY1");
  now = GetParam().second_call_at;
  ASSERT_OK_AND_ASSIGN(auto second, adapter.get_credential());
  EXPECT_EQ(inner->calls, GetParam().fetched_again ? 2 : 1);
  EXPECT_EQ(second->key_id, GetParam().fetched_again ? "KEY2" : "KEY1");
}

// With expiry at 12:00 and a margin of 60 seconds the limit is 11:59:00. A second call at 11:58:00
// or at exactly 11:59:00 gets the cached credential; one microsecond later it fetches again. The
// comparison is therefore strict, and a change to "at or past" breaks the third case.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterFreshness,
    ::testing::Values(FreshnessCase{"NoExpiryIsNeverFetchedAgain", std::nullopt, kNoon + 24h,
                                    false},
                      FreshnessCase{"WellBeforeTheMargin", kNoon, kNoon - 2min, false},
                      FreshnessCase{"ExactlyAtExpiryMinusMarginIsFresh", kNoon, kNoon - 60s, false},
                      FreshnessCase{"JustPastExpiryMinusMargin", kNoon,
                                    kNoon - 60s + std::chrono::nanoseconds(1000), true},
                      FreshnessCase{"Expired", kNoon, kNoon + 1h, true}),
    [](const auto& info) { return std::string(info.param.name); });

// KEY1 is fetched at 11:00. At 12:00 it is past the 11:59 limit, so the provider is asked and
// fails: the caller gets that error, not the stale KEY1, though the entry remains. The clock then
// stands still, so the third call must ask again.
TEST(AwsCredentialAdapterTest, AFailureKeepsTheOlderCredentialCached) {
  auto inner = std::make_shared<ScriptedProvider>();
  inner->expiry = kNoon;
  Clock::time_point now = kNoon - 1h;
  AwsCredentialAdapter adapter(inner, 60s, [&] { return now; });
  ASSERT_OK(adapter.get_credential());
  now = kNoon;
  inner->fail = true;
  auto failed = adapter.get_credential();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().store, "N/A");
  EXPECT_THAT(failed.error().to_string(),
              HasSubstr("Failed to get AWS credentials: provider is down"));
  EXPECT_THAT(adapter.debug(), HasSubstr("\"aws_credentials\"")) << "the old entry stays";
  inner->fail = false;
  ASSERT_OK_AND_ASSIGN(auto again, adapter.get_credential());
  EXPECT_EQ(again->key_id, "KEY3") << "the next call asks the provider again";
}

TEST(AwsCredentialAdapterTest, DebugFormsShowNoSecret) {
  auto inner = std::make_shared<ScriptedProvider>();
  AwsCredentialAdapter adapter(inner, 60s);
  // Fetching first puts a credential in the cache, so the debug text below has something to hide.
  // The key id counts as a secret here as well.
  ASSERT_OK_AND_ASSIGN(auto credential, adapter.get_credential());
  const std::string debug = adapter.debug() + credential->debug();
  EXPECT_THAT(debug, HasSubstr("credentials_refresh_offset: 60s"));
  for (const char* secret : {"KEY1", "cached-secret", "cached-token"}) {
    EXPECT_THAT(debug, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace vrell_io::object_store
