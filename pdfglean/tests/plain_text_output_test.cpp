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
      trm.e += 0.5 * w.size * trm.a;  // along the baseline
      trm.f += 0.5 * w.size * trm.b;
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
        LayoutCase{"Superscript", {{10, 700, "ab"}, {20, 703, "2"}}, "\n\nab2"},
        LayoutCase{"BackOnTheLineGetsSpace", {{400, 700, "6"}, {20, 700, "Ch"}}, "\n\n6 Ch"},
        LayoutCase{"KernedBackByLessThanASizeJoins", {{10, 700, "ab"}, {12, 700, "c"}}, "\n\nabc"}),
    [](const auto& info) { return std::string(info.param.label); });

struct TurnCase {
  const char* label;
  Transform rotation;
};

class RotatedLayout : public ::testing::TestWithParam<TurnCase> {};

// Text that runs along any direction lays out as upright text does: gaps along the baseline
// are spaces, kerning steps are not, a step across it is a new line.
TEST_P(RotatedLayout, MeasuresAlongTheTextsOwnDirection) {
  Transform r = GetParam().rotation;
  auto at = [&](double along, double across) {
    // A point `along` the baseline and `across` it (towards the next line) from (300, 400).
    return std::pair{300 + along * r.a - across * r.c, 400 + along * r.b - across * r.d};
  };
  auto [x1, y1] = at(0, 0);
  auto [x2, y2] = at(10.5, 0);  // kerned: less than 0.1 size after "ab" ends at 10
  auto [x3, y3] = at(30, 0);    // a word gap
  auto [x4, y4] = at(0, 12);    // the next line
  std::string out =
      layout({{x1, y1, "ab", r}, {x2, y2, "cd", r}, {x3, y3, "ef", r}, {x4, y4, "gh", r}});
  EXPECT_EQ(out.substr(out.find_first_not_of('\n')), "abcd ef\ngh");
  EXPECT_EQ(out.find("nan"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Turns, RotatedLayout,
                         ::testing::Values(TurnCase{"Upright", {1, 0, 0, 1, 0, 0}},
                                           TurnCase{"QuarterTurn", {0, 1, -1, 0, 0, 0}},
                                           TurnCase{"QuarterTurnBack", {0, -1, 1, 0, 0, 0}},
                                           TurnCase{"HalfTurn", {-1, 0, 0, -1, 0, 0}},
                                           TurnCase{"Slanted", {0.8, 0.6, -0.6, 0.8, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.label); });

// One shown string of glyphs at y = 700, size 10: each at its x with its width.
struct Glyph {
  double x;
  double width;
  std::string text;
};

std::string one_string(const std::vector<Glyph>& glyphs) {
  std::string out;
  PlainTextOutput dev(out);
  EXPECT_TRUE(dev.begin_page(1, {0, 0, 600, 800}, std::nullopt).has_value());
  EXPECT_TRUE(dev.begin_word().has_value());
  for (const Glyph& g : glyphs)
    EXPECT_TRUE(dev.output_character({1, 0, 0, 1, g.x, 700}, g.width, 0, 10, g.text).has_value());
  return out;
}

TEST(PlainTextOutput, GapsInsideAStringAreSpaces) {
  // Letter spacing (Tc) that a writer uses instead of space glyphs: "'i" "s" "s".
  EXPECT_EQ(one_string({{10, 0.3, "'"}, {16, 0.3, "i"}, {19, 0.3, "s"}, {25, 0.3, "s"}}),
            "\n\n' is s");
}

TEST(PlainTextOutput, GlyphsWithoutWidthsDoNotSplitAString) {
  EXPECT_EQ(one_string({{10, 0, "w"}, {16, 0, "w"}, {22, 0, "w"}}), "\n\nwww");
}

TEST(PlainTextOutput, OverstruckGlyphsAreWrittenOnce) {
  // Fake bold: the word drawn three times, each a little to the right.
  std::vector<Word> words;
  for (double shift : {0.0, 0.3, 0.6}) words.push_back({10 + shift, 700, "Bold"});
  words.push_back({40, 700, "ll"});  // two l side by side are two glyphs
  EXPECT_EQ(layout(words), "\n\nBold ll");
}

TEST(PlainTextOutput, ALongLineDrawnAgainIsWrittenOnce) {
  // A form of one long line painted twice at the same place: thousands of each letter on it.
  std::string line;
  for (int i = 0; i < 5000; ++i) line += "abcd";
  std::string once = layout({{0, 700, line}});
  EXPECT_EQ(layout({{0, 700, line}, {0, 700, line}}), once);
  // Drawn again at half the size, the glyphs are others.
  EXPECT_NE(layout({{0, 700, line}, {0, 700, line, {}, 5}}), once);
}

TEST(PlainTextOutput, LatinLigaturesAreWrittenAsLetters) {
  std::vector<Glyph> glyphs;
  double x = 10;
  for (const char* c : {"speci", "\xEF\xAC\x81", "ed ", "\xEF\xAC\x80", "\xEF\xAC\x84",
                        "\xEF\xAC\x86", "\xEF\xAC\x87"}) {
    glyphs.push_back({x, 0.5, c});
    x += 5;
  }
  // U+FB07 is not one of them.
  EXPECT_EQ(one_string(glyphs), "\n\nspecified fffflst\xEF\xAC\x87");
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

TEST(PlainTextOutput, CombiningMarksJoinTheirBase) {
  // A base glyph, then its vowel sign drawn a little to the right with no advance of its own:
  // no space between them; the next glyph measures from the base's end.
  EXPECT_EQ(one_string({{10, 0.5, "\u1000"}, {17, 0, "\u1036"}, {15, 0.5, "\u1001"}}),
            "\n\n\u1000\u1036\u1001");
}

// One glyph of its own string, drawn at (x, y) in page space with its width and size.
struct Drawn {
  double x;
  double y;
  double width;
  std::string text;
  double size = 10;
};

// The glyphs as shown strings of one glyph each, then the end of the page.
std::string drawn(const std::vector<Drawn>& glyphs) {
  std::string out;
  PlainTextOutput dev(out);
  EXPECT_TRUE(dev.begin_page(1, {0, 0, 600, 800}, std::nullopt).has_value());
  for (const Drawn& g : glyphs) {
    EXPECT_TRUE(dev.begin_word().has_value());
    EXPECT_TRUE(dev.output_character({1, 0, 0, 1, g.x, g.y}, g.width, 0, g.size, g.text));
    EXPECT_TRUE(dev.end_word().has_value());
  }
  EXPECT_TRUE(dev.end_page().has_value());
  return out.substr(out.find_first_not_of('\n'));
}

struct DrawnCase {
  const char* label;
  std::vector<Drawn> glyphs;
  std::string expected;
};

class DrawnGlyphs : public ::testing::TestWithParam<DrawnCase> {};

TEST_P(DrawnGlyphs, BecomeWordsAsTheyAreRead) {
  EXPECT_EQ(drawn(GetParam().glyphs), GetParam().expected);
}

// Size 10 unless given. An accent is drawn before its letter, centred over it, as TeX does.
INSTANTIATE_TEST_SUITE_P(
    Accents, DrawnGlyphs,
    ::testing::Values(
        DrawnCase{"DiaeresisOnTheLetterAfterIt",
                  {{10, 700, 0.3, "t"},
                   {13.8, 700, 0.333, "\u00A8"},
                   {13, 700, 0.5, "a"},
                   {18, 700, 0.3, "t"}},
                  "t\u00E4t"},
        DrawnCase{"NarrowAccentAfterAGapStaysInItsWord",
                  {{10, 700, 0.5, "d"}, {16.1, 700, 0.333, "\u00AF"}, {15, 700, 0.556, "u"}},
                  "d\u016B"},
        DrawnCase{"RaisedOverACapital",
                  {{10, 702.5, 0.333, "\u00B4"}, {9, 700, 0.611, "E"}, {15.1, 700, 0.5, "t"}},
                  "\u00C9t"},
        DrawnCase{"DotlessITakesItsDotBack",
                  {{10, 700, 0.5, "n"},
                   {15, 700, 0.5, "a"},
                   {19.3, 700, 0.333, "\u00A8"},
                   {20, 700, 0.278, "\u0131"},
                   {22.8, 700, 0.5, "v"}},
                  "na\u00EFv"},
        DrawnCase{"CedillaUnderTheLetterAfterIt",
                  {{10, 700, 0.444, "\u00B8"}, {10, 700, 0.444, "c"}, {14.4, 700, 0.5, "a"}},
                  "\u00E7a"},
        DrawnCase{"NoOverlapLeavesTheAccentAsItIs",
                  {{10, 700, 0.333, "\u00B4"}, {13.33, 700, 0.5, "e"}},
                  "\u00B4e"},
        DrawnCase{"NotOnALetterLeavesTheAccentAsItIs",
                  {{10, 700, 0.333, "\u00A8"}, {10, 700, 0.5, "1"}},
                  "\u00A81"},
        DrawnCase{
            "AccentLastOnThePageIsWritten", {{10, 700, 0.5, "x"}, {15, 700, 0.333, "`"}}, "x`"},
        DrawnCase{"DotDrawnBackUnderItsLetterKeepsTheWord",
                  {{10, 700, 0.556, "h"},
                   {11.39, 698.5, 0.278, "."},
                   {15.56, 700, 0.222, "i"},
                   {17.78, 700, 0.833, "m"}},
                  "h.im"}),
    [](const auto& info) { return std::string(info.param.label); });

// A glyph set apart by less than a space (a tenth of the size) but more than a touch.
INSTANTIATE_TEST_SUITE_P(
    RaisedAndResized, DrawnGlyphs,
    ::testing::Values(
        DrawnCase{"FootnoteMarkBeforeItsNote",
                  {{10, 703.5, 0.556, "1", 7}, {14.4, 700, 0.611, "T"}, {20.5, 700, 0.556, "h"}},
                  "1 Th"},
        DrawnCase{"IndicesSetApart",
                  {{10, 700, 0.5, "k"}, {15.4, 698.5, 0.556, "0", 7}, {19.7, 700, 0.333, "r"}},
                  "k 0 r"},
        DrawnCase{"TouchingExponentJoins",
                  {{10, 700, 0.5, "x"}, {15, 703.5, 0.556, "3", 7}, {18.9, 700, 0.5, "y"}},
                  "x3y"},
        DrawnCase{"SmallCapitalsOnTheBaselineJoin",
                  {{10, 700, 0.722, "H"}, {17.6, 700, 0.667, "E", 7}, {22.3, 700, 0.556, "L", 7}},
                  "HEL"},
        DrawnCase{"LargeInitialIsAWordOfItsOwn",
                  {{10, 700, 0.722, "D", 30}, {32.5, 700, 0.556, "e"}, {38.1, 700, 0.556, "a"}},
                  "D ea"},
        DrawnCase{"SmallBaselineWobbleJoins",
                  {{10, 700, 0.5, "a"}, {15.4, 701, 0.5, "b"}, {20.8, 700, 0.5, "c"}},
                  "abc"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PlainTextOutput, HyphenatedLineEndsStaySplit) {
  // Joining "hyphen-" and "ated" would also join real compounds broken at a line's end.
  EXPECT_EQ(drawn({{10, 700, 0.5, "a"}, {15, 700, 0.333, "-"}, {10, 688, 0.5, "b"}}), "a-\nb");
}

}  // namespace
}  // namespace pdfglean
