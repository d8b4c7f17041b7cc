// Markdown whose marks would make the parser's memory or time blow up is parsed in bounded
// slices: the text is kept, and a file of a few megabytes of brackets or emphasis extracts within
// a small address space.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "nollo/tests/text_process_fixtures.hpp"
#include "nollo/text_process/markdown.hpp"
#include "nollo/text_process/markdown_slices.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

namespace markdown = nollo::text_process::markdown;
using markdown::kSliceMarks;
using nollo::testing::test_splitter;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

struct Slice {
  std::string text;
  bool literal = false;
  bool operator==(const Slice&) const = default;
};
void PrintTo(const Slice& p, std::ostream* os) { *os << (p.literal ? "literal " : "") << p.text; }

std::vector<Slice> slices_of(const std::string& text, std::size_t feed_size) {
  std::vector<Slice> slices;
  markdown::SliceCutter cutter([&](std::string_view slice, bool literal) -> nollo::Result<void> {
    slices.push_back({std::string(slice), literal});
    return {};
  });
  for (std::size_t at = 0; at < text.size(); at += feed_size) {
    EXPECT_OK(cutter.feed(std::string_view(text).substr(at, feed_size)));
  }
  EXPECT_OK(cutter.finish());
  return slices;
}

// The inline marks (the texts below hold no other); a blank line's line end is none.
std::size_t marks_in(std::string_view slice) {
  std::size_t marks = 0;
  for (std::size_t i = 0; i < slice.size(); ++i) {
    const bool blank_line = slice[i] == '\n' && (i == 0 || slice[i - 1] == '\n');
    marks +=
        !blank_line && std::string_view("[]!*_`<&\\\n").find(slice[i]) != std::string_view::npos;
  }
  return marks;
}

TEST(MarkdownSlices, ADocumentWithFewMarksIsOneSliceHoweverItIsFed) {
  const std::string text = "# Title\n\nSome *words* and a [link](x).\n\n```\ncode [\n```\n";
  for (const std::size_t feed : {std::size_t{1}, std::size_t{7}, text.size()}) {
    EXPECT_EQ(slices_of(text, feed), (std::vector<Slice>{{text, false}})) << feed;
  }
}

TEST(MarkdownSlices, MarkedParagraphsAreCutAtTheirBlankLines) {
  const std::string paragraph = repeat("*word* in a sentence ", kSliceMarks / 10) + "\n\n";
  const std::string text = repeat(paragraph, 12);
  const auto slices = slices_of(text, 4096);
  ASSERT_GT(slices.size(), 1u);
  std::string joined;
  for (const auto& slice : slices) {
    EXPECT_FALSE(slice.literal);
    EXPECT_LE(marks_in(slice.text), kSliceMarks);
    EXPECT_EQ(slice.text.size() % paragraph.size(), 0u) << "a paragraph was cut";
    joined += slice.text;
  }
  EXPECT_EQ(joined, text);
}

// The fence opened again holds no info string: it gives no text, and repeating it in every
// slice would cost its length each time.
TEST(MarkdownSlices, ACutInsideAFenceOpensItAgain) {
  const std::string text =
      "  ~~~ text\n" + repeat("code [x] line here\n", kSliceMarks) + "~~~\nafter\n";
  const auto slices = slices_of(text, 1000);
  ASSERT_GT(slices.size(), 1u);
  for (std::size_t i = 1; i < slices.size(); ++i) {
    EXPECT_TRUE(slices[i].text.starts_with("  ~~~\ncode")) << i;
    EXPECT_FALSE(slices[i].literal) << i;
  }
}

// A long info string over many lines of code is handed over once: the slices together hold the
// input and a short fence line for each reopening.
TEST(MarkdownSlices, ALongFenceLineIsNotRepeated) {
  const std::string info(64u << 10, 'x');
  const std::string text = "```" + info + "\n" + repeat("x\n", 20 * kSliceMarks) + "```\n";
  const auto slices = slices_of(text, 4096);
  ASSERT_GT(slices.size(), 10u);
  std::size_t bytes = 0;
  for (const auto& slice : slices) bytes += slice.text.size();
  EXPECT_LE(bytes, text.size() + 4 * slices.size());
}

// The reopened fence is longer than any shorter fence line inside the block, so only the
// block's own closing line closes it.
TEST(MarkdownSlices, AReopenedFenceOutlastsShorterFenceLines) {
  const std::string text =
      "`````\n" + repeat("some code words here [x]\n```\n", kSliceMarks) + "`````\nafter\n";
  const auto slices = slices_of(text, 4096);
  ASSERT_GT(slices.size(), 1u);
  for (std::size_t i = 1; i + 1 < slices.size(); ++i) {
    EXPECT_FALSE(slices[i].literal) << i;
    EXPECT_TRUE(slices[i].text.starts_with("````\n")) << i;
  }
}

