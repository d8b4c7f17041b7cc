/*
 * Builds fonts from hand-written dictionaries and checks the three things text extraction asks of
 * them: splitting bytes into codes, the width of a code, and its Unicode text. A fixture collects
 * PDF objects first and turns them into a loaded document at the first lookup, so a test adds
 * everything it needs before it builds a font. Composite fonts come first, where code, CID and
 * text are separate keys; Type 3 and simple fonts follow, with their fallbacks and refusals.
 */
#include "pdfglean/font.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

using testing::PdfWriter;
using namespace std::string_literals;
using namespace std::string_view_literals;

// A document holding the given objects; font dictionaries are fetched by object number.
class FontTest : public ::testing::Test {
 protected:
  int add(std::string body) { return b_.add(std::move(body)); }
  int add_stream(const std::string& entries, const std::string& data) {
    return b_.add_stream(entries, data);
  }

  // Requires: every object was added before the first call.
  const pdfweave::Dictionary& dict(int n) {
    // The document is written and loaded once, on the first call; an object added later would not
    // be in it.
    if (!loaded_) {
      int catalog = b_.add("<< /Type /Catalog >>");
      doc_ = testing::load(b_.build(catalog));
      loaded_ = true;
    }
    auto d = doc_.get_dictionary({static_cast<uint32_t>(n), 0});
    EXPECT_TRUE(d.has_value());
    // The dictionary belongs to doc_, so the reference stays good after the local result is gone.
    return **d;
  }
  std::unique_ptr<PdfFont> build(int n) {
    auto f = build_font(doc_for(n), dict(n));
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error());
    // A failed build is recorded and gives null, so tests assert the pointer before using it.
    return f ? std::move(*f) : nullptr;
  }
  const pdfweave::Document& doc_for(int n) {
    // Makes sure the document is loaded. A call passing both doc_for(n) and dict(n) works
    // whichever argument is evaluated first.
    dict(n);
    return doc_;
  }

  // Splits the bytes until next_char gives nothing. The cursor is a view into the by-value
  // parameter, which lives until the return.
  static std::vector<std::pair<uint32_t, int>> codes(const PdfFont& font, std::string bytes) {
    std::string_view cursor = bytes;
    std::vector<std::pair<uint32_t, int>> out;
    while (auto c = font.next_char(cursor)) out.emplace_back(c->code, c->length);
    return out;
  }

  PdfWriter b_;
  pdfweave::Document doc_;
  bool loaded_ = false;
};

const char* kToUnicodeAB =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> "
    "<FFFF>"
    " endcodespacerange 2 beginbfchar <0041> <0041> <0102> <0042> endbfchar endcmap end end";

TEST_F(FontTest, IdentityHTakesTwoBytesAndDropsAnOddTail) {
  int tu = add_stream("", kToUnicodeAB);
  int n = add("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode " +
              testing::ref(tu) +
              " /DescendantFonts [<< /Subtype /CIDFontType2 /W [1 [500 600] 10 20 300] >>] >>");
  auto font = build(n);
  ASSERT_TRUE(font);
  // The five bytes split into 00 41 and 01 02; the lone 07 can't form a pair and yields no code.
  EXPECT_EQ(codes(*font, "\x00\x41\x01\x02\x07"s),
            (std::vector<std::pair<uint32_t, int>>{{0x41, 2}, {0x102, 2}}));
  // 0x0009 has no entry in the map and adds nothing to the text.
  EXPECT_EQ(font->decode("\x00\x41\x01\x02\x00\x09"s), "AB");
  // In the list form the widths count up from the first CID: 1 gets 500 and 2 gets 600.
  EXPECT_EQ(font->get_width(1), 500);
  EXPECT_EQ(font->get_width(2), 600);
  EXPECT_EQ(font->get_width(15), 300);  // the range form: CIDs 10 to 20
  // Outside every W entry and without a DW, the default of 1000 applies.
  EXPECT_EQ(font->get_width(21), 1000);
}

