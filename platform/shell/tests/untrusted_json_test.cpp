#include "platform/shell/untrusted_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using json = nlohmann::ordered_json;
using Kind = platform::shell::UntrustedJsonError::Kind;

struct TextCase {
  const char* name;
  std::string text;
  std::optional<Kind> error = std::nullopt;  // none when the text is read
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ParseUntrustedJson : public ::testing::TestWithParam<TextCase> {};

// The depth scan must agree with the grammar: brackets inside strings (after any escapes) are
// text, and closing brackets end levels.
TEST_P(ParseUntrustedJson, CountsOnlyRealNesting) {
  auto value = platform::shell::parse_untrusted_json(GetParam().text,
                                                     {.max_bytes = 1000, .max_depth = 3}, "text");
  if (!GetParam().error) {
    EXPECT_TRUE(value.has_value()) << value.error().message;
    return;
  }
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().kind, *GetParam().error) << value.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseUntrustedJson,
    ::testing::Values(TextCase{"ThreeLevels", R"({"a":[{"b":1}]})"},
                      TextCase{"FourLevels", R"({"a":[{"b":[]}]})", Kind::kTooDeep},
                      TextCase{"SiblingsDoNotAddUp", "[[[1]],[[2]],[[3]]]"},
                      TextCase{"BracketsInAString", R"(["[[[[{{{{"])"},
                      TextCase{"EscapedQuoteKeepsTheString", R"(["\"[[[[", "\\"])"},
                      TextCase{"BackslashBeforeTheClosingQuote", R"([["\\"],[[["x"]]]])",
                               Kind::kTooDeep},
                      TextCase{"StrayClosingBrackets", "]]]][[[[", Kind::kTooDeep},
                      TextCase{"Unbalanced", "[[[", Kind::kMalformed},
                      TextCase{"Empty", "", Kind::kMalformed}, TextCase{"Scalar", "12"},
                      TextCase{"TooLarge", std::string(1001, ' '), Kind::kTooLarge},
                      TextCase{"RepeatDeepInside", R"([{"a":{"k":1,"k":2}}])", Kind::kRepeatedKey},
                      TextCase{"KeyEqualToAValue", R"({"a":"b","b":"a"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseUntrustedJson, KeepsTheValueAndItsKeyOrder) {
  auto value = platform::shell::parse_untrusted_json(R"({"z":1,"a":[true,null,"x"]})", {}, "t");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->dump(), R"({"z":1,"a":[true,null,"x"]})");
}

}  // namespace
