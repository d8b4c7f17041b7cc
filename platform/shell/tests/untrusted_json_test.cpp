/*
 * Tests the reader of outside JSON against its limits and against the library's own parser. A
 * table of short texts, read under very small limits, checks which error each one gets; two
 * further tests read valid text under the default limits and check that values and member order
 * survive.
 */
#include "platform/shell/untrusted_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using json = nlohmann::ordered_json;
using Kind = platform::shell::UntrustedJsonError::Kind;

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct TextCase {
  const char* name;
  std::string text;
  std::optional<Kind> error = std::nullopt;  // none when the text is read
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw
// members, which keeps the 1001 spaces of one case out of the output.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ParseUntrustedJson : public ::testing::TestWithParam<TextCase> {};

// The depth scan must agree with the grammar: brackets inside strings (after any escapes) are
// text, and closing brackets end levels. Keys count over every object, and only keys do.
TEST_P(ParseUntrustedJson, ReadsOnlyWithinItsLimits) {
  // Limits this small let each case cross one of them with a short text.
  auto value = platform::shell::parse_untrusted_json(
      GetParam().text, {.max_bytes = 1000, .max_depth = 3, .max_keys = 4}, "text");
  if (!GetParam().error) {
    EXPECT_TRUE(value.has_value()) << value.error().message;
    return;
  }
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind, *GetParam().error) << value.error().message;
}

// Several cases fix which error wins. In "]]]][[[[" the closing brackets leave the depth at 0, so
// the four opening ones reach 4, over the limit of 3. In FifthKeyRepeated the count reaches 5
// before the second "a" is looked up, so the cap is reported; in RepeatBeforeTheCap the repeat is
// the second key and comes first. A text that breaks off is malformed even after too many keys.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseUntrustedJson,
    ::testing::Values(
        TextCase{"ThreeLevels", R"({"a":[{"b":1}]})"},
        TextCase{"FourLevels", R"({"a":[{"b":[]}]})", Kind::kTooDeep},
        TextCase{"SiblingsDoNotAddUp", "[[[1]],[[2]],[[3]]]"},
        TextCase{"BracketsInAString", R"(["[[[[{{{{"])"},
        TextCase{"EscapedQuoteKeepsTheString", R"(["\"[[[[", "\\"])"},
        TextCase{"BackslashBeforeTheClosingQuote", R"([["\\"],[[["x"]]]])", Kind::kTooDeep},
        TextCase{"StrayClosingBrackets", "]]]][[[[", Kind::kTooDeep},
        TextCase{"Unbalanced", "[[[", Kind::kMalformed}, TextCase{"Empty", "", Kind::kMalformed},
        TextCase{"Scalar", "12"}, TextCase{"TooLarge", std::string(1001, ' '), Kind::kTooLarge},
        TextCase{"RepeatDeepInside", R"([{"a":{"k":1,"k":2}}])", Kind::kRepeatedKey},
        TextCase{"KeyEqualToAValue", R"({"a":"b","b":"a"})"},
        TextCase{"FourKeysInAll", R"([{"a":1,"b":{"c":"d:e"}},{"f":["g","h"]}])"},
        TextCase{"FiveKeysAcrossObjects", R"([{"a":1,"b":2},{"c":3,"d":4,"e":5}])",
                 Kind::kTooManyKeys},
        TextCase{"FifthKeyRepeated", R"({"a":1,"b":2,"c":3,"d":4,"a":5})", Kind::kTooManyKeys},
        TextCase{"RepeatBeforeTheCap", R"({"a":1,"a":2,"c":3,"d":4,"e":5})", Kind::kRepeatedKey},
        TextCase{"MalformedAfterTooManyKeys", R"({"a":1,"b":2,"c":3,"d":4,"e":5)",
                 Kind::kMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseUntrustedJson, KeepsTheValueAndItsKeyOrder) {
  auto value = platform::shell::parse_untrusted_json(R"({"z":1,"a":[true,null,"x"]})", {}, "t");
  ASSERT_TRUE(value.has_value());
  // With sorted members "a" would come first.
  EXPECT_EQ(value->dump(), R"({"z":1,"a":[true,null,"x"]})");
}

// A generated value of every kind, with objects of many keys inside arrays inside objects,
// reads as the library's own parser reads it: same members, same order.
TEST(ParseUntrustedJson, ReadsAGeneratedValueAsTheLibraryDoes) {
  json value = json::object();
  // Each round adds 18 keys: one at the top, 8 in the item, one for "a" and 8 in its copy. That
  // makes 5400, within the default limit of 10000.
  for (int i = 0; i < 300; ++i) {
    // The value 2^63 is one more than a signed 64-bit integer holds, so it tests the unsigned
    // path; eighths are exact in binary.
    json item = {{"z" + std::to_string(i), i},
                 {"neg", -i},
                 {"big", std::uint64_t{1} << 63},
                 {"real", i / 8.0},
                 {"text", "line\n\"" + std::to_string(i) + "\"\u00e9"},
                 {"none", nullptr},
                 {"flag", i % 2 == 0},
                 {"list", json::array({json::array(), json::object(), json::array({i})})}};
    // The names run down from key299, so the order of insertion differs from the sorted one.
    value["key" + std::to_string(299 - i)] = json::array({item, json::object({{"a", item}})});
  }
  const std::string text = value.dump();
  auto read = platform::shell::parse_untrusted_json(text, {}, "t");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, json::parse(text));
  EXPECT_EQ(read->dump(), text);
}

}  // namespace
