// Signature Version 4 on the published test-suite requests and the S3 signing examples.
#include "platform/cloud/aws/sigv4.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cloud/crypto.hpp"

namespace platform::cloud::aws::sigv4 {
namespace {

using namespace std::chrono;

Clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
}

Credentials keys(std::string id, std::string secret) {
  return Credentials{Secret(std::move(id)), Secret(std::move(secret)), std::nullopt, std::nullopt};
}

const Credentials kSuiteKeys = keys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
const Scope kSuiteScope{"us-east-1", "service", at(2015, 8, 30, 12, 36, 0), true};

struct SuiteCase {
  const char* name;
  const char* method;
  const char* path;
  QueryParams query;
  std::vector<http::Header> extra_headers;  // between Host and X-Amz-Date
  const char* body;
  const char* signature;
};

class SigV4Suite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SigV4Suite, SignsAsPublished) {
  const SuiteCase& c = GetParam();
  Request request{c.method, c.path, c.query, {{"Host", "example.amazonaws.com"}}};
  for (const auto& h : c.extra_headers) request.headers.push_back(h);
  request.headers.emplace_back("X-Amz-Date", "20150830T123600Z");
  const std::string payload = crypto::hex(crypto::sha256(c.body));
  const std::string auth = authorization(request, kSuiteKeys, kSuiteScope, payload);
  EXPECT_THAT(auth, ::testing::StartsWith(
                        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/"
                        "aws4_request, SignedHeaders="));
  EXPECT_THAT(auth, ::testing::EndsWith(std::string("Signature=") + c.signature))
      << canonical_request(request, payload, true);
}

constexpr const char* kVanilla = "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31";

