/*
 * Checks how a text is divided at each semantic level: the runs of line breaks and their ranks,
 * the sections from an offset to the end, the levels left at a position and the trimming of a
 * chunk. Tables of cases feed find_line_breaks and trim_chunk, while a helper collects what
 * semantic_chunks passes to its callback. The last test asks one object for sections from many
 * starts and compares them with those of new objects built on the rest of the text. Expected
 * offsets are byte positions.
 */
#include "textcleave/semantic.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using textcleave::SemanticSplitRanges;
using textcleave::text::find_line_breaks;
using textcleave::text::SemanticLevel;

struct RunCase {
  const char* name;
  std::string text;
  // (level, start, end) of every run
  std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> runs;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class LineBreakRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(LineBreakRuns, CountsGraphemeClusters) {
  std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> got;
  for (const auto& run : find_line_breaks(GetParam().text))
    got.emplace_back(run.n, run.start, run.end);
  EXPECT_EQ(got, GetParam().runs);
}

// A run repeats one kind of break and ranks by its grapheme clusters, so two CR LF pairs rank 2
// over the four bytes from 1 to 5. A change of kind starts a new run: CR CR LF gives two CRs and
// then one LF, not a CR followed by a pair. Forty line feeds still span bytes 1 to 41 but rank at
// 32.
INSTANTIATE_TEST_SUITE_P(Runs, LineBreakRuns,
                         ::testing::Values(RunCase{"TwoLineFeeds", "a\n\nb", {{2, 1, 3}}},
                                           RunCase{"CrLfPairs", "a\r\n\r\nb", {{2, 1, 5}}},
                                           RunCase{"ThreeCarriageReturns", "\r\r\r", {{3, 0, 3}}},
                                           RunCase{"LfThenCrLf", "\n\r\n", {{1, 0, 1}, {1, 1, 3}}},
                                           RunCase{"CrLfThenLf", "\r\n\n", {{1, 0, 2}, {1, 2, 3}}},
                                           RunCase{"CrCrLf", "\r\r\n", {{2, 0, 2}, {1, 2, 3}}},
                                           RunCase{"LongRunsRankAtTheCap",
                                                   "a" + std::string(40, '\n') + "b",
                                                   {{32, 1, 41}}},
                                           RunCase{"None", "no breaks", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Collects the sections from the offset to the end of the text; the callback returns true to ask
// for the next one.
std::vector<std::string> sections(std::string_view text, std::size_t offset, SemanticLevel level) {
  SemanticSplitRanges ranges(text);
  std::vector<std::string> out;
  ranges.semantic_chunks(offset, level, [&](const textcleave::Section& s) {
    // Section offsets count from the start of the whole text, also when the walk begins later.
    EXPECT_EQ(text.substr(s.offset, s.text.size()), s.text);
    out.emplace_back(s.text);
    return true;
  });
  return out;
}

TEST(SemanticSections, EachLevelCoversTheRest) {
  const std::string text = "Hi there. Bye!\n\nNext\npart.";
  using V = std::vector<std::string>;
  // The single line feed ranks below 2, so it stays inside the last section.
  EXPECT_EQ(sections(text, 0, SemanticLevel::line_break_run(2)),
            (V{"Hi there. Bye!", "\n\n", "Next\npart."}));
  // Level 1 also separates at the longer run, which remains one section and is not split into
  // single breaks.
  EXPECT_EQ(sections(text, 0, SemanticLevel::line_break_run(1)),
            (V{"Hi there. Bye!", "\n\n", "Next", "\n", "part."}));
  // A sentence keeps the space or line break that ends it, so the first line feed goes with "Bye!"
  // and the second stands alone.
  EXPECT_EQ(sections(text, 0, SemanticLevel::sentence()),
            (V{"Hi there. ", "Bye!\n", "\n", "Next\n", "part."}));
  EXPECT_EQ(sections(text, 10, SemanticLevel::word()),
            (V{"Bye", "!", "\n", "\n", "Next", "\n", "part", "."}));
  // The combining accent shares a cluster with its letter but is a scalar value of its own, which
  // the next check separates.
  EXPECT_EQ(sections("e\xCC\x81x", 0, SemanticLevel::grapheme()), (V{"e\xCC\x81", "x"}));
  EXPECT_EQ(sections("e\xCC\x81x", 0, SemanticLevel::character()), (V{"e", "\xCC\x81", "x"}));
}

// The run of three covers bytes 1 to 4, so a walk from byte 2 starts inside it and treats its last
// two line feeds as part of the text before the next separator. TextChunks can reach such a
// position, because a cut at sentence level may fall between two line feeds.
TEST(SemanticSections, ARunThatStartsBeforeTheOffsetIsText) {
  const std::string text = "a\n\n\nb\nc";
  EXPECT_EQ(sections(text, 2, SemanticLevel::line_break_run(1)),
            (std::vector<std::string>{"\n\nb", "\n", "c"}));
  EXPECT_EQ(sections(text, 0, SemanticLevel::line_break_run(3)),
            (std::vector<std::string>{"a", "\n\n\n", "b\nc"}));
}

// No empty section is given before the separator.
TEST(SemanticSections, SeparatorAtTheStartIsTheFirstSection) {
  const std::string text = "\n\nabc";
  EXPECT_EQ(sections(text, 0, SemanticLevel::line_break_run(2)),
            (std::vector<std::string>{"\n\n", "abc"}));
}

TEST(SemanticLevels, OrderAndRemainingRuns) {
  EXPECT_LT(SemanticLevel::sentence(), SemanticLevel::line_break_run(1));
  EXPECT_LT(SemanticLevel::line_break_run(1), SemanticLevel::line_break_run(3));
  EXPECT_LT(SemanticLevel::character(), SemanticLevel::grapheme());
  const std::string text = "a\n\n\nb\nc";
  SemanticSplitRanges ranges(text);
  // The six are character, grapheme, word, sentence and the runs of 1 and 3. Byte 4 lies past the
  // run of 3, which leaves five with the highest last. TextChunks::choose_level walks this list
  // upwards and depends on that order.
  EXPECT_EQ(ranges.levels(0).size(), 6u);
  const auto levels = ranges.levels(4);
  ASSERT_EQ(levels.size(), 5u);
  EXPECT_EQ(levels.back(), SemanticLevel::line_break_run(1));
}

struct TrimCase {
  const char* name;
  std::string chunk;
  std::size_t offset;
  std::string text;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimChunk : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimChunk, RemovesUnicodeWhiteSpaceAtBothEnds) {
  // The base of 10 shows that the leading bytes removed are added to the given offset.
  const auto trimmed = SemanticSplitRanges::trim_chunk(10, GetParam().chunk);
  EXPECT_EQ(trimmed.offset, GetParam().offset);
  EXPECT_EQ(trimmed.text, GetParam().text);
}

// Offsets move by bytes, not characters: a no-break space takes two and gives 12, an ideographic
// space takes three and gives 13. When nothing is left, the offset lies past all the white space,
// 10 + 4 = 14. The zero width space lacks the Unicode White_Space property, so it stays.
INSTANTIATE_TEST_SUITE_P(Cases, TrimChunk,
                         ::testing::Values(TrimCase{"Plain", "abc", 10, "abc"},
                                           TrimCase{"Spaces", "  abc \n", 12, "abc"},
                                           TrimCase{"NoBreakSpace", "\xC2\xA0x\xC2\xA0", 12, "x"},
                                           TrimCase{"IdeographicSpace", "\xE3\x80\x80x", 13, "x"},
                                           TrimCase{"ZeroWidthSpaceIsNotWhiteSpace",
                                                    "\xE2\x80\x8Bx", 10, "\xE2\x80\x8Bx"},
                                           TrimCase{"OnlyWhiteSpace", " \t\r\n", 14, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Sections after any boundary of the whole text equal those of segmenting the text from that
// boundary afresh.
TEST(SemanticSections, CachedBoundariesEqualFreshSegmentation) {
  const std::string text =
      "Mr. Smith paid $3.14 for \xE2\x80\x9Cthe book.\xE2\x80\x9D He said: \"Wow!\" (Really?) "
      "e.g. this one... Yes.  Next sentence\xE2\x80\x94with a dash. "
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB codes; caf\xC3\xA9 na\xC3\xAFve. "
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\x8F\xA5\xE5\xAD\x90\xE3\x80\x82\xE5\x8F\xA6\xE4\xB8\x80\xE5\x8F"
      "\xA5\xE3\x80\x82 "
      "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\x84\xE0\xB8"
      "\xA3\xE0\xB8\xB1\xE0\xB8\x9A "
      "end\r\nof\tline 10,000.5 items";
  for (SemanticLevel level :
       {SemanticLevel::grapheme(), SemanticLevel::word(), SemanticLevel::sentence()}) {
    // The same object answers the first pass and each later start, so state left by earlier calls
    // would show up as a difference from a fresh object.
    SemanticSplitRanges cached(text);
    std::vector<std::size_t> bounds;
    cached.semantic_chunks(0, level, [&](const textcleave::Section& s) {
      bounds.push_back(s.offset);
      return true;
    });
    // The starts are gathered first, so that semantic_chunks is not called again from inside its
    // own callback.
    for (std::size_t b : bounds) {
      std::vector<std::string> from_cache;
      cached.semantic_chunks(b, level, [&](const textcleave::Section& s) {
        from_cache.emplace_back(s.text);
        return true;
      });
      const std::string rest = text.substr(b);
      SemanticSplitRanges fresh_ranges(rest);
      std::vector<std::string> fresh;
      fresh_ranges.semantic_chunks(0, level, [&](const textcleave::Section& s) {
        fresh.emplace_back(s.text);
        return true;
      });
      // Texts are compared and not offsets, since the fresh object counts from 0 where the other
      // counts from b.
      EXPECT_EQ(from_cache, fresh)
          << "level " << static_cast<int>(level.kind) << " from byte " << b;
    }
  }
}

}  // namespace
