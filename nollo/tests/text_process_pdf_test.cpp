/*
 * Checks how a PDF becomes stored chunks, stage by stage and then end to end. chunk_texts groups
 * sentences, blocks_of splits a text along its outline, and finalize_content_block turns one block
 * into numbered chunks; these are called directly on small strings whose results can be worked out
 * by hand. process_pdf runs on real or generated files and hands its results to two callbacks, one
 * for content batches and one for row statuses. Recorded keeps what those callbacks receive, while
 * ProcessPdfCatalogue connects them to a database. Where a stream is captured, the capture is
 * closed before the next one on that stream starts, because gtest allows one at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nollo/models/files.hpp"
#include "nollo/tests/catalogue_fixture.hpp"
#include "nollo/text_process/heading_bounds.hpp"
#include "nollo/text_process/pdf.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"
#include "pdfweave/testing/pdf_writer.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"

namespace nollo::text_process::pdf {
namespace {

using models::content::Content;
using models::content::ContentDB;
using pdfweave::toc::TocType;

std::string fixture(const std::string& name) {
  return std::string(ZORV_TEST_DATA_DIR) + "/" + name;
}

// "W0 w1 w2": capitalised, so that a full stop before it ends a sentence.
std::string words(int n) {
  std::string out;
  // The number makes the words of a sentence distinct, and the first one takes the capital and no
  // leading space. An n of 0 gives an empty string.
  for (int i = 0; i < n; ++i) out += (i ? " w" : "W") + std::to_string(i);
  return out;
}

// The full stop sticks to the last word, so the text holds exactly n * words_each words:
// sentences(2, 3) is "W0 w1 w2. W0 w1 w2. ", six words. The trailing space lets calls be joined
// with +.
std::string sentences(int n, int words_each) {
  std::string out;
  for (int i = 0; i < n; ++i) out += words(words_each) + ". ";
  return out;
}

// Counts the places where a non-space follows a space or the start, so runs of spaces add nothing.
// A space is the one separator here: "a\nb" counts as a single word.
std::size_t word_count(const std::string& s) {
  std::size_t n = 0;
  bool in = false;
  for (char c : s) {
    bool space = c == ' ';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

// word_counts holds one number for each expected chunk, in order, so its length also fixes how
// many chunks there are.
struct ChunkCase {
  const char* label;
  std::string text;
  std::vector<std::size_t> word_counts;
};

class ChunkTexts : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkTexts, GroupsSentences) {
  std::vector<std::size_t> counts;
  for (const auto& chunk : chunk_texts(GetParam().text)) counts.push_back(word_count(chunk));
  EXPECT_EQ(counts, GetParam().word_counts);
}

// The cases pin a limit of 125 words a chunk. 130 one-word sentences give 125 and 5, and 5
// sentences of 25 fill one chunk exactly. Sentences of 100 and 30 words would make 130, so the
// second opens a new chunk instead of being split. A lone sentence past the limit is cut in pieces
// of 62: 130 words give 62, 62 and 6. Tokens of punctuation alone add no words, and an empty text
// gives no chunk at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkTexts,
    ::testing::Values(
        ChunkCase{"OneWordSentences", sentences(130, 1), {125, 5}},
        ChunkCase{"LongSentenceIsCut", sentences(1, 130), {62, 62, 6}},
        ChunkCase{"SecondSentenceStartsAChunk", sentences(1, 100) + sentences(1, 30), {100, 30}},
        ChunkCase{"ExactlyFull", sentences(5, 25), {125}},
        ChunkCase{"PunctuationOnlyDropped", "... !!! " + sentences(2, 3), {6}},
        ChunkCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The counts above would not notice lost punctuation or spacing. Here the terminators stay, and
// the two spaces after the first sentence become one where the sentences are joined.
TEST(ChunkTexts, SentencesKeepTheirText) {
  auto chunks = chunk_texts("First one here.  Second one there? Third!");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], "First one here. Second one there? Third!");
}

TEST(BlocksOf, WithoutOutlineOneBlock) {
  ::testing::internal::CaptureStdout();
  // With no outline the third argument becomes the block's title, while the header still says
  // "Preface". The message goes to standard output and is compared whole, so any further print
  // would fail the test.
  auto blocks = blocks_of("all the text", {}, "doc.pdf");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No TOC entries found in PDF\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].title, "doc.pdf");
  EXPECT_EQ(blocks[0].header, std::vector<std::string>{"Preface"});
  EXPECT_EQ(blocks[0].text, "all the text");
}

// Text ahead of the first title becomes a block titled "Preface", and each later block begins with
// its own title. The header is the path of open levels: "Scope" at level 2 is added under "Intro",
// and "Method" at level 1 closes both.
TEST(BlocksOf, FollowsOutlineLevels) {
  auto blocks =
      blocks_of("pre Intro a Scope b Method c",
                {TocType{1, "Intro", 1}, TocType{2, "Scope", 1}, TocType{1, "Method", 2}}, "f");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].title, "Preface");
  EXPECT_EQ(blocks[0].text, "pre ");
  EXPECT_EQ(blocks[1].header, (std::vector<std::string>{"Intro"}));
  EXPECT_EQ(blocks[1].text, "Intro a ");
  EXPECT_EQ(blocks[2].header, (std::vector<std::string>{"Intro", "Scope"}));
  EXPECT_EQ(blocks[3].header, (std::vector<std::string>{"Method"}));
  EXPECT_EQ(blocks[3].text, "Method c");
}

// An entry replaces the open entry of its own level and drops deeper ones: C takes B's place under
// A, giving {"A", "C"}, and D then clears the whole path.
TEST(BlocksOf, SiblingsReplaceEachOther) {
  auto blocks = blocks_of(
      "A B C D", {TocType{1, "A", 1}, TocType{2, "B", 1}, TocType{2, "C", 1}, TocType{1, "D", 1}},
      "f");
  ASSERT_EQ(blocks.size(), 5u);  // an empty preface first: the first title is at offset 0
  EXPECT_EQ(blocks[0].text, "");
  EXPECT_EQ(blocks[3].header, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(blocks[4].header, (std::vector<std::string>{"D"}));
}

// When "zzz" is not found, the block before it has no end and runs to the end of the text. The
// search does not resume after that, so "two" gets an empty block although the word is there. Each
// outline entry still yields a block: three entries plus the empty preface make four.
TEST(BlocksOf, MissingTitleEmptiesTheRest) {
  auto blocks =
      blocks_of("one two", {TocType{1, "one", 1}, TocType{1, "zzz", 1}, TocType{1, "two", 1}}, "f");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].text, "one two");
  EXPECT_EQ(blocks[2].text, "");
  EXPECT_EQ(blocks[3].text, "");
}

struct SearchCase {
  const char* name;
  std::string text;
  std::vector<std::string> titles;
  std::vector<std::string> texts;  // the blocks' texts, the preface first when there is one
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class BlocksOfSearch : public ::testing::TestWithParam<SearchCase> {};

// Each block ends at the first occurrence of the next title after its start, however the
// titles overlap themselves and the text.
TEST_P(BlocksOfSearch, EndsEachBlockAtTheNextTitle) {
  std::vector<TocType> toc;
  // The titles all share one level and page, since this test compares texts and not heading paths.
  for (const auto& t : GetParam().titles) toc.push_back(TocType{1, t, 1});
  std::vector<std::string> texts;
  for (const auto& b : blocks_of(GetParam().text, toc, "f")) texts.push_back(b.text);
  EXPECT_EQ(texts, GetParam().texts);
}

// The search for the next title starts at the current block's own offset, that offset included. So
// with titles "aab", "aab" over "aab b" both match at 0, and the first block is empty. In "aaab
// aab x aab y" the first "aab" stands at offset 1, inside the run of a's, which leaves the preface
// "a". An empty title matches at once. A first title that does not occur behaves differently from
// a later one: there is no preface, its block starts at offset 0, and the search goes on, as
// "abc", "b" over "ab" gives "a" and "b".
INSTANTIATE_TEST_SUITE_P(
    Titles, BlocksOfSearch,
    ::testing::Values(
        SearchCase{"SelfOverlappingTitle", "aaab aab x aab y", {"aab", "x"},
                   {"a", "aab aab ", "x aab y"}},
        SearchCase{"NextTitleAtThePosition", "aab b", {"aab", "aab"}, {"", "", "aab b"}},
        SearchCase{"FirstOccurrenceAfterThePosition", "B A B A", {"A", "B"}, {"B ", "A ", "B A"}},
        SearchCase{"TitleOnlyBeforeThePosition", "Two One", {"One", "Two"}, {"Two ", "One", ""}},
        SearchCase{"NearMatchThenMatch", "abcabd ab abcabcabd end", {"ab", "abcabcabd"},
                   {"", "abcabd ab ", "abcabcabd end"}},
        SearchCase{"TitleAtTheEnd", "start end", {"start", "end"}, {"", "start ", "end"}},
        SearchCase{"EmptyTitleMatchesWhereItStands", "xy", {"y", ""}, {"x", "", "y"}},
        SearchCase{"TitleLongerThanTheText", "ab", {"abc", "b"}, {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A title that almost occurs at every byte of a long text: a plain search compares most of the
// title at each of them (hours for these sizes); this one reads each byte once.
TEST(BlocksOf, LongNearMatchesAreFoundOnce) {
  // The run has twice as many a's as the title, so each of its first 1,048,576 offsets matches a
  // full mebibyte before failing.
  const std::string run(std::size_t{2} << 20, 'a');
  const std::string title = std::string(std::size_t{1} << 20, 'a') + " Section";
  auto blocks = blocks_of(run + " Section end", {TocType{1, "start", 1}, TocType{1, title, 1}}, "f");
  ASSERT_EQ(blocks.size(), 2u);  // "start" does not occur: no preface
  // The title matches with the last 1 MiB of the run, so the first block keeps 2 MiB less 1 MiB,
  // which is 1,048,576 bytes.
  EXPECT_EQ(blocks[0].text.size(), run.size() - (std::size_t{1} << 20));
  // The 4 bytes past the title are " end".
  EXPECT_EQ(blocks[1].text.size(), title.size() + 4);
}

// Heading paths as chunks carry them: each entry (and the title) at most kMaxHeadingBytes cut
// at a character boundary, at most kMaxHeadingDepth entries.
TEST(BlocksOf, BoundsTheHeadingPath) {
  std::vector<TocType> toc;
  // The accented letter takes two bytes in UTF-8 and starts at offset 1023. Entries of exactly
  // 1023 bytes therefore show that the cut falls before the letter and not inside it.
  const std::string long_title = std::string(1023, 'h') + "\u00e9 and more";
  // Each entry lies one level below the last, so the deepest path would have eight entries more
  // than the bound allows.
  for (std::size_t level = 1; level <= kMaxHeadingDepth + 8; ++level)
    toc.push_back(TocType{level, long_title + std::to_string(level), 1});
  auto blocks = blocks_of("text", toc, "f");
  // None of the titles occurs in "text", so there is no preface and the blocks match the outline
  // entries one to one.
  ASSERT_EQ(blocks.size(), toc.size());
  const Block& deepest = blocks.back();
  EXPECT_EQ(deepest.title, toc.back().title);  // the block's own title stays whole
  ASSERT_EQ(deepest.header.size(), kMaxHeadingDepth);
  for (const auto& h : deepest.header) EXPECT_EQ(h, std::string(1023, 'h'));
}

TEST(FinalizeContentBlock, ChunksCarryBoundedHeadings) {
  std::vector<Content> chunks;
  DocumentChunks document;
  const std::string huge(std::size_t{1} << 20, 'T');
  // The block is built by hand, without blocks_of, so its title and path arrive unbounded and
  // finalize_content_block has to cut them itself. The text is 300 sentences of two words; 62 of
  // them (124 words) fit in a chunk, as a 63rd would make 126. That gives four full chunks and one
  // with the remaining 52 sentences.
  Block block{huge, std::vector<std::string>(kMaxHeadingDepth + 5, huge), sentences(300, 2)};
  finalize_content_block(chunks, block, document, "f.pdf");
  ASSERT_EQ(chunks.size(), 5u);
  for (const auto& c : chunks) {
    EXPECT_EQ(c.title, std::string(kMaxHeadingBytes, 'T'));
    ASSERT_EQ(c.header.size(), kMaxHeadingDepth);
    EXPECT_EQ(c.header.front(), c.title);
  }
}

TEST(FinalizeContentBlock, SkipsHeadingOnlyBlocksAndNumbersChunks) {
  std::vector<Content> chunks;
  DocumentChunks document;
  // A block whose text is no more than its own title holds nothing worth a chunk. It also uses up
  // no number, as the count of 3 below shows.
  finalize_content_block(chunks, {"Intro", {"Intro"}, "Intro"}, document, "f.pdf");
  EXPECT_TRUE(chunks.empty());
  finalize_content_block(chunks, {"Intro", {"Intro"}, sentences(130, 1)}, document, "f.pdf");
  finalize_content_block(chunks, {"Next", {"Next"}, "  Some   text.\n\nMore text. "}, document,
                         "f.pdf");
  ASSERT_EQ(chunks.size(), 3u);
  // One DocumentChunks has to be passed for all blocks of a document, because it carries the
  // numbering from call to call. The 130 words give chunks 0 and 1, the next block gives 2, and
  // next_number is then 3.
  EXPECT_EQ(document.next_number(), 3u);
  EXPECT_EQ(chunks[2].chunk_number, 2);
  // Runs of spaces and line breaks inside a block are reduced to single spaces.
  EXPECT_EQ(chunks[2].text, "Some text. More text.");
  EXPECT_EQ(chunks[2].file_name, "f.pdf");
  EXPECT_EQ(chunks[2].hash.size(), 64u);
  EXPECT_NE(chunks[0].hash, chunks[1].hash);
}

// An outline of many tiny sections under long titles: the paths the chunks copy stay within
// the document's budget, and what a chunk keeps is the innermost end of its path.
TEST(FinalizeContentBlock, HeadingsStayWithinTheDocumentsBudget) {
  std::vector<Content> chunks;
  DocumentChunks document;
  // Already at the limit for one entry, so any shortening seen below comes from the document's
  // budget and not from the bound on a single heading.
  const std::string long_title(kMaxHeadingBytes, 'L');
  std::vector<std::string> outer(5, long_title);
  for (int i = 0; i < 400; ++i) {
    std::vector<std::string> path = outer;
    // The number stands before the long title so that it survives when the entry is cut at its
    // end, and each section keeps a path of its own.
    path.push_back("part " + std::to_string(i) + " " + long_title);
    finalize_content_block(chunks, {long_title, path, "Word " + std::to_string(i) + "."}, document,
                           "f.pdf");
  }
  ASSERT_EQ(chunks.size(), 400u);
  std::uint64_t copied = 0;
  std::uint64_t text = 0;
  // Titles are counted along with the path entries, since both are copied into each chunk.
  for (const auto& c : chunks) {
    text += c.text.size();
    copied += c.title.size();
    for (const auto& h : c.header) copied += h.size();
  }
  // The texts "Word 0." to "Word 399." come to 10 * 7 + 90 * 8 + 300 * 9 = 3,490 bytes, less than
  // a single full path. The bound is therefore the larger of a fixed floor and the text's own
  // size, so that short documents still get headings.
  EXPECT_LE(copied, std::max<std::uint64_t>(kHeadingFloorBytes, text));
  EXPECT_EQ(chunks.front().header.size(), 6u);  // the first ones fit whole
  // Once the budget runs low, paths lose entries but the chunks themselves are still stored, all
  // 400 of them.
  EXPECT_LT(chunks.back().header.size(), 6u);
}

// Stands in for the store and the files table. Both callbacks capture this object by pointer, so
// it must outlive the process_pdf call that uses them. The sink reports every chunk as written,
// which process_pdf takes as success, and the status callback drops the file id and keeps the
// text.
struct Recorded {
  std::vector<ContentDB> batches;
  std::vector<std::string> statuses;
  ContentSink sink() {
    return [this](const ContentDB& db) -> platform::sqlite::Result<std::size_t> {
      batches.push_back(db);
      return db.contents.size();
    };
  }
  StatusSink status() {
    return [this](std::int64_t, std::string_view s) { statuses.emplace_back(s); };
  }
};

TEST(ProcessPdf, DocumentWithoutOutline) {
  Recorded r;
  ::testing::internal::CaptureStdout();
  auto done = process_pdf(fixture("type1.pdf"), 7, r.sink(), r.status());
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  // The whole document arrives in one batch, not one per page or block.
  ASSERT_EQ(r.batches.size(), 1u);
  const auto& db = r.batches[0];
  EXPECT_EQ(db.source_id, 7);
  EXPECT_EQ(db.source_type, "files");
  ASSERT_GE(db.contents.size(), 2u);
  // Numbering starts at 0 and has no gaps. Without an outline every chunk carries the file's name,
  // without its directory, as the title.
  for (std::size_t i = 0; i < db.contents.size(); ++i) {
    EXPECT_EQ(db.contents[i].chunk_number, static_cast<std::int64_t>(i));
    EXPECT_EQ(db.contents[i].title, "type1.pdf");
    EXPECT_EQ(db.contents[i].header, std::vector<std::string>{"Preface"});
  }
  EXPECT_NE(db.contents[0].text.find("Page 1: standard fonts"), std::string::npos);
}

TEST(ProcessPdf, OutlineGivesHeaders) {
  Recorded r;
  auto done = process_pdf(fixture("outline.pdf"), 1, r.sink(), r.status());
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  ASSERT_EQ(r.batches.size(), 1u);
  std::vector<std::vector<std::string>> headers;
  // Neighbouring chunks with the same path are folded into one entry, so the comparison holds
  // however many chunks a section is cut into.
  for (const auto& c : r.batches[0].contents)
    if (headers.empty() || headers.back() != c.header) headers.push_back(c.header);
  EXPECT_EQ(headers,
            (std::vector<std::vector<std::string>>{
                {"Preface"}, {"Introduction"}, {"Method"}, {"Method", "Scope"}, {"Results"}}));
  EXPECT_EQ(r.batches[0].contents[0].text, "A short preface before the first heading.");
}

// The text extraction's diagnostic lines are printed here, each distinct one once with its
// count: 2,300 unmapped spaces give two lines, not 4,600 lines of the font's whole map.
TEST(ProcessPdf, PrintsEachDiagnosticOnceWithItsCount) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "spaces.pdf").string();
  std::ofstream(path, std::ios::binary) << pdfweave::testing::hostile::missing_chars(2300);
  Recorded r;
  ::testing::internal::CaptureStdout();
  auto done = process_pdf(path, 4, r.sink(), r.status());
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  // The leading line break in the pattern makes sure that the message starts a line, and that
  // another line was printed before it.
  EXPECT_NE(out.find("\nfalling back to encoding 32 -> \" \" (seen 2300 times)\n"),
            std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // two lines and "No TOC ..."
  EXPECT_LT(out.size(), 20000u);
}

TEST(ProcessPdf, Failures) {
  platform::testing::TempDir dir;
  std::string junk = (dir.path() / "junk.pdf").string();
  FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("not a pdf", f);
  std::fclose(f);
  // One recorder serves all four inputs, so the statuses pile up and each check states the full
  // list so far.
  Recorded r;
  EXPECT_FALSE(process_pdf(junk, 1, r.sink(), r.status()).has_value());
  EXPECT_FALSE(
      process_pdf((dir.path() / "missing.pdf").string(), 1, r.sink(), r.status()).has_value());
  EXPECT_TRUE(r.statuses.empty());  // the row is unchanged when the file does not load

  ::testing::internal::CaptureStderr();
  auto encrypted = process_pdf(fixture("encrypted.pdf"), 3, r.sink(), r.status());
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(encrypted.has_value());
  // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
  EXPECT_EQ(encrypted.error().message().rfind("Failed to extract text from PDF: ", 0), 0u);
  EXPECT_EQ(r.statuses, std::vector<std::string>{"ContentWriteFailed"});
  EXPECT_TRUE(r.batches.empty());

  // Content that does not decode fails both the extraction and its page-by-page fallback.
  pdfweave::testing::PdfWriter w;
  std::uint32_t contents = w.add_stream("/Filter /FlateDecode", "not deflate");
  // The page names its parent and the parent names its page, so one object number must be reserved
  // before either is written; put fills it in afterwards.
  std::uint32_t pages = w.reserve();
  std::uint32_t page =
      w.add("<< /Type /Page /Parent " + pdfweave::testing::ref(pages) +
            " /MediaBox [0 0 612 792] /Contents " + pdfweave::testing::ref(contents) + " >>");
  w.put(pages, "<< /Type /Pages /Kids [" + pdfweave::testing::ref(page) + "] /Count 1 >>");
  std::string damaged = (dir.path() / "damaged.pdf").string();
  std::ofstream(damaged, std::ios::binary)
      << w.build(w.add("<< /Type /Catalog /Pages " + pdfweave::testing::ref(pages) + " >>"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto undecodable = process_pdf(damaged, 5, r.sink(), r.status());
  (void)::testing::internal::GetCapturedStdout();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(undecodable.error().message().rfind("Failed to extract text from PDF: ", 0), 0u);
  EXPECT_EQ(r.statuses, (std::vector<std::string>{"ContentWriteFailed", "ContentWriteFailed"}));
  EXPECT_TRUE(r.batches.empty());
}

// One page whose content stream names `filter`.
std::string single_filtered_page(const std::string& filter) {
  pdfweave::testing::PdfWriter w;
  // The stream's bytes are plain operations that were never encoded. The name of the filter alone
  // is what makes the page unreadable.
  std::uint32_t contents = w.add_stream("/Filter /" + filter, "BT (Hidden) Tj ET");
  std::uint32_t pages = w.reserve();
  std::uint32_t page =
      w.add("<< /Type /Page /Parent " + pdfweave::testing::ref(pages) +
            " /MediaBox [0 0 612 792] /Contents " + pdfweave::testing::ref(contents) + " >>");
  w.put(pages, "<< /Type /Pages /Kids [" + pdfweave::testing::ref(page) + "] /Count 1 >>");
  return w.build(w.add("<< /Type /Catalog /Pages " + pdfweave::testing::ref(pages) + " >>"));
}

// An empty stored field also selects the branch of the test that expects no batch and a failed
// status.
struct FailedPagesCase {
  const char* name;
  std::string file;
  std::string reason;  // after "Failed to extract text from PDF: page 1: "
  std::string stored;  // text that the stored chunks hold, or empty when nothing is stored
};

void PrintTo(const FailedPagesCase& c, std::ostream* os) { *os << c.name; }

class ProcessPdfFailedPages : public ::testing::TestWithParam<FailedPagesCase> {};

// A page whose text is lost or cut short fails the file with its page and reason, after the
// other pages' text is stored; with no text anywhere, nothing is stored and the row is marked.
TEST_P(ProcessPdfFailedPages, NameThePageAfterStoringTheOthers) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "f.pdf").string();
  std::ofstream(path, std::ios::binary) << GetParam().file;
  Recorded r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto done = process_pdf(path, 9, r.sink(), r.status());
  (void)::testing::internal::GetCapturedStdout();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(done.has_value());
  const std::string prefix = "Failed to extract text from PDF: page 1: ";
  EXPECT_EQ(done.error().message().rfind(prefix, 0), 0u) << done.error().message();
  // The search starts after the prefix, so the reason has to be found in the part that follows the
  // page number.
  EXPECT_NE(done.error().message().find(GetParam().reason, prefix.size()), std::string::npos)
      << done.error().message();
  if (GetParam().stored.empty()) {
    EXPECT_TRUE(r.batches.empty());
    EXPECT_EQ(r.statuses, std::vector<std::string>{"ContentWriteFailed"});
    return;
  }
  ASSERT_EQ(r.batches.size(), 1u);
  std::string stored;
  // The space keeps the last word of one chunk from running into the first word of the next.
  for (const auto& c : r.batches[0].contents) stored += c.text + " ";
  EXPECT_NE(stored.find(GetParam().stored), std::string::npos) << stored;
  EXPECT_TRUE(r.statuses.empty());  // the store records the status; the caller fails the file
}

// /Crypt appears both beside a plain page and alone, so the same reason is seen with text stored
// and with nothing stored. Image filters are reported in other words than unknown ones such as
// /FooDecode. The ceiling of 8388608 bytes is 8 MiB, and the text decoded before the cut is still
// stored.
INSTANTIATE_TEST_SUITE_P(
    Files, ProcessPdfFailedPages,
    ::testing::Values(
        FailedPagesCase{"CryptPageBesideAPlainOne",
                        pdfweave::testing::hostile::unsupported_filter_page(),
                        "cannot be decoded: unsupported filter /Crypt (its data is encrypted)",
                        "A page of plain text"},
        FailedPagesCase{"ContentPastItsCeiling",
                        pdfweave::testing::hostile::content_past_the_ceiling(12),
                        "its content is cut at the ceiling of 8388608 bytes", "Before the cut"},
        FailedPagesCase{"CryptPageAlone", single_filtered_page("Crypt"),
                        "cannot be decoded: unsupported filter /Crypt (its data is encrypted)",
                        ""},
        FailedPagesCase{"UnknownFilterAlone", single_filtered_page("FooDecode"),
                        "cannot be decoded: unsupported filter /FooDecode", ""},
        FailedPagesCase{"ImageFilterPageBesideAPlainOne",
                        pdfweave::testing::hostile::unsupported_filter_page("DCTDecode"),
                        "cannot be decoded: image data (/DCTDecode) is not decoded",
                        "A page of plain text"},
        FailedPagesCase{"ImageFilterPageAlone", single_filtered_page("JBIG2Decode"),
                        "cannot be decoded: image data (/JBIG2Decode) is not decoded", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The text of the chunks `path` stores in its one batch, each followed by a space; empty when
// the extraction fails (which the check reports).
std::string stored_text(const std::string& path) {
  Recorded r;
  ::testing::internal::CaptureStdout();
  auto done = process_pdf(path, 9, r.sink(), r.status());
  (void)::testing::internal::GetCapturedStdout();
  // gtest's ASSERT macros need a function that returns void, so EXPECT is used and the code goes
  // on. After a failure there are no batches to read and the result is empty.
  EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
  EXPECT_EQ(r.batches.size(), done ? 1u : 0u);
  std::string stored;
  for (const auto& batch : r.batches)
    for (const auto& c : batch.contents) stored += c.text + " ";
  return stored;
}

class ProcessPdfStrayBytes : public ::testing::TestWithParam<std::string> {};

// A byte between two operations, whichever it is, keeps the words after it in what is stored.
TEST_P(ProcessPdfStrayBytes, KeepTheWordsAfterThem) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "f.pdf").string();
  std::ofstream(path, std::ios::binary)
      << pdfweave::testing::hostile::bytes_between_operations(GetParam());
  const std::string stored = stored_text(path);
  EXPECT_NE(stored.find("Before the byte"), std::string::npos) << stored;
  EXPECT_NE(stored.find("the words after it"), std::string::npos) << stored;
}

// The zero byte is built with a count, because the literal "\0" would turn into an empty string
// and info.param[0] would no longer be a byte under test.
INSTANTIATE_TEST_SUITE_P(Bytes, ProcessPdfStrayBytes,
                         ::testing::Values(std::string(1, '\0'), "\x0C", "\x7F", "\x01", "\xE9"),
                         [](const auto& info) {
                           // Without the cast, 0xE9 is negative where char is signed, and the
                           // minus sign is not allowed in a test name. With it the name is
                           // Byte233.
                           return "Byte" + std::to_string(static_cast<unsigned char>(info.param[0]));
                         });

// An operation of more values than a content operation may hold is skipped, and logged once;
// the words after it are stored.
TEST(ProcessPdf, AnOperationPastTheLimitKeepsTheWordsAfterIt) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "f.pdf").string();
  std::ofstream(path, std::ios::binary) << pdfweave::testing::hostile::long_operation(300000);
  // The capture is shared by the whole process, so its messages are taken and dropped first; the
  // exact list compared below would otherwise include those of earlier tests.
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  const std::string stored = stored_text(path);
  EXPECT_NE(stored.find("Before the operation"), std::string::npos) << stored;
  EXPECT_NE(stored.find("the words after it"), std::string::npos) << stored;
  EXPECT_EQ(log.take_messages("pdfglean", platform::log::Level::kWarn),
            std::vector<std::string>{"content stream: an operation of 300,000 values, past the "
                                     "limit of 262,144, was skipped"});
}

// A file whose pages' content decodes to more than its size allows is refused, and the refusal
// names the budget and the page where it ran out, not the fallback's failure after it.
TEST(ProcessPdf, ARefusalForABudgetNamesItAndItsPage) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "spaces.pdf").string();
  const std::string file = pdfweave::testing::hostile::pages_of_spaces(100, 4);
  // Keeps the input small on disk while its content decodes to far more, as the budget depends on
  // the file's size.
  ASSERT_LT(file.size(), 64u << 10);
  std::ofstream(path, std::ios::binary) << file;
  Recorded r;
  ::testing::internal::CaptureStdout();
  auto done = process_pdf(path, 9, r.sink(), r.status());
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(done.has_value());
  // The message is compared whole, so nothing from the fallback may be added to it. 268435456
  // bytes is 256 MiB, which 64 pages of 4 MiB come to.
  EXPECT_EQ(done.error().message(),
            "Failed to extract text from PDF: its pages' content decodes to more than 268435456 "
            "bytes, the budget for a file of this size; it ran out on page 64");
  EXPECT_EQ(r.statuses, std::vector<std::string>{"ContentWriteFailed"});
  // Unlike a page cut at its own ceiling, a refusal for the budget stores nothing, not even the
  // pages read before it.
  EXPECT_TRUE(r.batches.empty());
}

TEST(ProcessPdf, ManyFailedPagesAreListedUpToTen) {
  platform::testing::TempDir dir;
  std::string path = (dir.path() / "bombs.pdf").string();
  std::ofstream(path, std::ios::binary)
      << pdfweave::testing::hostile::shared_content_bomb(/*pages=*/12, /*megabytes=*/12);
  Recorded r;
  ::testing::internal::CaptureStdout();
  auto done = process_pdf(path, 2, r.sink(), r.status());
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(done.has_value());
  const std::string& message = done.error().message();
  // Of the 12 failed pages ten are named, and the other 12 - 10 = 2 are given as a count, so the
  // message stays short however many pages fail.
  EXPECT_NE(message.find("; page 10: its content is cut at the ceiling of "), std::string::npos)
      << message;
  EXPECT_EQ(message.find("page 11:"), std::string::npos) << message;
  EXPECT_NE(message.find("; and 2 more pages"), std::string::npos) << message;
  ASSERT_EQ(r.batches.size(), 1u);  // each page's text before its cut is kept
}

