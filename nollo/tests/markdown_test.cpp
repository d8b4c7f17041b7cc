/*
 * Checks how Markdown is turned into chunks, first from strings and then from files.
 * extract_chunks gives the chunks of a text, and process_markdown reads a file, checks its UTF-8
 * and hands one document to a sink, which here records the call or fails. Most comparisons reduce
 * a chunk to its heading path and text; the remaining fields have a test of their own.
 */
#include "nollo/text_process/markdown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nollo/fileops/hasher.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"

namespace {

using nollo::models::content::Content;
using nollo::testing::test_splitter;
using Headers = std::vector<std::string>;

struct Row {
  Headers header;
  std::string text;
  bool operator==(const Row&) const = default;
};
// Each heading is printed in quotes, so a path holding one empty heading looks different from an
// empty path.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "[";
  for (const auto& h : r.header) *os << "\"" << h << "\" ";
  *os << "] \"" << r.text << "\"";
}

// Keeps the order of the chunks and drops number, title, file name and hash, so a table case
// states only what it is about.
std::vector<Row> rows(const std::vector<Content>& contents) {
  std::vector<Row> out;
  for (const auto& c : contents) out.push_back({c.header, c.text});
  return out;
}

struct MarkdownCase {
  const char* name;
  std::string markdown;
  // An empty list means that the text gives no chunk at all.
  std::vector<Row> rows;
};
void PrintTo(const MarkdownCase& c, std::ostream* os) { *os << c.name; }

class MarkdownSections : public ::testing::TestWithParam<MarkdownCase> {};

TEST_P(MarkdownSections, FollowTheHeadingPath) {
  ASSERT_OK_AND_ASSIGN(auto contents, nollo::text_process::markdown::extract_chunks(
                                          GetParam().markdown, "notes.md", test_splitter()));
  EXPECT_EQ(rows(contents), GetParam().rows);
}

// A heading replaces those of its own level and deeper, so "# C" after "## B" leaves just C. A
// level that skips one does not extend the path: "### Deep" under "# A" becomes text of A. Text
// events are joined by a line end and keep their spaces, so "some *emphasised* words" gives "some
// ", "emphasised" and " words" on three lines. HTML tags go, but the text between them stays.
// Headings without text give no chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownSections,
    ::testing::Values(
        MarkdownCase{
            "HeadingsAndCode",
            "# A\n\nText of a.\n\n## B\n\nText of b.\n\n# C\n\nText of c.\n\n```\nint x = "
            "1;\n```\n",
            {{{"A"}, "Text of a."}, {{"A", "B"}, "Text of b."}, {{"C"}, "Text of c.\nint x = 1;"}}},
        MarkdownCase{"NoHeadings",
                     "Just a paragraph.\n\nAnd another.",
                     {{{}, "Just a paragraph.\nAnd another."}}},
        MarkdownCase{"SkippedLevelStartsTheNextSection",
                     "# A\n\n### Deep\n\nBody.",
                     {{{"A"}, "Deep\nBody."}}},
        MarkdownCase{"EmphasisSplitsTextEvents",
                     "# H\n\nsome *emphasised* words",
                     {{{"H"}, "some \nemphasised\n words"}}},
        MarkdownCase{"InlineCodeIsKeptAndHtmlLeftOut",
                     "# H\n\nuse `code` here <b>x</b>",
                     {{{"H"}, "use \ncode\n here \nx"}}},
        MarkdownCase{
            "InlineCodeNamesAModule", "The `node:fs` module", {{{}, "The \nnode:fs\n module"}}},
        MarkdownCase{"SetextHeading", "Top\n===\n\nBody text.", {{{"Top"}, "Body text."}}},
        MarkdownCase{"EmptyHeadingAddsAnEmptyEntry", "#\n\nBody.", {{{""}, "Body."}}},
        MarkdownCase{"SectionEqualToItsHeadingFirst", "# Same\n\nSame", {}},
        MarkdownCase{"OnlyHeadings", "# A\n## B\n", {}}, MarkdownCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownChunks, FiveHundredCharacterPieces) {
  const std::string five_hundred(500, 'x');
  ASSERT_OK_AND_ASSIGN(auto one, nollo::text_process::markdown::extract_chunks(five_hundred, "f.md",
                                                                               test_splitter()));
  // The limit is inclusive: exactly 500 characters still make one piece.
  ASSERT_EQ(one.size(), 1u);
  // 501 characters, the last one taking two bytes: the second piece is that one character.
  const std::string text = std::string(500, 'y') + "\xC3\xA9";
  ASSERT_OK_AND_ASSIGN(
      auto two, nollo::text_process::markdown::extract_chunks(text, "f.md", test_splitter()));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].text, "\xC3\xA9");
  // Pieces cut from one section are numbered like other chunks, counting from zero.
  EXPECT_EQ(two[0].chunk_number, 0);
  EXPECT_EQ(two[1].chunk_number, 1);
}

TEST(MarkdownChunks, FieldsOfEveryChunk) {
  ASSERT_OK_AND_ASSIGN(auto contents, nollo::text_process::markdown::extract_chunks(
                                          "# A\n\none\n\n# B\n\ntwo", "notes.md", test_splitter()));
  ASSERT_EQ(contents.size(), 2u);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // The number runs on through the document and does not start again at a new section.
    EXPECT_EQ(contents[i].chunk_number, static_cast<std::int64_t>(i));
    // The heading is found in the header path alone; the title stays empty even though each
    // section here has a heading.
    EXPECT_EQ(contents[i].title, "");
    EXPECT_TRUE(contents[i].metadata.empty());
    EXPECT_EQ(contents[i].file_name, "notes.md");
    // The hash covers the text without its heading path, so equal texts under different headings
    // have equal hashes.
    EXPECT_EQ(contents[i].hash, nollo::fileops::hasher::text_blake3_hash(contents[i].text));
  }
}

