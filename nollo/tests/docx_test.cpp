/*
 * Checks how Word documents are turned into chunks of text with a title, a stack of headings and a
 * number. Most tests build the document XML from strings with paragraph() and document() and pass
 * it straight to extract_chunks. Others call the functions that read a heading level and cut back
 * the stack. The last ones write whole zip packages and run process_docx, which hands its result
 * to a sink, so both the stored content and the failures can be seen.
 */
#include "nollo/text_process/docx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nollo/fileops/hasher.hpp"
#include "nollo/tests/section_rows.hpp"
#include "nollo/tests/text_process_fixtures.hpp"
#include "platform/testing/assert.hpp"
#include "platform/testing/temp_dir.hpp"
#include "textcleave/chunk_size.hpp"

namespace {

using nollo::models::content::Content;
using nollo::testing::rows;
using Row = nollo::testing::SectionRow;
using nollo::testing::test_splitter;
namespace docx = nollo::text_process::docx;

// The text goes into the XML as it is, so callers must escape it themselves: "Last &amp; final."
// is read back as "Last & final.". Without a style the properties element is left out, which makes
// plain body text.
std::string paragraph(const std::string& text, const std::string& style = "") {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

std::string document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:body>" +
         body + "</w:body></w:document>";
}

// body is what goes inside w:body. Each expected row is a title, the heading stack and the text of
// one section, in document order; an empty list means that the document yields no content.
struct DocxCase {
  const char* name;
  std::string body;
  std::vector<Row> rows;
};
void PrintTo(const DocxCase& c, std::ostream* os) { *os << c.name; }

class DocxSections : public ::testing::TestWithParam<DocxCase> {};

// A section ends at the next heading, and its paragraphs are joined by one space. A heading with
// no text of its own before the next one yields no row but stays on the stack: A, B and C at
// levels 1 to 3 give a single row under all three. A following level 2 heading D cuts the stack
// back to A and gives A, D. The title goes with the first section only, and later rows have it
// empty.
TEST_P(DocxSections, FollowTheStyles) {
  ASSERT_OK_AND_ASSIGN(auto contents,
                       docx::extract_chunks(document(GetParam().body), "r.docx", test_splitter()));
  EXPECT_EQ(rows(contents), GetParam().rows);
}

// Several cases fix which XML counts as text. A run holding only a space without
// xml:space="preserve" is dropped, so "Two", " ", "Words" gives "TwoWords". A w:tab in a run is a
// tab character, but one inside w:tabs only defines a stop and adds nothing; w:br and w:cr become
// line breaks. Text in a box is read at its place in the outer paragraph, and a heading there
// splits that paragraph: "lead" stays before it and "tail" falls under "Boxed". A section whose
// text merely repeats its heading is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocxSections,
    ::testing::Values(
        DocxCase{"TitleAndHeadings",
                 paragraph("My Title", "Title") + paragraph("Intro", "Heading1") +
                     paragraph("One.") + paragraph("Two.") + "<w:p/>" +
                     paragraph("Details", "Heading2") +
                     "<w:p><w:r><w:t xml:space=\"preserve\">Hello "
                     "</w:t></w:r><w:r><w:t>world</w:t></w:r></w:p>" +
                     paragraph("Next", "Heading1") + paragraph("Last &amp; final."),
                 {{"My Title", {"Intro"}, "One. Two."},
                  {"", {"Intro", "Details"}, "Hello world"},
                  {"", {"Next"}, "Last & final."}}},
        DocxCase{"StackCutsBack",
                 paragraph("A", "Heading1") + paragraph("a") + paragraph("B", "Heading2") +
                     paragraph("b") + paragraph("C", "Heading1") + paragraph("c"),
                 {{"", {"A"}, "a"}, {"", {"A", "B"}, "b"}, {"", {"C"}, "c"}}},
        // Word's heading levels are 1 to 9; other styles that begin with "Heading" are body text.
        DocxCase{"StylesOutsideWordsLevelsAreBodyText",
                 paragraph("A", "Heading1") + paragraph("a") + paragraph("Plain", "Heading") +
                     paragraph("Ten", "Heading10") + paragraph("Zero", "Heading0") +
                     paragraph("Char", "Heading1Char") + paragraph("p"),
                 {{"", {"A"}, "a Plain Ten Zero Char p"}}},
        DocxCase{"LevelsGoBackUp",
                 paragraph("A", "Heading1") + paragraph("B", "Heading 2") +
                     paragraph("C", "Heading3") + paragraph("c") + paragraph("D", "Heading2") +
                     paragraph("d") + paragraph("E", "Heading9") + paragraph("e"),
                 {{"", {"A", "B", "C"}, "c"}, {"", {"A", "D"}, "d"}, {"", {"A", "D", "E"}, "e"}}},
        DocxCase{"DeepHeadingUnderOneEntry",
                 paragraph("A", "Heading1") + paragraph("a") + paragraph("Deep", "Heading3") +
                     paragraph("d"),
                 {{"", {"A"}, "a"}, {"", {"A", "Deep"}, "d"}}},
        DocxCase{"BodyBeforeTheFirstHeading",
                 paragraph("Lead.") + paragraph("H", "Heading1") + paragraph("x"),
                 {{"", {}, "Lead."}, {"", {"H"}, "x"}}},
        DocxCase{
            "SectionEqualToItsHeadingFirst", paragraph("Same", "Heading1") + paragraph("Same"), {}},
        DocxCase{"WhiteSpaceRunsJoinWords",
                 "<w:p><w:pPr><w:pStyle "
                 "w:val=\"Heading1\"/></w:pPr><w:r><w:t>Two</w:t></w:r><w:r><w:t> </w:t></w:r>"
                 "<w:r><w:t>Words</w:t></w:r></w:p>" +
                     paragraph("x"),
                 {{"", {"TwoWords"}, "x"}}},
        DocxCase{"NoText", "<w:p/><w:p></w:p>", {}},
        DocxCase{"TextBoxIsKeptOnceInOrder",
                 "<w:p><w:r><w:t xml:space=\"preserve\">BEFORE words "
                 "</w:t></w:r><w:r><w:pict><v:shape><v:textbox>"
                 "<w:txbxContent><w:p><w:r><w:t>INNER "
                 "words</w:t></w:r></w:p></w:txbxContent></v:textbox>"
                 "</v:shape></w:pict></w:r><w:r><w:t>AFTER words</w:t></w:r></w:p>",
                 {{"", {}, "BEFORE words INNER words AFTER words"}}},
        DocxCase{
            "FieldInstructionsAndDeletedTextAreLeftOut",
            "<w:p><w:r><w:t xml:space=\"preserve\">See </w:t></w:r><w:r><w:fldChar "
            "w:fldCharType=\"begin\"/>"
            "</w:r><w:r><w:instrText xml:space=\"preserve\"> REF about-manual \\h "
            "</w:instrText></w:r><w:r>"
            "<w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>the manual</w:t></w:r><w:r>"
            "<w:fldChar w:fldCharType=\"end\"/></w:r><w:del><w:r><w:delText>old "
            "</w:delText></w:r></w:del>"
            "<w:r><w:t>.</w:t></w:r></w:p>",
            {{"", {}, "See the manual."}}},
        DocxCase{
            "BreaksAndTabs",
            "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" "
            "w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t>Name</w:t>"
            "<w:tab/><w:t>Value</w:t><w:br/><w:t>Next line</w:t><w:cr/><w:t>Last</w:t></w:r></w:p>",
            {{"", {}, "Name\tValue\nNext line\nLast"}}},
        DocxCase{"HeadingWithATabAndATextBox",
                 "<w:p><w:pPr><w:pStyle "
                 "w:val=\"Heading1\"/></w:pPr><w:r><w:t>Part</w:t><w:tab/><w:t>One</w:t>"
                 "</w:r><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>!</w:t></w:r></w:p></"
                 "w:txbxContent></w:pict>"
                 "</w:r></w:p>" +
                     paragraph("body"),
                 {{"", {"Part\tOne!"}, "body"}}},
        DocxCase{"HeadingInsideATextBox",
                 "<w:p><w:r><w:t>lead</w:t></w:r><w:r><w:txbxContent><w:p><w:pPr><w:pStyle "
                 "w:val=\"Heading1\"/>"
                 "</w:pPr><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent></w:r><w:r><w:t>tail</"
                 "w:t></w:r></w:p>",
                 {{"", {}, "lead"}, {"", {"Boxed"}, "tail"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared by the tests of two functions with different rules, so the expected level belongs to the
// function under test, not to the style name alone. Level 0 means no heading.
struct LevelCase {
  const char* value;
  std::uint64_t level;
};

// Each of thousands of nested paragraphs keeps its text once (they used to repeat one another's).
TEST(DocxChunks, DeeplyNestedParagraphsKeepEachTextOnce) {
  constexpr int kDepth = 3000;
  std::string body;
  // Each paragraph is opened inside the one before and none is closed until the next loop, so the
  // last sits 3000 deep. An extraction that gave each paragraph the text of its descendants would
  // repeat the innermost word 3000 times.
  for (int i = 0; i < kDepth; ++i) body += "<w:p><w:r><w:t>w" + std::to_string(i) + "</w:t></w:r>";
  for (int i = 0; i < kDepth; ++i) body += "</w:p>";
  ASSERT_OK_AND_ASSIGN(auto contents,
                       docx::extract_chunks(document(body), "r.docx", test_splitter()));
  std::string joined;
  // The text may be cut into several chunks, and how many does not matter: joined by single spaces
  // they must give "w0 w1 w2" and so on, with no word lost, doubled or split.
  for (const auto& c : contents) joined += (joined.empty() ? "" : " ") + c.text;
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += (i == 0 ? "w" : " w") + std::to_string(i);
  EXPECT_EQ(joined, expected);
}

// This function gathers all digits wherever they stand, so "H1e2" gives 12, and it sets no upper
// limit of nine. No digits, or a number too large for 64 bits, gives 0.
TEST(DocxHeaderLevel, DigitsOfTheStyleValue) {
  for (const LevelCase& c :
       {LevelCase{"Heading1", 1}, LevelCase{"Heading 2", 2}, LevelCase{"Heading12", 12},
        LevelCase{"Heading", 0}, LevelCase{"H1e2", 12},
        LevelCase{"Heading99999999999999999999999", 0}}) {
    EXPECT_EQ(docx::extract_header_level(c.value), c.level) << c.value;
  }
}

// The stricter rule: exactly "Heading", at most one space, then a single digit from 1 to 9. Case
// matters, and anything after the digit, as in "Heading1Char" or "Heading10", makes it 0.
TEST(DocxHeaderLevel, OnlyWordsNineLevelsAreHeadings) {
  for (const LevelCase& c :
       {LevelCase{"Heading1", 1}, LevelCase{"Heading9", 9}, LevelCase{"Heading 2", 2},
        LevelCase{"Heading", 0}, LevelCase{"Heading0", 0}, LevelCase{"Heading10", 0},
        LevelCase{"Heading20000", 0}, LevelCase{"Heading1Char", 0}, LevelCase{"heading1", 0},
        LevelCase{"Heading  1", 0}, LevelCase{"Title", 0}}) {
    EXPECT_EQ(docx::heading_style_level(c.value), c.level) << c.value;
  }
}

// A document of thousands of ever deeper heading styles keeps a stack of at most nine entries
// (it used to grow with every level, each section copying it) and keeps the deeper ones' text.
TEST(DocxChunks, ThousandsOfLevelsKeepTheStackAtNine) {
  constexpr int kLevels = 2000;
  std::string body;
  std::string expected;
  for (int i = 1; i <= kLevels; ++i) {
    const std::string title = "L" + std::to_string(i);
    body += paragraph(title, "Heading" + std::to_string(i)) + paragraph("w");
    // Titles of levels 1 to 9 go to the heading stack and leave only "w" as text. From level 10 on
    // the style is not a heading, so the title is body text too: the expected text runs "w " nine
    // times, then "L10 w L11 w ".
    expected += (i > 9 ? title + " " : "") + "w ";
  }
  ASSERT_OK_AND_ASSIGN(auto contents,
                       docx::extract_chunks(document(body), "r.docx", test_splitter()));
  std::string text;
  for (const auto& c : contents) {
    EXPECT_LE(c.header.size(), 9u);
    // The space added after each chunk matches the one that ends every piece of the expected text,
    // so the comparison does not depend on where chunks were cut.
    text += c.text + " ";
  }
  EXPECT_EQ(text, expected);
}

// At most level - 1 entries stay, which leaves room for the new heading to become entry number
// level. Level 2 cuts a, b, c to a; level 5 would allow four, so the one entry stays. Level 0
// empties the list, so the subtraction must not wrap around to a huge unsigned number. The three
// calls work on the same vector in turn.
TEST(DocxHeaderLevel, AdjustKeepsFewerEntriesThanTheLevel) {
  std::vector<std::string> headers = {"a", "b", "c"};
  docx::adjust_headers_hierarchy(headers, 2);
  EXPECT_EQ(headers, (std::vector<std::string>{"a"}));
  docx::adjust_headers_hierarchy(headers, 5);
  EXPECT_EQ(headers, (std::vector<std::string>{"a"}));
  docx::adjust_headers_hierarchy(headers, 0);
  EXPECT_TRUE(headers.empty());
}

TEST(DocxChunks, LongSectionIsCutWithinCapacity) {
  std::string body = paragraph("Report", "Title") + paragraph("Findings", "Heading1");
  // 120 sentences are far more than one chunk holds, so this one section has to be cut.
  for (int i = 0; i < 120; ++i) {
    body +=
        paragraph("Sentence number " + std::to_string(i) + " tells of measurements and results.");
  }
  ASSERT_OK_AND_ASSIGN(auto contents,
                       docx::extract_chunks(document(body), "r.docx", test_splitter()));
  // Without this the loop could pass on a single chunk and prove nothing about cutting.
  ASSERT_GT(contents.size(), 1u);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // Each chunk is measured again with the splitter's own sizer against 400, so the limit is
    // checked in the unit the splitter uses.
    ASSERT_OK_AND_ASSIGN(auto size, test_splitter().sizer().chunk_size(contents[i].text, 400));
    EXPECT_NE(size.fit, textcleave::chunk_size::Fit::kGreater);
    // Every chunk of a cut section repeats the title and the headings, so each can be understood
    // alone. Numbers count up from 0, and the hash covers the text of the chunk, not of the
    // section.
    EXPECT_EQ(contents[i].title, "Report");
    EXPECT_EQ(contents[i].header, (std::vector<std::string>{"Findings"}));
    EXPECT_EQ(contents[i].chunk_number, static_cast<std::int64_t>(i));
    EXPECT_EQ(contents[i].hash, nollo::fileops::hasher::text_blake3_hash(contents[i].text));
  }
}

TEST(ProcessDocx, ReadsThePackageAndReportsBadInput) {
  platform::testing::TempDir dir;
  nollo::testing::write_zip(
      dir / "r.docx",
      {{"[Content_Types].xml", "<Types/>"},
       {"word/document.xml", document(paragraph("H", "Heading1") + paragraph("x"))}});
  // A valid zip without the document part; the error has to name the part that was looked for.
  nollo::testing::write_zip(dir / "empty.docx", {{"word/other.xml", "<x/>"}});
  // The w:r element is never closed, so the part is found but is not well-formed XML.
  nollo::testing::write_zip(dir / "broken.docx",
                            {{"word/document.xml", document("<w:p><w:r></w:p>")}});
  nollo::testing::write_file(dir / "plain.docx", "not a zip");
  // Shared by all four calls below, so its count shows which of them reached the sink.
  nollo::testing::RecordingSink recorder;
  ASSERT_OK(docx::process_docx((dir / "r.docx").string(), 3, test_splitter(), recorder.sink()));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].source_id, 3);
  ASSERT_EQ(recorder.calls[0].contents.size(), 1u);
  // Only the file name is kept, not the path of the temporary folder.
  EXPECT_EQ(recorder.calls[0].contents[0].file_name, "r.docx");

  EXPECT_ERROR_CONTAINS(
      docx::process_docx((dir / "empty.docx").string(), 4, test_splitter(), recorder.sink()),
      "word/document.xml");
  EXPECT_ERROR_CONTAINS(
      docx::process_docx((dir / "broken.docx").string(), 5, test_splitter(), recorder.sink()),
      "XML error");
  EXPECT_FALSE(
      docx::process_docx((dir / "plain.docx").string(), 6, test_splitter(), recorder.sink())
          .has_value());
  // Still the one call from the good package: a document that cannot be read stores nothing.
  EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(ProcessDocx, StoreFailureIsReportedAndFailsTheExtraction) {
  platform::testing::TempDir dir;
  nollo::testing::write_zip(dir / "r.docx", {{"word/document.xml", document(paragraph("x"))}});
  // A sink that refuses whatever it is given, as a locked database would. The package holds only
  // word/document.xml and still gets as far as the sink, so the content types part is not needed.
  const nollo::text_process::ContentSink failing =
      [](const nollo::models::content::ContentDB&) -> platform::sqlite::Result<std::size_t> {
    return std::unexpected(platform::sqlite::Error::configuration("database is locked"));
  };
  ::testing::internal::CaptureStdout();
  EXPECT_ERROR_CONTAINS(docx::process_docx((dir / "r.docx").string(), 1, test_splitter(), failing),
                        "database is locked");
  // The failure is both printed and returned. The capture is ended here, after the call, and the
  // printed text has the prefix as well as the sink's message.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("Error inserting content: database is locked"));
}

}  // namespace