// A store that fails fails the file with the store's message; no status is set here.
TEST(ProcessPdf, FailedStoreIsAnError) {
  Recorded r;
  // Fails as a locked database would, after the text has been extracted, so the error can come
  // from the storing step alone.
  ContentSink failing = [](const ContentDB&) -> platform::sqlite::Result<std::size_t> {
    return std::unexpected(platform::sqlite::Error::database(5, "database is locked"));
  };
  ::testing::internal::CaptureStdout();
  auto done = process_pdf(fixture("type1.pdf"), 7, failing, r.status());
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().message().find("database is locked"), std::string::npos)
      << done.error().message();
  EXPECT_TRUE(r.statuses.empty());
}

// Runs process_pdf with callbacks that write to the fixture's database, so that the rows left
// behind can be checked and not just the calls.
class ProcessPdfCatalogue : public nollo::testing::CatalogueTest {
 protected:
  // A files row for `path`; returns its id.
  std::int64_t add_file(const std::string& path) {
    models::files::File f;
    f.added_path = path;
    f.name = "f.pdf";
    f.path = path;
    f.mime_type = "application/pdf";
    f.to_scan = "FileQueued";
    models::files::FileRepository repo(pool());
    // The insert is checked for success alone, so the id is looked up by path afterwards. Each
    // test must therefore add a given path once.
    EXPECT_TRUE(repo.batch_insert({&f, 1}).has_value());
    return scalar("SELECT id AS n FROM files WHERE path = '" + path + "'");
  }
  // Both captures are closed before the result is returned, so a failed run leaves no capture open
  // for the next test.
  Result<void> run(const std::string& path, std::int64_t id) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto done = process_pdf(
        path, id,
        [this](const ContentDB& db) { return models::content::insert_content_db(pool(), db); },
        [this](std::int64_t file, std::string_view status) {
          (void)models::files::FileRepository(pool()).file_update_status(file, status);
        });
    (void)::testing::internal::GetCapturedStdout();
    (void)::testing::internal::GetCapturedStderr();
    return done;
  }
};

