// Real files made by ghostscript and qpdf (see data/make_fixtures.sh), and damaged variants of
// them made here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pdfweave/document.hpp"
#include "pdfweave/tests/test_documents.hpp"
#include "platform/testing/assert.hpp"

namespace pdfweave {
namespace {

using platform::log::Level;
using testing::diagnostic_texts;
using testing::LogCapture;
using toc::TocType;

// Opened in binary mode so that no byte is translated, which matters because the PDF offsets count
// raw bytes. A file that can't be opened records a failure with its name, but the function still
// returns, with an empty string, so the calling test goes on and usually fails again further down.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZORV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reports problems as text instead of asserting, so that the caller's EXPECT_EQ shows what was
// found. A page with two fonts gives "fonts: 2", a font without the key gives "none", and the
// normal case gives the name as it prints, slash included, such as "/Helvetica".
std::string base_font(const Document& doc, ObjectId page) {
  FontMap fonts = doc.get_page_fonts(page);
  if (fonts.size() != 1) return "fonts: " + std::to_string(fonts.size());
  const Object* name = fonts.begin()->second->find("BaseFont");
  return name == nullptr ? "none" : name->debug_string();
}

// Collects the page numbers in the order get_pages() yields them, in the form extract_text takes.
std::vector<std::uint32_t> all_pages(const Document& doc) {
  std::vector<std::uint32_t> numbers;
  for (const auto& [number, id] : doc.get_pages()) numbers.push_back(number);
  return numbers;
}

// Nesting level, title and page number of each outline entry. Scope and Method sit at level 2
// under Introduction, while Results and Summary are both on page 4. Every variant of the fixture
// must yield exactly this list, in this order.
const std::vector<TocType> kOutline = {{1, "Introduction", 1},
                                       {2, "Scope", 2},
                                       {2, "Method", 3},
                                       {1, "Results", 4},
                                       {1, "Summary", 4}};

class Fixture : public ::testing::TestWithParam<const char*> {};

// Runs once for each file of the suite below. The files differ in how they are stored, not in what
// they say, so a single set of expectations holds for all of them.
TEST_P(Fixture, LoadsWithItsPagesFontsOutlineAndText) {
  std::string bytes = read_fixture(GetParam());
  ASSERT_OK_AND_ASSIGN(Document doc, Document::load_mem(bytes));
  PageMap pages = doc.get_pages();
  // Fatal on purpose: the lookups of pages 1 to 4 below mean nothing on a document with fewer
  // pages.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(base_font(doc, pages[1]), "/Helvetica");
  EXPECT_EQ(base_font(doc, pages[2]), "/Times-Roman");
  EXPECT_EQ(base_font(doc, pages[3]), "/Times-Roman");
  EXPECT_EQ(base_font(doc, pages[4]), "/Courier");

  ASSERT_OK_AND_ASSIGN(toc::Toc toc, doc.get_toc());
  EXPECT_EQ(toc.entries, kOutline);
  EXPECT_TRUE(toc.errors.empty());

  // The named destination of "Results" lives in the catalog's name tree.
  ASSERT_OK_AND_ASSIGN(const Dictionary* catalog, doc.catalog());
  ASSERT_OK_AND_ASSIGN(const Dictionary* names, doc.get_dict_in_dict(*catalog, "Names"));
  ASSERT_OK_AND_ASSIGN(const Dictionary* tree, doc.get_dict_in_dict(*names, "Dests"));
  destinations::NamedDestinations destinations;
  // Walks the tree and adds what it finds to the map passed in, so the map has to outlive the
  // pointers that find() returns below.
  ASSERT_OK(doc.get_named_destinations(*tree, destinations));
  ASSERT_NE(destinations.find("results"), nullptr);
  // The destination must lead to the object of page 4, the same page the outline gives for
  // "Results".
  EXPECT_EQ(*destinations.find("results")->page()->if_reference(), pages[4]);

  std::vector<std::uint32_t> numbers = all_pages(doc);
  ASSERT_OK_AND_ASSIGN(std::string text, doc.extract_text(numbers));
  // The second line of page 1 is shown with the ' operator, which the simple text leaves out.
  EXPECT_EQ(text.find("The first page"), std::string::npos);
  for (const char* line : {"Introduction to the fixture", "Scope of the work", "Method used here",
                           "Results and more"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  // Relies on the loop above having found both lines. A missing "Results" would give npos, the
  // largest value, and this comparison alone would still pass.
  EXPECT_LT(text.find("Scope"), text.find("Results")) << "pages in order";
}

INSTANTIATE_TEST_SUITE_P(Files, Fixture,
                         ::testing::Values("text.pdf", "text-objstm.pdf", "text-linearized.pdf",
                                           "text-qdf.pdf"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // extension is cut off and other characters are dropped:
                           // "text-objstm.pdf" becomes "textobjstm".
                           std::string name = info.param;
                           std::string out;
                           for (char c : name.substr(0, name.find('.'))) {
                             if (std::isalnum(static_cast<unsigned char>(c))) out += c;
                           }
                           return out;
                         });

TEST(FixtureVariants, ObjectStreamsAreUnpacked) {
  std::string bytes = read_fixture("text-objstm.pdf");
  ASSERT_OK_AND_ASSIGN(Document doc, Document::load_mem(bytes));
  // One compressed entry is enough. It shows that the file really keeps objects inside object
  // streams, without which the test would prove nothing about them.
  bool compressed = false;
  for (const auto& [number, entry] : doc.reference_table.entries) {
    compressed = compressed || std::holds_alternative<xref::Compressed>(entry);
  }
  EXPECT_TRUE(compressed);
  EXPECT_FALSE(doc.trailer.has("W")) << "the trailer is the cross-reference stream's dictionary";
  EXPECT_TRUE(doc.trailer.has("Root"));
}

// Builds an incremental update by hand: the original bytes stay untouched, and a new version of
// page 1, a new content stream, a cross-reference section and a trailer are appended. Each offset
// is the size of the string just before its part is appended, so the order of these statements
// matters.
TEST(FixtureVariants, IncrementalUpdateReplacesAPage) {
  std::string bytes = read_fixture("text-qdf.pdf");
  ASSERT_OK_AND_ASSIGN(Document original, Document::load_mem(bytes));
  ObjectId page = original.get_pages()[1];
  ASSERT_OK_AND_ASSIGN(const Dictionary* dict, original.get_dictionary(page));
  // A copy, because the dictionary belongs to the loaded document and is only readable through
  // this pointer.
  Dictionary changed = *dict;
  changed.set("Contents", Object::reference(900, 0));

  std::string update = bytes;
  std::size_t page_offset = update.size();
  // The debug form can serve as file syntax here because names, numbers, arrays, dictionaries and
  // references print the way PDF writes them. It would not do for a stream, whose data prints as
  // "...".
  update +=
      fmt::format("{} {} obj\n{}\nendobj\n", page.number, page.generation, changed.debug_string());
  std::size_t content_offset = update.size();
  std::string content = "BT /F1 12 Tf (Updated page) Tj ET";
  update += fmt::format("900 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                        content.size(), content);
  std::size_t xref = update.size();
  // Two subsections of one entry each, for the page and for object 900. An entry has a fixed width
  // of 20 bytes, line end included: offset 1234 in generation 0 becomes "0000001234 00000 n " and
  // a newline.
  update += fmt::format("xref\n{} 1\n{:010} {:05} n \n900 1\n{:010} 00000 n \n", page.number,
                        page_offset, page.generation, content_offset);
  // Size is one more than the highest object number, 900. Prev leads back to the original table,
  // through which all objects that were not replaced are still found.
  update += fmt::format("trailer\n<< /Size 901 /Root {} /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                        original.trailer.find("Root")->debug_string(), original.xref_start, xref);

  ASSERT_OK_AND_ASSIGN(Document doc, Document::load_mem(update));
  EXPECT_EQ(doc.get_pages().size(), 4u);
  std::vector<std::uint32_t> first{1, 2};
  ASSERT_OK_AND_ASSIGN(std::string text, doc.extract_text(first));
  // Page 1 must show only the new stream, while page 2 still comes from the original section.
  EXPECT_EQ(text.find("Introduction"), std::string::npos);
  EXPECT_NE(text.find("Updated page"), std::string::npos);
  EXPECT_NE(text.find("Scope of the work"), std::string::npos);
  EXPECT_FALSE(doc.trailer.has("Prev"));
  ASSERT_OK_AND_ASSIGN(toc::Toc toc, doc.get_toc());
  // The outline survives because the page was replaced under its own object number, so references
  // to it still hold.
  EXPECT_EQ(toc.entries, kOutline);
}

TEST(FixtureVariants, DamagedTableIsRepairedByScanning) {
  std::string bytes = read_fixture("text-qdf.pdf");
  ASSERT_OK_AND_ASSIGN(Document original, Document::load_mem(bytes));
  std::vector<ObjectId> contents = original.get_page_contents(original.get_pages()[2]);
  ASSERT_EQ(contents.size(), 1u);
  // Point the table entry of page 2's content stream at a wrong offset.
  std::string entry =
      fmt::format("{:010} 00000 n",
                  std::get<xref::Normal>(*original.reference_table.get(contents[0].number)).offset);
  // The search starts at the last table, so equal digits earlier in the file can't match. The
  // leading newline in the pattern keeps "startxref" from being taken for the table.
  std::size_t at = bytes.find(entry, bytes.rfind("\nxref\n"));
  ASSERT_NE(at, std::string::npos);
  // Ten digits replace ten digits, so nothing after them moves and only this one entry is wrong.
  bytes.replace(at, 10, "0000000100");

  ASSERT_OK_AND_ASSIGN(Document doc, Document::load_mem(bytes));
  // The repair has to be reported, but as exactly one warning and not as an error.
  EXPECT_TRUE(diagnostic_texts(doc, "pdfweave::reader", diagnostics::Severity::kError).empty());
  EXPECT_EQ(diagnostic_texts(doc, "pdfweave::reader", diagnostics::Severity::kWarning).size(), 1u);
  std::vector<std::uint32_t> numbers{1, 2, 3, 4};
  ASSERT_OK_AND_ASSIGN(std::string text, doc.extract_text(numbers));
  EXPECT_NE(text.find("Scope of the work"), std::string::npos);
  EXPECT_NE(text.find("Method used here"), std::string::npos);
}

TEST(FixtureVariants, TruncatedFilesFailCleanlyOrKeepWhatTheyHold) {
  std::string bytes = read_fixture("text.pdf");
  // Nothing at all, and no more than the length of a "%PDF-1.x" header: neither holds an object to
  // recover.
  for (std::size_t keep : {std::size_t{0}, std::size_t{8}}) {
    EXPECT_FALSE(Document::load_mem(BytesView(bytes).substr(0, keep))) << keep;
  }
  // Without their end the objects before it are found by scanning.
  for (std::size_t keep : {bytes.size() / 2, bytes.size() - 7}) {
    auto doc = Document::load_mem(BytesView(bytes).substr(0, keep));
    ASSERT_TRUE(doc) << keep;
    EXPECT_FALSE(doc->objects.empty()) << keep;
    // Only has to return. Half a file may have lost its page tree, so no page count is expected.
    static_cast<void>(doc->get_pages());
  }
}

TEST(FixtureVariants, ByteFlipsNeverBreakLoadingOrQueries) {
  LogCapture::instance().take();
  for (const char* name : {"text.pdf", "text-objstm.pdf", "text-qdf.pdf"}) {
    std::string original = read_fixture(name);
    // Steps of 7 with the bit chosen by pos % 8 go through all eight bits in turn: position 0
    // flips bit 0, position 7 bit 7, position 14 bit 6.
    for (std::size_t pos = 0; pos < original.size(); pos += 7) {
      // A fresh copy each time, so that every input differs from the original in a single bit.
      std::string bytes = original;
      bytes[pos] = static_cast<char>(bytes[pos] ^ (1 << (pos % 8)));
      auto doc = Document::load_mem(bytes);
      // Refusing a damaged file is a valid outcome. Only documents that load are queried, and
      // their answers are ignored.
      if (!doc) continue;
      std::vector<std::uint32_t> numbers = all_pages(*doc);
      static_cast<void>(doc->extract_text(numbers));
      static_cast<void>(doc->get_toc());
    }
    LogCapture::instance().take();
  }
}

TEST(FixtureVariants, LzwDataMadeByAnotherEncoder) {
  std::string plain = read_fixture("lzw-plain.txt");
  // The same text encoded both ways. EarlyChange decides whether codes grow longer one code early
  // (1) or not (0), so each file decodes correctly only with its own value.
  for (auto [file, early] : {std::pair{"lzw-early1.bin", 1}, std::pair{"lzw-early0.bin", 0}}) {
    Stream s;
    s.dict.set("Filter", Object::name("LZWDecode"));
    Dictionary params;
    params.set("EarlyChange", Object::integer(early));
    s.dict.set("DecodeParms", Object(params));
    s.content = read_fixture(file);
    ASSERT_OK_AND_ASSIGN(Bytes decoded, s.decompressed_content());
    // Compared inside EXPECT_TRUE, so a mismatch prints the file name and not the whole data.
    EXPECT_TRUE(decoded == plain) << file;
  }
}

}  // namespace
}  // namespace pdfweave
