/*
 * Runs TextSplitter over short texts and compares the chunks with expected byte offsets and
 * contents. Nearly all tests use CharSizer, which makes the capacity a count of Unicode scalar
 * values, so expected cuts can be worked out by hand. A table covers the choice of level, and
 * loops over several capacities check what must hold for any cut: untrimmed chunks join back into
 * the text, and trimmed ones fit and point at their own bytes. The last two tests give the
 * splitter a sizer that is not monotonic and one that fails.
 */
#include "textcleave/text.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/assert.hpp"
#include "textcleave/tests/test_sizers.hpp"

namespace {

using textcleave::TextChunks;
using textcleave::testing::CharSizer;
using textcleave::text::TextSplitter;

struct Expected {
  std::size_t offset;
  std::string text;
  bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* os) { *os << e.offset << ":\"" << e.text << "\""; }

// Copies the chunks into strings that can be compared after the iterator is gone. An empty
// optional marks the normal end of the text.
std::vector<Expected> chunk(const TextSplitter& splitter, std::string_view text, std::size_t capacity) {
  std::vector<Expected> out;
  TextChunks chunks = splitter.chunks(text, capacity);
  while (true) {
    auto next = chunks.next();
    // EXPECT is used because ASSERT needs a function that returns void; the next line leaves the
    // loop on an error, before the result is read.
    EXPECT_TRUE(next.has_value());
    if (!next || !*next) break;
    out.push_back({(*next)->offset, std::string((*next)->text)});
  }
  return out;
}

struct ChunkCase {
  const char* name;
  std::string text;
  // Counted in scalar values, while the expected offsets are in bytes.
  std::size_t capacity;
  bool trim;
  std::vector<Expected> chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ChunkerCases : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkerCases, CutsAtTheHighestFittingLevel) {
  const ChunkCase& c = GetParam();
  TextSplitter splitter(std::make_shared<CharSizer>(), c.trim);
  EXPECT_EQ(chunk(splitter, c.text, c.capacity), c.chunks);
}

// Trimming comes before measuring, so separators at a chunk's end cost nothing: at capacity 12,
// "aaaa\n\nbbbb" measures 10, takes the blank line after it too, and the next chunk starts at 12.
// Three accented letters of two scalar values and three bytes each, at capacity 4, give two
// letters and then one at byte 6. Their literals are split because an "e" right after \x81 would
// be read as a further hex digit. At capacity 0 nothing fits, and the search takes the first
// candidate so that it still moves on.
INSTANTIATE_TEST_SUITE_P(
    Levels, ChunkerCases,
    ::testing::Values(
        ChunkCase{"ParagraphsTogether", "aaaa\n\nbbbb\n\ncccc", 12, true,
                  {{0, "aaaa\n\nbbbb"}, {12, "cccc"}}},
        ChunkCase{"ParagraphsApart", "aaaa\n\nbbbb\n\ncccc", 6, true,
                  {{0, "aaaa"}, {6, "bbbb"}, {12, "cccc"}}},
        ChunkCase{"EmptyText", "", 10, true, {}},
        ChunkCase{"WhitespaceOnlyTrimmed", " \n\t ", 10, true, {}},
        ChunkCase{"WhitespaceOnlyKept", " \n\t ", 10, false, {{0, " \n\t "}}},
        ChunkCase{"FitsWhole", "  short text \n", 40, true, {{2, "short text"}}},
        ChunkCase{"Sentences", "One two. Three four. Five six.", 20, true,
                  {{0, "One two. Three four."}, {21, "Five six."}}},
        ChunkCase{"Words", "abcdefgh ijklmnop", 10, true, {{0, "abcdefgh"}, {9, "ijklmnop"}}},
        ChunkCase{"Graphemes", "1234567890123", 5, true, {{0, "12345"}, {5, "67890"}, {10, "123"}}},
        ChunkCase{"CombiningMarkStaysWithItsLetter", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", 4, true,
                  {{0, "e\xCC\x81" "e\xCC\x81"}, {6, "e\xCC\x81"}}},
        ChunkCase{"LongerRunFirst", "aa\nbb\n\n\ncc\n\ndd", 9, true,
                  {{0, "aa\nbb"}, {8, "cc\n\ndd"}}},
        ChunkCase{"ShorterRunsInsideAPartThatDoesNotFit", "aaaa\n\nbbbb\n\n\ncc", 11, true,
                  {{0, "aaaa\n\nbbbb"}, {13, "cc"}}},
        ChunkCase{"CapacityZeroTakesOneCharacter", "ab", 0, true, {{0, "a"}, {1, "b"}}},
        ChunkCase{"UntrimmedChunksKeepSeparators", "aaaa\n\nbbbb", 6, false,
                  {{0, "aaaa\n\n"}, {6, "bbbb"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Chunker, UntrimmedChunksJoinBackIntoTheText) {
  const std::string text =
      "First paragraph, with a sentence. And another one!\n\nSecond paragraph\nwith a line "
      "break.\r\n\r\nThird: a verylongwordthatmustbecutsomewhere and more words to follow. "
      "\xE2\x80\x9CQuoted\xE2\x80\x9D caf\xC3\xA9.\n\n\n  End.  ";
  for (std::size_t capacity : {1, 3, 7, 16, 40, 200}) {
    TextSplitter splitter(std::make_shared<CharSizer>(), /*trim_whitespace=*/false);
    std::string joined;
    std::size_t expected_offset = 0;
    for (const Expected& c : chunk(splitter, text, capacity)) {
      // Each chunk must start where the previous one ended, which rules out gaps and overlaps.
      EXPECT_EQ(c.offset, expected_offset) << "capacity " << capacity;
      // A scalar value has at most 4 bytes in UTF-8, which turns the capacity into a byte bound;
      // the floor of 4 leaves 16 bytes of room at capacities 1 and 3.
      EXPECT_LE(c.text.size(), std::max<std::size_t>(capacity, 4) * 4);
      joined += c.text;
      expected_offset += c.text.size();
    }
    // Also catches a missing tail, which the offset checks alone would not notice.
    EXPECT_EQ(joined, text) << "capacity " << capacity;
  }
}

// The text is plain ASCII, so bytes equal scalar values and a chunk's size can be compared with
// the capacity directly. Trimming may leave gaps between chunks, hence a start at or after the
// last end and not exactly on it.
TEST(Chunker, TrimmedChunksFitAndPointAtTheirFirstByte) {
  const std::string text =
      "Alpha beta gamma. Delta epsilon!\n\n  Zeta eta theta iota kappa lambda mu nu xi omicron "
      "pi rho sigma tau.\nUpsilon phi chi psi omega.";
  for (std::size_t capacity : {5, 12, 30}) {
    TextSplitter splitter(std::make_shared<CharSizer>(), /*trim_whitespace=*/true);
    std::size_t last_end = 0;
    for (const Expected& c : chunk(splitter, text, capacity)) {
      EXPECT_EQ(text.substr(c.offset, c.text.size()), c.text);
      EXPECT_GE(c.offset, last_end);
      EXPECT_LE(c.text.size(), capacity) << c.text;
      EXPECT_FALSE(c.text.empty());
      EXPECT_NE(c.text.front(), ' ');
      EXPECT_NE(c.text.back(), ' ');
      last_end = c.offset + c.text.size();
    }
  }
}

TEST(Chunker, NonMonotonicSizerGivesWhatTheSearchSettlesOn) {
  // Texts of three characters measure far above the capacity; the search then never tries the
  // longer prefixes that would fit.
  auto sizer = std::make_shared<CharSizer>([](std::string_view chunk, std::size_t units) {
    // Of the six one-letter candidates the search measures "abc" first, gets 9 and looks only at
    // shorter ones, where "ab" is the longest. Widening then tries "abc" again and stops, as 9 is
    // more than 2. "abcd" and "abcde" would measure 4 and 5 but are not reached.
    return units == 3 ? std::size_t{9} : units;
  });
  TextSplitter splitter(sizer, /*trim_whitespace=*/true);
  const auto chunks = chunk(splitter, "abcdef", 5);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), (Expected{0, "ab"}));
}

// The error has to reach the caller as a failed Result; an empty or partial list would look like a
// text that was chunked to its end.
TEST(Chunker, SizerErrorEndsTheChunking) {
  class FailingSizer final : public textcleave::chunk_size::ChunkSizer {
   public:
    textcleave::Result<textcleave::chunk_size::ChunkSize> chunk_size(std::string_view,
                                                                      std::size_t) const override {
      return std::unexpected(textcleave::Error("broken tokenizer"));
    }
  };
  TextSplitter splitter(std::make_shared<FailingSizer>(), true);
  EXPECT_ERROR_CONTAINS(splitter.chunk_all("some text. More text.", 3), "broken tokenizer");
}

}  // namespace