TEST_F(ProcessPdfCatalogue, StoresChunksWithTheirHeadersAndMarksTheFile) {
  std::string path = fixture("outline.pdf");
  std::int64_t id = add_file(path);
  ASSERT_TRUE(run(path, id).has_value());
  EXPECT_EQ(text("SELECT to_scan AS t FROM files WHERE id = " + std::to_string(id)),
            "ContentWritten");
  // The outline's five heading paths give at least one chunk each; longer sections may give more.
  EXPECT_GE(scalar("SELECT count(*) AS n FROM content WHERE source_id = " + std::to_string(id)), 5);
  // The path is stored in one column as a JSON array without spaces, outermost heading first.
  EXPECT_EQ(text("SELECT header AS t FROM content WHERE title = 'Scope' LIMIT 1"),
            "[\"Method\",\"Scope\"]");
  EXPECT_EQ(text("SELECT status AS t FROM content LIMIT 1"), "InitialWrite");
}

TEST_F(ProcessPdfCatalogue, EncryptedFileIsMarkedFailed) {
  std::string path = fixture("encrypted.pdf");
  std::int64_t id = add_file(path);
  EXPECT_FALSE(run(path, id).has_value());
  EXPECT_EQ(text("SELECT to_scan AS t FROM files WHERE id = " + std::to_string(id)),
            "ContentWriteFailed");
  // Counts the whole table and not just this file's rows, so it relies on a catalogue that starts
  // without content.
  EXPECT_EQ(scalar("SELECT count(*) AS n FROM content"), 0);
}

}  // namespace
}  // namespace nollo::text_process::pdf