// Blank lines make no parser nodes: however many, they neither cut a slice nor make it dense.
TEST(MarkdownSlices, BlankLinesAreNoMarks) {
  const std::string text = "```\n" + std::string(10 * kSliceMarks, '\n') + "```\n\nafter\n";
  EXPECT_EQ(slices_of(text, 4096), (std::vector<Slice>{{text, false}}));
}

TEST(MarkdownSlices, ALineWithTooManyMarksIsTakenAsText) {
  const std::string line = repeat("[a", 3 * kSliceMarks);
  const auto slices = slices_of("before\n\n" + line + "\nafter\n", 4096);
  EXPECT_EQ(slices,
            (std::vector<Slice>{{"before\n\n", false}, {line + "\n", true}, {"after\n", false}}));
}

TEST(MarkdownSlices, DenseMarksAreTakenAsTextAndProseIsNot) {
  const auto dense = slices_of(repeat("![[]()\n", 3 * kSliceMarks), 4096);
  ASSERT_GT(dense.size(), 2u);
  // The rest at the end holds fewer marks than a dense slice needs.
  for (std::size_t i = 0; i + 1 < dense.size(); ++i) EXPECT_TRUE(dense[i].literal) << i;
  for (const auto& slice :
       slices_of(repeat("- a [link](https://example.com/x) and words\n", kSliceMarks), 4096)) {
    EXPECT_FALSE(slice.literal);
  }
}