INSTANTIATE_TEST_SUITE_P(
    Published, SigV4Suite,
    ::testing::Values(
        SuiteCase{"get_vanilla", "GET", "/", {}, {}, "", kVanilla},
        SuiteCase{"get_vanilla_empty_query_key",
                  "GET",
                  "/",
                  {{"Param1", "value1"}},
                  {},
                  "",
                  "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
        SuiteCase{"get_vanilla_query_order_key_case",
                  "GET",
                  "/",
                  {{"Param2", "value2"}, {"Param1", "value1"}},
                  {},
                  "",
                  "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        SuiteCase{"get_vanilla_query_unreserved",
                  "GET",
                  "/",
                  {{"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                    "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}},
                  {},
                  "",
                  "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
        SuiteCase{"get_vanilla_utf8_query",
                  "GET",
                  "/",
                  {{"\xe1\x88\xb4", "bar"}},
                  {},
                  "",
                  "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
        SuiteCase{"get_header_key_duplicate",
                  "GET",
                  "/",
                  {},
                  {{"My-Header1", "value2"}, {"My-Header1", "value2"}, {"My-Header1", "value1"}},
                  "",
                  "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea"},
        SuiteCase{"get_header_value_order",
                  "GET",
                  "/",
                  {},
                  {{"My-Header1", "value4"},
                   {"My-Header1", "value1"},
                   {"My-Header1", "value3"},
                   {"My-Header1", "value2"}},
                  "",
                  "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01"},
        SuiteCase{"get_header_value_trim",
                  "GET",
                  "/",
                  {},
                  {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}},
                  "",
                  "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        SuiteCase{"get_space",
                  "GET",
                  "/example space/",
                  {},
                  {},
                  "",
                  "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
        SuiteCase{"get_unreserved",
                  "GET",
                  "/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                  {},
                  {},
                  "",
                  "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
        SuiteCase{"get_utf8",
                  "GET",
                  "/\xe1\x88\xb4",
                  {},
                  {},
                  "",
                  "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        SuiteCase{"normalize_get_relative", "GET", "/example/..", {}, {}, "", kVanilla},
        SuiteCase{"normalize_get_relative_relative",
                  "GET",
                  "/example1/example2/../..",
                  {},
                  {},
                  "",
                  kVanilla},
        SuiteCase{"normalize_get_slash", "GET", "//", {}, {}, "", kVanilla},
        SuiteCase{"normalize_get_slash_dot_slash", "GET", "/./", {}, {}, "", kVanilla},
        SuiteCase{"normalize_get_slash_pointless_dot",
                  "GET",
                  "/./example",
                  {},
                  {},
                  "",
                  "ef75d96142cf21edca26f06005da7988e4f8dc83a165a80865db7089db637ec5"},
        SuiteCase{"normalize_get_slashes",
                  "GET",
                  "//example//",
                  {},
                  {},
                  "",
                  "9a624bd73a37c9a373b5312afbebe7a714a789de108f0bdfe846570885f57e84"},
        SuiteCase{"post_vanilla",
                  "POST",
                  "/",
                  {},
                  {},
                  "",
                  "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        SuiteCase{"post_vanilla_query",
                  "POST",
                  "/",
                  {{"Param1", "value1"}},
                  {},
                  "",
                  "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11"},
        SuiteCase{"post_header_key_sort",
                  "POST",
                  "/",
                  {},
                  {{"My-Header1", "value1"}},
                  "",
                  "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c"},
        SuiteCase{"post_header_value_case",
                  "POST",
                  "/",
                  {},
                  {{"My-Header1", "VALUE1"}},
                  "",
                  "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d"},
        SuiteCase{"post_x_www_form_urlencoded",
                  "POST",
                  "/",
                  {},
                  {{"Content-Type", "application/x-www-form-urlencoded"}},
                  "Param1=value1",
                  "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
        SuiteCase{"post_x_www_form_urlencoded_parameters",
                  "POST",
                  "/",
                  {},
                  {{"Content-Type", "application/x-www-form-urlencoded; charset=utf8"}},
                  "Param1=value1",
                  "1a72ec8f64bd914b0e42e42607c7fbce7fb2c7465f63e3092b3b0d39fa77a6fe"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SigV4, VanillaCanonicalRequestAndStringToSign) {
  Request request{
      "GET", "/", {}, {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}}};
  const std::string empty = crypto::hex(crypto::sha256(""));
  const std::string creq = canonical_request(request, empty, true);
  EXPECT_EQ(creq,
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(string_to_sign(creq, kSuiteScope),
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
}

TEST(SigV4, DerivedSigningKey) {
  const Scope scope{"us-east-1", "iam", at(2012, 2, 15, 0, 0, 0), true};
  EXPECT_EQ(crypto::hex(signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", scope)),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

struct S3Case {
  const char* name;
  const char* method;
  const char* path;
  QueryParams query;
  std::vector<http::Header> headers;
  const char* payload_hash;
  const char* signed_headers;
  const char* signature;
};

class SigV4S3Examples : public ::testing::TestWithParam<S3Case> {};

TEST_P(SigV4S3Examples, SignWithoutPathNormalisation) {
  const S3Case& c = GetParam();
  const Scope scope{"us-east-1", "s3", at(2013, 5, 24, 0, 0, 0), /*normalize_path=*/false};
  Request request{c.method, c.path, c.query, c.headers};
  request.headers.emplace_back("x-amz-content-sha256", c.payload_hash);
  request.headers.emplace_back("x-amz-date", "20130524T000000Z");
  const std::string auth = authorization(
      request, keys("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), scope,
      c.payload_hash);
  EXPECT_EQ(auth, std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/"
                              "us-east-1/s3/aws4_request, SignedHeaders=") +
                      c.signed_headers + ", Signature=" + c.signature);
}

constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

INSTANTIATE_TEST_SUITE_P(
    Published, SigV4S3Examples,
    ::testing::Values(S3Case{"get_object_range",
                             "GET",
                             "/test.txt",
                             {},
                             {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}},
                             kEmptyHash,
                             "host;range;x-amz-content-sha256;x-amz-date",
                             "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
                      S3Case{"put_object",
                             "PUT",
                             "/test$file.text",
                             {},
                             {{"Host", "examplebucket.s3.amazonaws.com"},
                              {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                              {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
                             "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
                             "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
                             "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
                      S3Case{"get_bucket_lifecycle",
                             "GET",
                             "/",
                             {{"lifecycle", ""}},
                             {{"Host", "examplebucket.s3.amazonaws.com"}},
                             kEmptyHash,
                             "host;x-amz-content-sha256;x-amz-date",
                             "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
                      S3Case{"list_objects",
                             "GET",
                             "/",
                             {{"max-keys", "2"}, {"prefix", "J"}},
                             {{"Host", "examplebucket.s3.amazonaws.com"}},
                             kEmptyHash,
                             "host;x-amz-content-sha256;x-amz-date",
                             "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SigV4, SignAddsDateTokenAndAuthorization) {
  Credentials with_token = kSuiteKeys;
  with_token.session_token = Secret("session-token-value");
  Request request{"GET", "/", {}, {{"Host", "example.amazonaws.com"}}};
  sign(request, with_token, kSuiteScope, kEmptyHash);
  ASSERT_EQ(request.headers.size(), 4u);
  EXPECT_EQ(request.headers[1], (http::Header{"X-Amz-Date", "20150830T123600Z"}));
  EXPECT_EQ(request.headers[2], (http::Header{"X-Amz-Security-Token", "session-token-value"}));
  EXPECT_THAT(request.headers[3].second,
              ::testing::HasSubstr("SignedHeaders=host;x-amz-date;x-amz-security-token,"));
  EXPECT_EQ(amz_date(at(2024, 12, 31, 23, 59, 59) + milliseconds(999)), "20241231T235959Z");
}

}  // namespace
}  // namespace platform::cloud::aws::sigv4