TEST_F(FontTest, EmbeddedCMapWithMixedCodeLengths) {
  int cmap =
      add_stream("/Type /CMap",
                 "begincmap 2 begincodespacerange <00> <7F> <8140> <FEFE> endcodespacerange\n"
                 "2 begincidrange <20> <7E> 1 <8140> <817E> 633 endcidrange endcmap");
  int n = add("<< /Subtype /Type0 /BaseFont /X /Encoding " + testing::ref(cmap) +
              " /DescendantFonts [<< /Subtype /CIDFontType0 /DW 0 >>] >>");
  auto font = build(n);
  ASSERT_TRUE(font);
  // One byte, then two pairs: 0x41 gives 1 + (0x41 - 0x20) = 34, 0x8140 gives 633 and 0x8141 gives
  // 634.
  EXPECT_EQ(codes(*font, "\x41\x81\x40\x81\x41"),
            (std::vector<std::pair<uint32_t, int>>{{34, 1}, {633, 2}, {634, 2}}));
  EXPECT_EQ(font->get_width(34), 0);
  EXPECT_EQ(font->decode("\x41"), "");  // no ToUnicode: no text
}

TEST_F(FontTest, UncoveredCodesAreSkippedAndTheRestDecoded) {
  int cmap = add_stream("",
                        "1 begincodespacerange <8140> <FEFE> endcodespacerange 1 begincidrange "
                        "<8140> <8141> 5 endcidrange");
  int n = add("<< /Subtype /Type0 /BaseFont /X /Encoding " + testing::ref(cmap) +
              " /DescendantFonts [<< >>] >>");
  auto font = build(n);
  ASSERT_TRUE(font);
  // 0x20 is outside every code-space range; 0x8150 is a valid code without a CID.
  EXPECT_EQ(codes(*font, "\x20\x81\x40\x81\x50\x81\x41"),
            (std::vector<std::pair<uint32_t, int>>{{5, 2}, {6, 2}}));
}

struct DwCase {
  const char* label;
  std::string dw;
  double width;
};
class CidDefaultWidth : public FontTest, public ::testing::WithParamInterface<DwCase> {};
TEST_P(CidDefaultWidth, ReadsNumbers) {
  int n = add("<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< " +
              GetParam().dw + " >>] >>");
  auto font = build(n);
  ASSERT_TRUE(font);
  // CID 7 has no W entry, so DW decides. A value that isn't a number counts as missing and gives
  // 1000, while 0 is a real width.
  EXPECT_EQ(font->get_width(7), GetParam().width);
}
INSTANTIATE_TEST_SUITE_P(Cases, CidDefaultWidth,
                         ::testing::Values(DwCase{"Zero", "/DW 0", 0},
                                           DwCase{"Real", "/DW 2.5", 2.5},
                                           DwCase{"Name", "/DW /Wide", 1000},
                                           DwCase{"Missing", "", 1000}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(FontTest, Type0WithAPredefinedCMapMapsCodesToItsCids) {
  // The predefined CMap is read from the installed poppler data, so the test depends on the
  // machine.
  if (!std::filesystem::exists("/usr/share/poppler/cMap/Adobe-Japan1/UniJIS-UCS2-H"))
    GTEST_SKIP() << "poppler-data is not installed";
  int tu = add_stream("", kToUnicodeAB);
  int n = add("<< /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UCS2-H /ToUnicode " +
              testing::ref(tu) + " /DescendantFonts [<< /W [34 [700]] >>] >>");
  auto font = make_font(doc_for(n), dict(n));
  // The sv suffix keeps the leading zero byte, at which a plain literal would end, and the view
  // refers to static storage.
  std::string_view code = "\x00\x41"sv;  // U+0041 is CID 34 of Adobe-Japan1
  auto c = font->next_char(code);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->code, 34u);
  EXPECT_EQ(font->get_width(34), 700);
  EXPECT_EQ(font->decode("\x00\x41"s), "A");  // the ToUnicode map is keyed by code
}

TEST_F(FontTest, ToUnicodeIsKeyedByCodeNotCid) {
  int cmap = add_stream("",
                        "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <41> "
                        "<42> 900 endcidrange");
  int tu = add_stream("", "1 beginbfchar <41> <0058> endbfchar");
  int n = add("<< /Subtype /Type0 /BaseFont /X /Encoding " + testing::ref(cmap) + " /ToUnicode " +
              testing::ref(tu) + " /DescendantFonts [<< /W [900 [250]] >>] >>");
  auto font = build(n);
  ASSERT_TRUE(font);
  std::string bytes = "A";
  std::string_view cursor = bytes;
  auto c = font->next_char(cursor);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->code, 900u);
  // One character carries two keys: CID 900 for the width and code 0x41 for the text.
  EXPECT_EQ(c->text_code, 0x41u);
  EXPECT_EQ(font->get_width(c->code), 250);
  // B has CID 901 but no entry in the ToUnicode map, so it gives no text.
  EXPECT_EQ(font->decode("AB"), "X");
}

