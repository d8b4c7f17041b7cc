// Table locations: the URL parser and the normalisation of locations into URLs.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/url.hpp"

namespace vrell_io {
namespace {

namespace fs = std::filesystem;
using vrell_core::error::ErrorKind;

// Checks how text becomes a URL and how a table location becomes the URL used for it, mostly as
// tables of input and expected text. The first part covers url::parse, its query pairs and the
// conversions between file URLs and paths. The second covers ensure_table_uri, which builds on
// such URLs: known schemes only lose their trailing slashes, while local paths are looked up on
// disk and so need a real directory. The last tests pin the defaults and the scheme list that
// callers rely on.
struct UrlCase {
  const char* name;
  const char* text;
  const char* serialised;  // null: not a URL
  const char* host;
  const char* path;
};

class UrlParseTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParseTest, ParsesAndSerialises) {
  const auto& c = GetParam();
  auto u = url::parse(c.text);
  // The remaining fields mean nothing for a text that is no URL, hence the early return. The
  // streamed u->to_string() is evaluated only if the expectation fails, which is when u holds a
  // value.
  if (c.serialised == nullptr) {
    EXPECT_FALSE(u.has_value()) << u->to_string();
    return;
  }
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->to_string(), c.serialised);
  EXPECT_EQ(u->host, c.host);
  EXPECT_EQ(u->path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrlParseTest,
    ::testing::Values(UrlCase{"AbsolutePath", "/data/t1", nullptr, "", ""},
                      UrlCase{"RelativePath", "t1/x", nullptr, "", ""},
                      UrlCase{"DigitFirst", "1abc:x", nullptr, "", ""},
                      UrlCase{"S3", "s3://bucket/dir/t", "s3://bucket/dir/t", "bucket", "/dir/t"},
                      UrlCase{"UpperScheme", "S3://Bucket/p", "s3://Bucket/p", "Bucket", "/p"},
                      UrlCase{"Memory", "memory:///t/", "memory:///t/", "", "/t/"},
                      UrlCase{"FileLocalhost", "file://localhost/a/b", "file:///a/b", "", "/a/b"},
                      UrlCase{"FileDots", "file:///a/./b/../c", "file:///a/c", "", "/a/c"},
                      UrlCase{"FileSpace", "file:///a b", "file:///a%20b", "", "/a%20b"},
                      UrlCase{"FileOneSlash", "file:/data", "file:///data", "", "/data"},
                      UrlCase{"OpaquePath", "a:b", "a:b", "", "b"},
                      UrlCase{"DriveLetter", "C:\\data", "c:\\data", "", "\\data"},
                      UrlCase{"PortAndQuery", "http://H.example:8080/p?x=1#f",
                              "http://h.example:8080/p?x=1#f", "h.example", "/p"},
                      UrlCase{"BadPort", "http://h:99999/", nullptr, "", ""},
                      UrlCase{"HttpWithoutHost", "http:///p", nullptr, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlTest, QueryPairsAreFormDecoded) {
  auto u = url::parse("s3+ddb://bucket/t?ddbTableName=my+table&k=a%2Fb&flag");
  ASSERT_TRUE(u);
  // Form decoding turns "+" into a space and %2F into "/"; a key without "=" gets an empty value.
  // The vector comparison also fixes the order of the pairs as that of the text.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"ddbTableName", "my table"}, {"k", "a/b"}, {"flag", ""}};
  EXPECT_EQ(u->query_pairs(), expected);
}

TEST(UrlTest, FilePathsAndDirectoryUrls) {
  EXPECT_EQ(url::parse("file:///a%20b/c")->to_file_path(), "/a b/c");
  // A file URL with a host names another machine's file, so it has no local path.
  EXPECT_FALSE(url::parse("file://server/share")->to_file_path().has_value());
  // The conversion escapes the space and the percent sign itself (% becomes %25), or parsing would
  // decode them wrongly later, and it ends the URL with a slash to mark a directory.
  EXPECT_EQ(url::Url::from_directory_path("/a b/%/c")->to_string(), "file:///a%20b/%25/c/");
  EXPECT_FALSE(url::Url::from_directory_path("rel").has_value());
}

struct UriCase {
  const char* name;
  const char* location;
  const char* expected;
};

class EnsureTableUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(EnsureTableUriTest, KnownSchemesStayUrls) {
  ASSERT_OK_AND_ASSIGN(auto u, object_store::ensure_table_uri(GetParam().location));
  EXPECT_EQ(u.to_string(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, EnsureTableUriTest,
    ::testing::Values(UriCase{"TrailingSlash", "s3://bucket/path/", "s3://bucket/path"},
                      UriCase{"Memory", "memory:///t/", "memory:///t"},
                      UriCase{"UpperCase", "S3://bucket/path", "s3://bucket/path"},
                      UriCase{"OnlySlashes", "s3://bucket/", "s3://bucket"},
                      UriCase{"Gcs", "gs://b/x//", "gs://b/x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnsureTableUriLocalTest, LocalPathsBecomeFileUrls) {
  platform::testing::TempDir dir;
  fs::create_directories(dir / "t1");
  // The temporary directory may itself lie behind a symbolic link, so the expectation is built
  // from the canonical path, which is what the function returns.
  const std::string canonical = fs::canonical(dir / "t1").string();
  ASSERT_OK_AND_ASSIGN(auto a, object_store::ensure_table_uri((dir / "t1").string()));
  ASSERT_OK_AND_ASSIGN(auto b, object_store::ensure_table_uri("file://" + canonical + "/"));
  EXPECT_EQ(a.to_string(), "file://" + canonical);
  EXPECT_EQ(b.to_string(), "file://" + canonical);
  // The root is the exception to the trimming: without its slash no path would be left.
  ASSERT_OK_AND_ASSIGN(auto root, object_store::ensure_table_uri("/"));
  EXPECT_EQ(root.to_string(), "file:///");
}

TEST(EnsureTableUriLocalTest, Failures) {
  // The relative name must not exist in the working directory of the test run, or this would
  // succeed.
  auto missing = object_store::ensure_table_uri("no-such-relative-dir");
  EXPECT_ERROR_CODE(missing, ErrorKind::DatasetNotFound);
  // Guards the dereference on the next line; as() gives null when the error is of another kind.
  ASSERT_NE(missing.error().as<vrell_core::error::DatasetNotFound>(), nullptr);
  // The error carries the location as the caller wrote it, not made absolute.
  EXPECT_EQ(missing.error().as<vrell_core::error::DatasetNotFound>()->path, "no-such-relative-dir");
  // This text is a well-formed URL, but its scheme is not a known one, and it is reported like a
  // missing directory.
  EXPECT_ERROR_CODE(object_store::ensure_table_uri("zz://data/t1"), ErrorKind::DatasetNotFound);
  auto host = object_store::ensure_table_uri("file://server/share");
  EXPECT_ERROR_CODE(host, ErrorKind::InvalidTableLocation);
  // The whole message is compared, line break included, so any change of wording shows up here.
  EXPECT_EQ(host.error().message(), "Invalid table location: file://server/share\nError: ()");
}

TEST(ObjectStoreParamsTest, WithAwsCredentials) {
  const auto plain = object_store::ObjectStoreParams::with_aws_credentials(nullptr, std::nullopt);
  // Without a region the options stay unset, which differs from an empty map.
  EXPECT_FALSE(plain.storage_options.has_value());
  EXPECT_EQ(plain.aws_credentials, nullptr);
  EXPECT_EQ(plain.credentials_refresh_offset, std::chrono::seconds(60));
  const auto region = object_store::ObjectStoreParams::with_aws_credentials(nullptr, "eu-west-1");
  const std::map<std::string, std::string> expected{{"region", "eu-west-1"}};
  // An optional equals a plain map only if it holds one with the same entries, so this also proves
  // that the options are set.
  EXPECT_EQ(region.storage_options, expected);
}

TEST(ObjectStoreParamsTest, KnownSchemesInOrder) {
  const std::vector<std::string_view> schemes(object_store::kKnownSchemes.begin(),
                                              object_store::kKnownSchemes.end());
  // Order counts in this comparison, so a scheme added or moved in the list must be changed here
  // as well.
  EXPECT_EQ(schemes, (std::vector<std::string_view>{"s3", "s3+ddb", "gs", "az", "file", "memory"}));
}

}  // namespace
}  // namespace vrell_io
