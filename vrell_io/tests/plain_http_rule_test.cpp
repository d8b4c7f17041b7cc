// The one rule for plain http: an allow_http value decides whatever the endpoint, and without
// one only the caller's own http:// endpoint asks for it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vrell_io/client/config_key.hpp"

namespace vrell_io::client {
namespace {

// An absent value and an empty one are different inputs: nullopt beside an http endpoint gives
// true, while an empty string beside one gives false.
struct RuleCase {
  const char* name;
  std::optional<std::string> allow_http;
  std::optional<std::string> own_endpoint;
  bool allowed;
  // gtest prints parameters through this, so a failure shows the case name and not the raw bytes
  // of the struct.
  friend void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }
};

class PlainHttpRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PlainHttpRule, Decides) {
  EXPECT_EQ(plain_http_allowed(GetParam().allow_http, GetParam().own_endpoint), GetParam().allowed);
  // The same through a cloud's keys and through a builder's.
  std::map<ConfigKey, std::string> keys;
  std::map<std::string, std::string, std::less<>> builder;
  // The entry is added only when the case has a value. Storing an empty string for nullopt would
  // turn OwnHttpEndpoint into EmptyBesideAnHttpEndpoint and flip its answer.
  if (GetParam().allow_http) {
    keys[*parse_config_key(Cloud::kS3, "allow_http")] = *GetParam().allow_http;
    builder["allow_http"] = *GetParam().allow_http;
  }
  EXPECT_EQ(plain_http_allowed(keys, GetParam().own_endpoint), GetParam().allowed);
  EXPECT_EQ(plain_http_allowed(builder, GetParam().own_endpoint), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainHttpRule,
    ::testing::Values(RuleCase{"NothingAsked", std::nullopt, std::nullopt, false},
                      RuleCase{"OwnHttpEndpoint", std::nullopt, "http://127.0.0.1:9000", true},
                      RuleCase{"OwnHttpEndpointInCapitals", std::nullopt, "HTTP://h:1", true},
                      RuleCase{"OwnHttpsEndpoint", std::nullopt, "https://h", false},
                      RuleCase{"NotAnAddress", std::nullopt, "h:9000", false},
                      RuleCase{"True", "true", std::nullopt, true},
                      RuleCase{"YesInCapitals", "YES", std::nullopt, true},
                      RuleCase{"FalseBesideAnHttpEndpoint", "false", "http://h:1", false},
                      RuleCase{"EmptyBesideAnHttpEndpoint", "", "http://h:1", false},
                      RuleCase{"UnknownWordBesideAnHttpEndpoint", "maybe", "http://h:1", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_io::client
