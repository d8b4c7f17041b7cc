// Encodings of the cloud protocols: percent-encoding, redacted addresses, endpoints, times and
// base 64.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cloud/crypto.hpp"
#include "platform/cloud/time.hpp"
#include "platform/cloud/url.hpp"
#include "platform/testing/assert.hpp"

namespace platform::cloud {
namespace {

using namespace std::chrono;

struct RedactCase {
  const char* name;
  const char* url;
  const char* redacted;
};

class RedactUrl : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactUrl, HidesCredentialsInTheQueryOnly) {
  EXPECT_EQ(redact_url(GetParam().url), GetParam().redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactUrl,
    ::testing::Values(RedactCase{"NoQuery", "https://h/a/b", "https://h/a/b"},
                      RedactCase{"SasSignature", "https://h/c/b?sv=2019&sig=abc%2Bdef&se=x",
                                 "https://h/c/b?sv=2019&sig=***&se=x"},
                      RedactCase{"PresignedS3",
                                 "https://h/k?X-Amz-Credential=AKID%2F1&X-Amz-Signature=ff",
                                 "https://h/k?X-Amz-Credential=***&X-Amz-Signature=***"},
                      RedactCase{"TokenNamesInAnyCase", "https://h/?Access_Token=t&uploadId=7",
                                 "https://h/?Access_Token=***&uploadId=7"},
                      RedactCase{"EncodedName", "https://h/?si%67=x", "https://h/?si%67=***"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UriEncode, KeepsUnreservedAndOptionallySlashes) {
  EXPECT_EQ(uri_encode("a b/c~d-e_f.g+h"), "a%20b%2Fc~d-e_f.g%2Bh");
  EXPECT_EQ(uri_encode("a b/c", /*encode_slash=*/false), "a%20b/c");
  EXPECT_EQ(uri_encode("\xe1\x88\xb4"), "%E1%88%B4");
  EXPECT_EQ(percent_decode("a%20b%2fc%zz%"), "a b/c%zz%");
  EXPECT_EQ(query_string({{"a b", "c&d"}, {"e", ""}}), "a%20b=c%26d&e=");
}

TEST(EndpointParse, SplitsAndRefuses) {
  ASSERT_OK_AND_ASSIGN(auto endpoint, Endpoint::parse("HTTP://127.0.0.1:9000/devstoreaccount1/"));
  EXPECT_EQ(endpoint.scheme, "http");
  EXPECT_EQ(endpoint.authority, "127.0.0.1:9000");
  EXPECT_EQ(endpoint.host(), "127.0.0.1");
  EXPECT_EQ(endpoint.path, "/devstoreaccount1");
  EXPECT_EQ(endpoint.base(), "http://127.0.0.1:9000/devstoreaccount1");
  for (const char* bad : {"ftp://h", "h:9000", "https://", "https://u:p@h/", "https://h/?x=1"}) {
    EXPECT_ERROR_CODE(Endpoint::parse(bad), Error::Code::kInvalidConfig);
  }
}

TEST(Times, ParseAndFormat) {
  const auto noon = sys_days(year(2024) / 5 / 1) + hours(12);
  EXPECT_EQ(parse_rfc3339("2024-05-01T12:00:00Z"), noon);
  EXPECT_EQ(parse_rfc3339("2024-05-01T14:30:00+02:30"), noon);
  EXPECT_EQ(parse_rfc3339("2024-05-01T12:00:00.250Z"), noon + milliseconds(250));
  EXPECT_EQ(parse_rfc3339("2024-02-30T12:00:00Z"), std::nullopt);
  EXPECT_EQ(parse_rfc3339("yesterday"), std::nullopt);
  EXPECT_EQ(format_http_date(noon), "Wed, 01 May 2024 12:00:00 GMT");
  EXPECT_EQ(parse_http_date("Wed, 01 May 2024 12:00:00 GMT"), noon);
  EXPECT_EQ(parse_http_date("Wed, 01 Mai 2024 12:00:00 GMT"), std::nullopt);
}

TEST(Base64, RoundTripsAndRefusesBadText) {
  for (const std::string& text :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff", 2)}) {
    ASSERT_OK_AND_ASSIGN(auto back, crypto::base64_decode(crypto::base64(text)));
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(crypto::base64("foob"), "Zm9vYg==");
  EXPECT_EQ(crypto::base64url("\xfb\xff"), "-_8");
  EXPECT_ERROR_CODE(crypto::base64_decode("Zm9v Yg=="), Error::Code::kInvalidConfig);
  EXPECT_ERROR_CODE(crypto::base64_decode("Z"), Error::Code::kInvalidConfig);
  EXPECT_EQ(crypto::hex(crypto::hmac_sha256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(RsaSign, RefusesAKeyThatIsNoKeyWithoutShowingIt) {
  auto signed_text = crypto::rsa_sha256_sign("-----BEGIN PRIVATE KEY-----\nsecret-bits\n", "x");
  EXPECT_ERROR_CODE(signed_text, Error::Code::kInvalidConfig);
  EXPECT_THAT(signed_text.error().message(), ::testing::Not(::testing::HasSubstr("secret-bits")));
}

}  // namespace
}  // namespace platform::cloud