TEST_F(FontTest, Type3WidthsAndDifferences) {
  int n =
      add("<< /Subtype /Type3 /FirstChar 65 /LastChar 67 /Widths [100 200 300] /Encoding << "
          "/Differences"
          " [65 /notaglyph /B /C] >> >>");
  // Added before the first build, because that call freezes the document for both fonts.
  int bad =
      add("<< /Subtype /Type3 /FirstChar 32 /LastChar 34 /Widths [100 200] /Encoding "
          "/WinAnsiEncoding >>");
  auto font = build(n);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->decode("ABC"), "ABC");  // 65 keeps its PDFDocEncoding value
  // Widths are indexed from FirstChar: 66 - 65 picks the second entry. Code 90 lies past LastChar
  // and gets 0.
  EXPECT_EQ(font->get_width(66), 200);
  EXPECT_EQ(font->get_width(90), 0);
  // Codes 32 to 34 need three widths and the array has two, so the font is refused.
  EXPECT_FALSE(build_font(doc_for(bad), dict(bad)).has_value());
}

// A Type 3 font's codes and first character at the ends of the integers are refused before any
// sum is made of them (the undefined-behaviour sanitizer checks that none overflows).
TEST_F(FontTest, Type3EdgeIntegersAreRefused) {
  // The first name would take the largest 64-bit code, and the second would need that code plus
  // one.
  int differences =
      add("<< /Subtype /Type3 /FirstChar 0 /LastChar 0 /Widths [1] /Encoding << /Differences "
          "[9223372036854775807 /notaglyph /A] >> >>");
  int first =
      add("<< /Subtype /Type3 /FirstChar 9223372036854775807 /LastChar 9223372036854775807 "
          "/Widths [1] /Encoding << /Differences [65 /B] >> >>");
  int below =
      add("<< /Subtype /Type3 /FirstChar -9223372036854775808 /LastChar -9223372036854775808 "
          "/Widths [1] /Encoding << /Differences [65 /B] >> >>");
  for (auto [n, refusal] : {std::pair{differences, "Differences code beyond the table"},
                            std::pair{first, "FirstChar outside 0-255"},
                            std::pair{below, "FirstChar outside 0-255"}}) {
    auto font = build_font(doc_for(n), dict(n));
    ASSERT_FALSE(font.has_value()) << n;
    EXPECT_EQ(font.error(), refusal);
  }
}

TEST_F(FontTest, SimpleFontFallsBackFromItsMapToItsTable) {
  int tu = add_stream("", "1 beginbfchar <42> <0062> endbfchar");
  int n =
      add("<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /FirstChar 32 "
          "/LastChar 32 /Widths [250]"
          " /ToUnicode " +
          testing::ref(tu) + " >>");
  auto font = build(n);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->decode_char(0x41), "A");
  // Asked twice on purpose: the notes checked below must merge into one entry each, seen 2 times.
  EXPECT_EQ(font->decode_char(0x41), "A");
  std::string out = testing::note_lines(doc_);
  // The first 38 characters end just after the b of the map's only entry, so the rest of the
  // printed map is left open.
  EXPECT_EQ(out.substr(0, 38), "missing char 65 in unicode map {66: \"b");
  EXPECT_NE(out.find(" (seen 2 times)\nfalling back to encoding 65 -> \"A\" (seen 2 times)\n"),
            std::string::npos)
      << out;
  // Where the map has an entry it wins over the encoding table, which would give a capital B.
  EXPECT_EQ(font->decode_char(0x42), "b");
  EXPECT_EQ(font->get_width(32), 250);
  // Outside FirstChar to LastChar a simple font's width is 0, unlike the 1000 of the composite
  // fonts above.
  EXPECT_EQ(font->get_width(33), 0);
}

TEST_F(FontTest, MissingSubtypeFallsBackToPlainText) {
  int n = add("<< /Type /Font /BaseFont /X >>");
  EXPECT_FALSE(build_font(doc_for(n), dict(n)).has_value());
  // make_font returns a usable font where build_font refuses. Its plain text follows
  // PDFDocEncoding, in which 0x80 is the bullet U+2022.
  EXPECT_EQ(make_font(doc_, dict(n))->decode("Hi\x80"), "Hi\u2022");
}

}  // namespace
}  // namespace pdfglean