// The same section gives no chunk when it opens the document, as the case
// SectionEqualToItsHeadingFirst shows. Here a chunk with a path comes before it and it is kept, so
// the result for a section depends on what preceded it.
TEST(MarkdownChunks, RepeatedHeadingTextIsSplitAfterAChunkWithAPath) {
  ASSERT_OK_AND_ASSIGN(
      auto contents, nollo::text_process::markdown::extract_chunks("# A\n\nfirst\n\n# Same\n\nSame",
                                                                   "f.md", test_splitter()));
  EXPECT_EQ(rows(contents), (std::vector<Row>{{{"A"}, "first"}, {{"Same"}, "Same"}}));
}

TEST(ProcessMarkdown, StoresOneDocumentAndRejectsBadFiles) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "notes.md", "# Title\n\nBody.\n");
  // 0xE9 would begin a three-byte character in UTF-8, but a line end follows it.
  nollo::testing::write_file(dir / "bad.md", "caf\xE9\n");
  nollo::testing::RecordingSink recorder;
  ASSERT_OK(nollo::text_process::markdown::process_markdown((dir / "notes.md").string(), 7,
                                                            test_splitter(), recorder.sink()));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].source_id, 7);
  EXPECT_EQ(recorder.calls[0].source_type, "files");
  EXPECT_EQ(rows(recorder.calls[0].contents), (std::vector<Row>{{{"Title"}, "Body."}}));

  // A badly encoded file and a missing one are reported with the same message.
  EXPECT_ERROR_CONTAINS(nollo::text_process::markdown::process_markdown(
                            (dir / "bad.md").string(), 8, test_splitter(), recorder.sink()),
                        "Could not read markdown file");
  EXPECT_ERROR_CONTAINS(nollo::text_process::markdown::process_markdown(
                            (dir / "missing.md").string(), 9, test_splitter(), recorder.sink()),
                        "Could not read markdown file");
  nollo::testing::write_file(dir / "empty.md", "");
  ASSERT_OK(nollo::text_process::markdown::process_markdown((dir / "empty.md").string(), 10,
                                                            test_splitter(), recorder.sink()));
  // One recorder serves the whole test. Two calls in total mean that neither failed file reached
  // the sink, while the empty file was still handed over, as a document without chunks.
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_TRUE(recorder.calls[1].contents.empty());
}

struct ReadCase {
  const char* name;
  std::string bytes;
  // The cause that to_string() appends after the general message.
  const char* reason;  // empty when the file reads
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProcessMarkdownRead : public ::testing::TestWithParam<ReadCase> {};

// The file is read in pieces of 64 KiB; UTF-8 is checked across their seams.
TEST_P(ProcessMarkdownRead, ChecksUtf8AcrossPieces) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "f.md", GetParam().bytes);
  nollo::testing::RecordingSink recorder;
  auto done = nollo::text_process::markdown::process_markdown((dir / "f.md").string(), 1,
                                                              test_splitter(), recorder.sink());
  if (std::string(GetParam().reason).empty()) {
    EXPECT_OK(done);
    return;
  }
  ASSERT_FALSE(done.has_value());
  // message() holds only the general text; the cause shows up in to_string() alone.
  EXPECT_EQ(done.error().message(), "Could not read markdown file");
  EXPECT_EQ(done.error().to_string(),
            std::string("Could not read markdown file: ") + GetParam().reason);
}

// A piece is 65536 bytes. After 65535 letters, 0xC3 is the last byte of the first piece and 0xA9
// the first of the second; after 65534 letters a four-byte character lies two and two. Such a
// character must be carried over, not refused. "\xE2\x82" lacks its third byte, which shows only
// when the input ends. The "b" is a separate literal because it is a hex digit and would be read
// as part of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessMarkdownRead,
    ::testing::Values(
        ReadCase{"CharacterAcrossTheSeam", std::string(65535, 'a') + "\xC3\xA9 ok", ""},
        ReadCase{"FourByteCharacterAcrossTheSeam", std::string(65534, 'a') + "\xF0\x9F\x98\x80",
                 ""},
        ReadCase{"BadByteInTheSecondPiece", std::string(70000, 'a') + "\xFF" + "b",
                 "not valid UTF-8"},
        ReadCase{"CutAtTheEnd", std::string(100, 'a') + "\xE2\x82", "not valid UTF-8"},
        ReadCase{"LoneContinuationAtTheSeam", std::string(65535, 'a') + "\x80" + "b",
                 "not valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessMarkdown, StoreFailureIsTheExtractorsError) {
  platform::testing::TempDir dir;
  nollo::testing::write_file(dir / "notes.md", "Body.\n");
  // The file itself is valid, so the sink is the one step that can fail, and its text must still
  // be found in the error returned.
  const nollo::text_process::ContentSink failing =
      [](const nollo::models::content::ContentDB&) -> platform::sqlite::Result<std::size_t> {
    return std::unexpected(platform::sqlite::Error::configuration("database is locked"));
  };
  EXPECT_ERROR_CONTAINS(nollo::text_process::markdown::process_markdown(
                            (dir / "notes.md").string(), 1, test_splitter(), failing),
                        "database is locked");
}

}  // namespace