struct LineCase {
  const char* name;
  std::string head;  // before the long run of letters
  std::size_t letters;
  bool refused;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class MarkdownLineLimit : public ::testing::TestWithParam<LineCase> {};

// A line is held whole until it ends: one past the limit is refused as it passes it, whether it
// is fed at once or in pieces, before it is parsed or copied.
TEST_P(MarkdownLineLimit, RefusesALineAsItPassesTheLimit) {
  const LineCase& c = GetParam();
  const std::string text = c.head + std::string(c.letters, 'a') + "\nnext line\n";
  for (const std::size_t feed : {std::size_t{64} << 10, text.size()}) {
    std::size_t handed = 0;
    markdown::SliceCutter cutter([&](std::string_view slice, bool) -> nollo::Result<void> {
      handed += slice.size();
      return {};
    });
    nollo::Result<void> fed;
    for (std::size_t at = 0; at < text.size() && fed; at += feed) {
      fed = cutter.feed(std::string_view(text).substr(at, feed));
    }
    if (fed) fed = cutter.finish();
    if (c.refused) {
      EXPECT_ERROR_CONTAINS(fed, "the document holds a line larger than the limit of " +
                                     std::to_string(markdown::kMaxLineBytes) + " bytes");
      EXPECT_EQ(handed, 0u);
    } else {
      EXPECT_OK(fed);
      EXPECT_EQ(handed, text.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownLineLimit,
    ::testing::Values(LineCase{"LineAtTheLimit", "", markdown::kMaxLineBytes - 1, false},
                      LineCase{"LinePastTheLimit", "", markdown::kMaxLineBytes, true},
                      LineCase{"HeadingPastTheLimit", "# ", markdown::kMaxLineBytes, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownLineLimit, ProcessMarkdownRefusesTheFile) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "l.md", "# " + std::string(markdown::kMaxLineBytes, 'h') + "\n");
  nollo::testing::RecordingSink recorder;
  EXPECT_ERROR_CONTAINS(
      markdown::process_markdown((dir / "l.md").string(), 1, test_splitter(), recorder.sink()),
      "the document holds a line larger than the limit");
  EXPECT_TRUE(recorder.calls.empty());
}

struct HostileShape {
  const char* name;
  std::string text;
  std::string kept;  // a text the extraction holds, in order
};
void PrintTo(const HostileShape& c, std::ostream* os) { *os << c.name; }

std::string text_of(const std::vector<nollo::models::content::Content>& contents) {
  std::string out;
  for (const auto& c : contents) out += c.text;
  return out;
}

std::string without_newlines(std::string text) {
  std::erase(text, '\n');
  return text;
}

// In the death test's child: extracts `path` with the address space capped at 256 MiB beyond
// what the process holds; 0 when the text holds `kept`.
int extract_capped(const std::string& path, const std::string& kept) {
  std::ifstream status("/proc/self/statm");
  std::size_t pages = 0;
  status >> pages;
  const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  nollo::testing::RecordingSink recorder;
  auto done = markdown::process_markdown(path, 1, test_splitter(), recorder.sink());
  if (!done || recorder.calls.size() != 1) return 4;
  const std::string text = without_newlines(text_of(recorder.calls[0].contents));
  return text.find(kept) == std::string::npos ? 5 : 0;
}

class MarkdownHostileShapes : public ::testing::TestWithParam<HostileShape> {};

// Each shape of about 4 MB needed hundreds of megabytes (or minutes) in one parse; in slices it
// fits an address space of 256 MiB beyond what the process holds already.
TEST_P(MarkdownHostileShapes, ExtractWithinABoundedAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve the address space themselves";
#else
  platform::testing::TempDir dir;
  const auto path = (dir / "hostile.md").string();
  nollo::testing::write_file(path, GetParam().text);
  (void)test_splitter();  // loaded before the cap
  EXPECT_EXIT(std::_Exit(extract_capped(path, GetParam().kept)), ::testing::ExitedWithCode(0), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownHostileShapes,
    ::testing::Values(
        HostileShape{"OpenBrackets", repeat("[a", 2'000'000), repeat("[a", 1000)},
        HostileShape{"OpenBracketLines", repeat("[a\n", 1'300'000), repeat("[a", 1000)},
        HostileShape{"Emphasis", repeat("*a_", 1'300'000), repeat("*a_", 1000)},
        HostileShape{"StrongEmphasis", repeat("**_a", 1'000'000), repeat("**_a", 1000)},
        HostileShape{"ImagesAroundEmptyLinks", repeat("![[]()", 700'000), "![[]()![[]()"},
        HostileShape{"ImageLinesAroundEmptyLinks", repeat("![[]()\n", 600'000), "![[]()![[]()"},
        HostileShape{"NestedQuotes", repeat("> ", 2'000'000) + "deep", "deep"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FenceCase {
  const char* name;
  std::string text;
  std::string kept;  // the code, which must stay code
};
void PrintTo(const FenceCase& c, std::ostream* os) { *os << c.name; }

class MarkdownFenceCuts : public ::testing::TestWithParam<FenceCase> {};

// However the slices are cut, fenced code stays code (no heading is read from it) and the text
// after the block is read as Markdown again.
TEST_P(MarkdownFenceCuts, KeepTheCodeAsCode) {
  ASSERT_OK_AND_ASSIGN(auto contents,
                       markdown::extract_chunks(GetParam().text, "f.md", test_splitter()));
  ASSERT_FALSE(contents.empty());
  EXPECT_TRUE(contents.front().header.empty());
  const std::string text = text_of(contents);
  EXPECT_NE(text.find(GetParam().kept), std::string::npos);
  EXPECT_TRUE(text.ends_with("after words"));
  EXPECT_EQ(contents.back().header, (std::vector<std::string>{"After"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownFenceCuts,
    ::testing::Values(
        FenceCase{"LongInfoStringOverManyLines",
                  "```" + std::string(1u << 20, 'x') + "\n" +
                      repeat("code line\n", 5 * kSliceMarks) +
                      "# inside code\n```\n\n# After\n\nafter words\n",
                  "# inside code"},
        FenceCase{"ShorterFenceLinesInside",
                  "`````\n" + repeat("# some code words here [x]\n```\n", kSliceMarks) +
                      "# last code\n`````\n\n# After\n\nafter words\n",
                  "# last code"},
        // Code as dense as no prose is, over many slices: still code, and the block still ends.
        // (Three marks a line: the slices after the first hold kSliceMarks / 3 lines, and the
        // last one, about 300 lines and the end, is as dense.)
        FenceCase{"DenseCodeOverManySlices",
                  "```\n" + repeat("[x]\n", 3 * (kSliceMarks / 3) + 300) +
                      "# last code\n```\n\n# After\n\nafter words\n",
                  "# last code"},
        // A cut right before the line that closes the block.
        FenceCase{"CutAtTheClosingLine",
                  "~~~\n" + repeat("words ", 1000) + "\n" + repeat("[", kSliceMarks - 4) +
                      "\n# code\n~~~\n# After\n\nafter words\n",
                  "# code"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownHostileShapes, TextAroundAMarkedLineKeepsItsSections) {
  const std::string text =
      "# A\n\nfirst\n\n" + repeat("_a", 3 * kSliceMarks) + "\n\n## B\n\nsecond\n";
  ASSERT_OK_AND_ASSIGN(auto contents, markdown::extract_chunks(text, "f.md", test_splitter()));
  ASSERT_FALSE(contents.empty());
  EXPECT_EQ(contents.front().header, (std::vector<std::string>{"A"}));
  EXPECT_EQ(contents.back().header, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(contents.back().text, "second");
  EXPECT_NE(without_newlines(text_of(contents)).find(repeat("_a", 3 * kSliceMarks)),
            std::string::npos);
}

}  // namespace
