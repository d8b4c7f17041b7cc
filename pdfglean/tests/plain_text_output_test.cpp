#include "pdfglean/plain_text_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pdfglean {
namespace {

// One shown string: its first character at (x, y) in PDF page space.
struct Word {
  double x, y;
  std::string text;
  Transform rotation = {};
  double size = 10;
};

std::string layout(const std::vector<Word>& words, double page_height = 800) {
  std::string out;
  PlainTextOutput dev(out);
  EXPECT_TRUE(dev.begin_page(1, {0, 0, 600, page_height}, std::nullopt).has_value());
  for (const Word& w : words) {
    EXPECT_TRUE(dev.begin_word().has_value());
    Transform trm = w.rotation;
    trm.e = w.x;
    trm.f = w.y;
    for (char c : w.text) {
      EXPECT_TRUE(dev.output_character(trm, 0.5, 0, w.size, std::string(1, c)).has_value());
      trm.e += 0.5 * w.size;
    }
    EXPECT_TRUE(dev.end_word().has_value());
  }
  return out;
}

struct LayoutCase {
  const char* label;
  std::vector<Word> words;
  std::string expected;
};

class PlainTextLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PlainTextLayout, PlacesSeparators) {
  EXPECT_EQ(layout(GetParam().words), GetParam().expected);
}

// Size 10; a word of n characters ends 5·n to the right of its start.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextLayout,
    ::testing::Values(
        LayoutCase{"FirstCharBelowTopGetsTwoNewlines", {{10, 700, "Hi"}}, "\n\nHi"},
        LayoutCase{"SameLineGapGetsSpace", {{10, 700, "ab"}, {30, 700, "cd"}}, "\n\nab cd"},
        LayoutCase{"GapOfExactlyATenthGetsNoSpace", {{10, 700, "ab"}, {21, 700, "cd"}}, "\n\nabcd"},
        LayoutCase{
            "NextLineLeftGetsTwoNewlines", {{10, 700, "ab"}, {10, 680, "cd"}}, "\n\nab\n\ncd"},
        LayoutCase{"SmallDropLeftGetsOneNewline", {{10, 700, "ab"}, {10, 690, "cd"}}, "\n\nab\ncd"},
        LayoutCase{"SmallDropRightGetsSpaceOnly", {{10, 700, "ab"}, {40, 690, "cd"}}, "\n\nab cd"},
        LayoutCase{
            "BigDropRightGetsNewlineAndSpace", {{10, 700, "ab"}, {40, 600, "cd"}}, "\n\nab\n cd"},
        LayoutCase{"Superscript", {{10, 700, "ab"}, {20, 703, "2"}}, "\n\nab2"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PlainTextOutput, RotatedTextKeepsItsSpaces) {
  // A quarter turn: the upright formula would take the root of a negative number.
  Transform quarter{0, 1, -1, 0, 0, 0};
  std::string out =
      layout({{100, 700, "ab", quarter}, {100, 700, "", quarter}, {100, 730, "cd", quarter}});
  EXPECT_EQ(out, "\n\nab\n\ncd");
  EXPECT_EQ(out.find("nan"), std::string::npos);
}

TEST(PlainTextOutput, FlippedTextMatrixHasPositiveSize) {
  Transform flipped{1, 0, 0, -1, 0, 0};
  EXPECT_EQ(layout({{10, 700, "ab", flipped}, {30, 700, "cd", flipped}}), "\n\nab cd");
}

TEST(PlainTextOutput, NotANumberFontSizeDoesNotPoisonLaterWords) {
  std::string out = layout({{10, 700, "ab", {}, std::nan("")}, {10, 700, "cd"}, {40, 700, "ef"}});
  EXPECT_EQ(out.substr(out.size() - 5), "cd ef");
}

TEST(PlainTextOutput, MediaBoxWithOffsetFlipsByItsHeight) {
  std::string out;
  PlainTextOutput dev(out);
  ASSERT_TRUE(dev.begin_page(1, {0, 100, 600, 110}, std::nullopt).has_value());
  ASSERT_TRUE(dev.begin_word().has_value());
  // h = 10: y = 10 - 4 = 6, within 1.5 sizes of the start value 0, so a single newline only
  // from the second test (x < last_end).
  ASSERT_TRUE(dev.output_character({1, 0, 0, 1, 10, 4}, 0.5, 0, 10, "x").has_value());
  EXPECT_EQ(out, "\nx");
}

TEST(PlainTextOutput, WordsOfTwoPagesAtTheSamePlaceDoNotJoin) {
  std::string out;
  PlainTextOutput dev(out);
  for (uint32_t page = 1; page <= 2; ++page) {
    ASSERT_TRUE(dev.begin_page(page, {0, 0, 600, 800}, std::nullopt).has_value());
    ASSERT_TRUE(dev.begin_word().has_value());
    ASSERT_TRUE(dev.output_character({1, 0, 0, 1, 10, 700}, 0.5, 0, 10, "w").has_value());
  }
  EXPECT_EQ(out, "\n\nw\n\nw");
}

TEST(PlainTextOutput, PagesCarryThePositionOver) {
  std::string out;
  PlainTextOutput dev(out);
  for (uint32_t page = 1; page <= 2; ++page) {
    ASSERT_TRUE(dev.begin_page(page, {0, 0, 600, 800}, std::nullopt).has_value());
    ASSERT_TRUE(dev.begin_word().has_value());
    ASSERT_TRUE(dev.output_character({1, 0, 0, 1, 10, page == 1 ? 50.0 : 750.0}, 0.5, 0, 10, "p")
                    .has_value());
  }
  EXPECT_EQ(out, "\n\np\n\np");
}

}  // namespace
}  // namespace pdfglean
