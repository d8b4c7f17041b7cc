/*
 * Runs whole extractions over small PDFs built in memory, from page tree to final text or error.
 * One helper writes a nested page tree for the tests that need several pages or inherited entries;
 * the others assemble their objects by hand to get a shape it can't give. Results are observed at
 * two levels: as events and boxes on a recording device, and as the finished string with its page
 * breaks.
 */
#include "pdfglean/extract.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

using testing::PdfWriter;
using testing::ref;

const std::string kHelv =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// Pages under a two-level tree: the root holds MediaBox and Resources; `pages` are the leaf
// page dictionaries' extra entries, each with its own content.
std::string tree_pdf(const std::vector<std::pair<std::string, std::string>>& pages,
                     const std::string& trailer_extra = "") {
  PdfWriter b;
  // Parents and children name each other, so the numbers of both tree nodes are reserved first and
  // their dictionaries put in once the kids are known.
  int root = b.reserve();
  int mid = b.reserve();
  std::string kids;
  for (const auto& [entries, content] : pages) {
    int c = b.add_stream("", content);
    kids += ref(b.add("<< /Type /Page /Parent " + ref(mid) + " /Contents " + ref(c) + " " +
                      entries + " >>")) +
            " ";
  }
  // This middle node carries neither MediaBox nor Resources, so a page that lacks them has to look
  // two levels up.
  b.put(mid, "<< /Type /Pages /Parent " + ref(root) + " /Kids [" + kids + "] /Count " +
                 std::to_string(pages.size()) + " >>");
  b.put(root, "<< /Type /Pages /Kids [" + ref(mid) + "] /Count " + std::to_string(pages.size()) +
                  " /MediaBox [0 0 200 300] /Resources " + kHelv + " >>");
  return b.build(b.add("<< /Type /Catalog /Pages " + ref(root) + " >>"), trailer_extra);
}

TEST(OutputDoc, InheritsBoxesAndResources) {
  auto doc = testing::load(tree_pdf({{"", "BT /F1 10 Tf 10 250 Td (A) Tj ET"},
                                     {"/MediaBox 7 /ArtBox [1 2 3 4 5]", "BT /F1 10 Tf (B) Tj ET"},
                                     {"/MediaBox [0 0 50 60] /ArtBox [1 2]", ""}}));
  testing::RecordingDev dev;
  ASSERT_TRUE(output_doc(doc, dev).has_value());
  // Split by page this reads PLBCEQ, PBCEQ and PQ: the third page's content is empty, so nothing
  // stands between its P and Q.
  EXPECT_EQ(dev.events, "PLBCEQPBCEQPQ");
  EXPECT_EQ(dev.text(), "AB");
  ASSERT_EQ(dev.boxes.size(), 3u);
  EXPECT_EQ(dev.boxes[1].ury, 300);  // not an array: the grandparent's box
  // The page's own box wins over the inherited one, which is 200 wide.
  EXPECT_EQ(dev.boxes[2].urx, 50);
  // Of five numbers the first four count; an ArtBox of two numbers, like a missing one, gives no
  // value.
  EXPECT_EQ(dev.arts[1], (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(dev.arts[2].has_value());
  EXPECT_FALSE(dev.arts[0].has_value());
}

TEST(ExtractText, LaysOutPages) {
  auto text =
      extract_text_from_mem(tree_pdf({{"", "BT /F1 10 Tf 10 250 Td (Hello) Tj ( world) Tj ET"},
                                      {"", "BT /F1 10 Tf 10 250 Td (Next) Tj ET"}}));
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  // Each page opens with two newlines, the first page included, and nothing follows the last. The
  // space in the first line comes from the second string itself, as the two strings adjoin.
  EXPECT_EQ(*text, "\n\nHello world\n\nNext");
}

TEST(ExtractText, ContentStreamsAreSeparated) {
  PdfWriter b;
  // Joined without white space, the streams would meet as ETBT, one unknown operator. On the page,
  // the gap between x = 10 and x = 30 on one baseline is what puts the space in the result.
  int c1 = b.add_stream("", "BT /F1 10 Tf 10 250 Td (a) Tj ET");
  int c2 = b.add_stream("", "BT /F1 10 Tf 30 250 Td (b) Tj ET");
  int pages = b.reserve();
  int page = b.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 300] /Resources " +
                   kHelv + " /Contents [" + ref(c1) + " " + ref(c2) + "] >>");
  b.put(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  auto text =
      extract_text_from_mem(b.build(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>")));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "\n\na b");
}

TEST(ExtractText, EmptyDocumentGivesEmptyText) {
  PdfWriter b;
  int pages = b.add("<< /Type /Pages /Kids [] /Count 0 >>");
  auto text =
      extract_text_from_mem(b.build(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>")));
  ASSERT_TRUE(text.has_value());
  // No pages means no page breaks either: the result is a success holding an empty string, not an
  // error.
  EXPECT_EQ(*text, "");
}

TEST(ExtractText, FailuresArePdfErrors) {
  auto garbage = extract_text_from_mem(std::string_view("not a pdf at all"));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind(), OutputError::Kind::PdfError);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(garbage.error().to_string().rfind("PDF error: ", 0), 0u);

  pdfweave::diagnostics::Diagnostics diagnostics;
  // A refused document reports twice: as the error returned and as a single warning in the
  // diagnostics.
  auto encrypted = extract_text_from_mem(
      tree_pdf({{"", "BT /F1 10 Tf (x) Tj ET"}}, "/Encrypt << /Filter /Standard >>"), diagnostics);
  ASSERT_FALSE(encrypted.has_value());
  EXPECT_EQ(encrypted.error().to_string(), "PDF error: encrypted documents are not supported");
  auto entries = diagnostics.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].severity, pdfweave::diagnostics::Severity::kWarning);
  EXPECT_EQ(entries[0].text.rfind("Encrypted documents are not currently supported", 0), 0u);
}

TEST(ExtractText, ParentLoopEnds) {
  PdfWriter b;
  int pages = b.reserve();
  // Without MediaBox or Resources of its own, the page sends the search for them to its parent,
  // which is itself; the search has to stop.
  int c = b.add_stream("", "BT /F1 10 Tf (x) Tj ET");
  int page = b.reserve();
  // The page names itself as its parent; the page tree still lists it once.
  b.put(page, "<< /Type /Page /Parent " + ref(page) + " /Contents " + ref(c) + " >>");
  b.put(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  auto text =
      extract_text_from_mem(b.build(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>")));
  ASSERT_TRUE(text.has_value());
  // No font resource can be found for F1, and still the text comes out.
  EXPECT_NE(text->find('x'), std::string::npos);
}

// Each factory sets the prefix that to_string puts before its message; the tests above rely on the
// one for PDF errors.
TEST(OutputError, DisplayForms) {
  EXPECT_EQ(OutputError::format_error("bad").to_string(), "Formating error: bad");
  EXPECT_EQ(OutputError::io_error("disk").to_string(), "IO error: disk");
  EXPECT_EQ(OutputError::pdf_error("Invalid file header").to_string(),
            "PDF error: Invalid file header");
}

}  // namespace
}  // namespace pdfglean
