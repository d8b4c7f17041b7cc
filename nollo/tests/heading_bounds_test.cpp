/*
 * Checks the two limits on copied heading text: bounded_heading cuts a single string, and
 * HeadingBudget limits the sum over a document. fit trims a title and a path in place and adds
 * what it keeps to used(), while add_text raises the limit as text arrives. The fit tests first
 * spend the floor through use_all_but, so that a handful of bytes decides what is kept.
 */
#include "nollo/text_process/heading_bounds.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace nollo::text_process {
namespace {

struct HeadingCase {
  const char* name;
  std::string heading;
  std::size_t expected_bytes;
};

class BoundedHeading : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(BoundedHeading, KeepsTheStartUpToTheLimitAtACharacterBoundary) {
  const HeadingCase& c = GetParam();
  const std::string bounded = bounded_heading(c.heading);
  EXPECT_EQ(bounded.size(), c.expected_bytes);
  // The result is an unchanged prefix: nothing is trimmed or appended.
  EXPECT_EQ(bounded, c.heading.substr(0, c.expected_bytes));
}

// "é" is two bytes: 1023 bytes of "a" then "é" does not fit whole, so the cut is before it.
const HeadingCase kHeadingCases[] = {
    {"Short", "Introduction", 12},
    {"ExactlyTheLimit", std::string(kMaxHeadingBytes, 'a'), kMaxHeadingBytes},
    {"OneMebibyte", std::string(1 << 20, 'a'), kMaxHeadingBytes},
    {"TwoByteCharacterAcrossTheLimit", std::string(kMaxHeadingBytes - 1, 'a') + "\xC3\xA9" + "tail",
     kMaxHeadingBytes - 1},
    {"FourByteCharacters",
     [] {
       // The limit is a multiple of four, so 256 whole characters fill its 1024 bytes exactly and
       // nothing is given up at the boundary.
       std::string s;
       while (s.size() < 2 * kMaxHeadingBytes) s += "\xF0\x9F\x98\x80";
       return s;
     }(),
     kMaxHeadingBytes},
    {"InvalidBytesCountAsOne", std::string(kMaxHeadingBytes + 5, '\xFF'), kMaxHeadingBytes},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoundedHeading, ::testing::ValuesIn(kHeadingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes all but `left` bytes of the budget's floor.
void use_all_but(HeadingBudget& budget, std::uint64_t left) {
  std::string title;
  // One huge entry spends the floor, which works because fit charges entries at the length it is
  // given and does not apply the bound of a single heading. A value of left above the floor would
  // wrap around, as the type is unsigned.
  std::vector<std::string> path = {std::string(kHeadingFloorBytes - left, 'x')};
  budget.fit(title, path);
}

struct FitCase {
  const char* name;
  std::uint64_t left;
  std::string title;
  std::vector<std::string> path;
  std::string kept_title;
  std::vector<std::string> kept_path;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class HeadingBudgetFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(HeadingBudgetFit, KeepsTheInnermostEntriesThatFit) {
  const FitCase& c = GetParam();
  HeadingBudget budget;
  use_all_but(budget, c.left);
  std::string title = c.title;
  std::vector<std::string> path = c.path;
  // Space is handed out from the inner end, the title last. With 10 bytes left, "Inner" takes 5
  // and "Mid" 3, "Outer part" is cut to the remaining 2 as "Ou", and the title becomes empty.
  budget.fit(title, path);
  EXPECT_EQ(title, c.kept_title);
  EXPECT_EQ(path, c.kept_path);
  EXPECT_LE(budget.used(), budget.limit());
}

// "\xC3\xA9" is one two-byte character: a cut never splits it.
const FitCase kFitCases[] = {
    {"WholeWhileItFits", 100, "Book", {"Part", "Chapter"}, "Book", {"Part", "Chapter"}},
    {"OutermostKeptEntryIsCut",
     10,
     "Book",
     {"Outer part", "Mid", "Inner"},
     "",
     {"Ou", "Mid", "Inner"}},
    {"CutAtACharacterBoundary", 4, "", {"\xC3\xA9\xC3\xA9", "x"}, "", {"\xC3\xA9", "x"}},
    {"EntryCutToNothingIsDropped", 1, "T", {"\xC3\xA9", "x"}, "", {"x"}},
    {"TitleIsTheOutermost", 6, "Titled", {"ab"}, "Titl", {"ab"}},
    {"NothingLeft", 0, "Book", {"Part", "Chapter"}, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeadingBudgetFit, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The budget is the document's text so far once that passes the floor.
TEST(HeadingBudget, GrowsWithTheText) {
  HeadingBudget budget;
  use_all_but(budget, 0);
  std::string title = "Book";
  std::vector<std::string> path = {"Part"};
  budget.fit(title, path);
  EXPECT_TRUE(path.empty());
  // The limit becomes the larger of floor and text, not their sum, so this frees exactly 8 bytes:
  // "Part" and "Book".
  budget.add_text(kHeadingFloorBytes + 8);
  // The call above emptied its arguments in place, so both are filled again.
  title = "Book";
  path = {"Part"};
  budget.fit(title, path);
  EXPECT_EQ(title, "Book");
  EXPECT_EQ(path, std::vector<std::string>{"Part"});
  // The fit that kept nothing must have charged nothing.
  EXPECT_EQ(budget.used(), kHeadingFloorBytes + 8);
}

}  // namespace
}  // namespace nollo::text_process
