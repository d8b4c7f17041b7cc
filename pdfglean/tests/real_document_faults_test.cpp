// Small generated files, one for each way real documents lost text: each gives its words.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pdfglean/extract.hpp"
#include "pdfglean/extraction.hpp"
#include "pdfglean/plain_text_output.hpp"
#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

using pdfweave::testing::ascii85;
using pdfweave::testing::deflate;
using testing::PdfWriter;
using testing::ref;

// A whole resource dictionary, not a fragment to splice into another. The font has no Widths and
// no Encoding, so the reader must supply both for Helvetica.
const std::string kHelv =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// Splits on whitespace, so the cases compare words and their order but not line breaks or the
// number of spaces. Empty text gives an empty list.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The page's content as a stream of `b` with `entries` and `data`, the page with `page_extra`.
std::string page_pdf(PdfWriter& b, const std::string& entries, const std::string& data,
                     const std::string& resources, const std::string& page_extra = "") {
  // The writer may already hold objects that the resources refer to, such as fonts and maps, which
  // is why the caller passes it in. The page tree's number is reserved before the page is added
  // because each of the two names the other.
  int contents = b.add_stream(entries, data);
  int pages = b.reserve();
  int page = b.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] " +
                   page_extra + " /Resources " + resources + " /Contents " + ref(contents) + " >>");
  b.put(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  return b.build(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>"));
}

// For cases that need no object besides the page, its tree and one unfiltered content stream.
std::string simple(const std::string& content, const std::string& resources = kHelv,
                   const std::string& page_extra = "") {
  PdfWriter b;
  return page_pdf(b, "", content, resources, page_extra);
}

// A composite font over Identity-H with `descendant` entries and `font` entries.
std::string cid_pdf(const std::string& content, const std::string& descendant,
                    const std::string& font_extra = "") {
  // Writes no ToUnicode of its own, so unless font_extra brings one, the text has to come from
  // what the descendant says about its character collection.
  PdfWriter b;
  int desc = b.add("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X " + descendant + " >>");
  int font = b.add(
      "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
      "/DescendantFonts [" +
      ref(desc) + "] " + font_extra + " >>");
  return page_pdf(b, "", content, "<< /Font << /F1 " + ref(font) + " >> >>");
}

struct FaultCase {
  const char* name;
  std::string file;
  std::vector<std::string> words;
};

class RealDocumentFault : public ::testing::TestWithParam<FaultCase> {};

// The extracted text is printed on a mismatch, since the list of words alone would hide where
// spaces and line breaks fell.
TEST_P(RealDocumentFault, KeepsEveryWord) {
  auto text = extract_text_from_mem(GetParam().file);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(words_of(*text), GetParam().words) << *text;
}

std::string ascii85_content() {
  // ReportLab's filter chain.
  PdfWriter b;
  // A Filter array lists its filters in decoding order, so the data is deflated first and then
  // written as ASCII85.
  return page_pdf(b, "/Filter [/ASCII85Decode /FlateDecode]",
                  ascii85(deflate("BT /F1 12 Tf 72 700 Td (Manual text) Tj ET")), kHelv);
}

std::string space_before_endstream() {
  PdfWriter b;
  std::string content = "BT /F1 12 Tf 72 700 Td (Spaced end) Tj ET";
  std::string file = page_pdf(b, "", content, kHelv);
  // Swaps the newline between the data and endstream for a space. One byte replaces another, so no
  // object moves and the cross-reference table still holds. The search relies on the content being
  // stored unfiltered.
  std::size_t at = file.find(content + "\nendstream");
  file[at + content.size()] = ' ';
  return file;
}

std::string startxref_off() {
  std::string file = simple("BT /F1 12 Tf 72 700 Td (Rebuilt table) Tj ET");
  // The 10 skips the word startxref and its newline. Searching from the end finds the last one in
  // the file.
  std::size_t at = file.rfind("startxref\n") + 10;
  std::size_t end = file.find('\n', at);
  // Names a place 300 bytes before the real table, so the reader has to find the objects some
  // other way. The number stands after the table, so a change in its digits moves nothing the
  // table points to. The true offset must be at least 300, because the subtraction is unsigned and
  // would wrap.
  file.replace(at, end - at, std::to_string(std::stoul(file.substr(at, end - at)) - 300));
  return file;
}

std::string inline_image() {
  std::string pixels = "\x01\x02 EI\x03\x04\xFF\x00\x10\x20\x30\x40\x50\x60";  // holds " EI"
  // Text stands on both sides of the image, so a reader that loses its place in the image data
  // loses or garbles the second sentence.
  return simple(
      "BT /F1 12 Tf 72 700 Td (Before the image) Tj ET\n"
      "q 4 0 0 4 72 600 cm BI /W 4 /H 4 /CS /G /BPC 8 ID " +
      std::string(pixels.data(), 16) + "\nEI Q\nBT /F1 12 Tf 72 500 Td (after the image) Tj ET");
}

std::string tounicode_with_bad_entry() {
  PdfWriter b;
  // Two entries are malformed: code 0002 maps to a single byte, and the range from 0004 maps to
  // three bytes, neither of which is whole UTF-16. The page shows codes 0001 and 0003, one on each
  // side of the bad pair, so "Hi" comes out only if the map survives past it.
  int map = b.add_stream("",
                         "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                         "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                         "3 beginbfchar <0001> <0048> <0002> <00> <0003> <0069>\n"
                         "endbfchar\n1 beginbfrange <0004> <0005> <004100> endbfrange\n"
                         "endcmap end end");
  int desc = b.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X >>");
  int font = b.add(
      "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
      "/DescendantFonts [" +
      ref(desc) + "] /ToUnicode " + ref(map) + " >>");
  return page_pdf(b, "", "BT /F1 12 Tf 72 700 Td <00010003> Tj ET",
                  "<< /Font << /F1 " + ref(font) + " >> >>");
}

std::string cid_width_ranges() {
  // Codes 1-9 with ToUnicode A-I; each glyph 500 wide by a range, far below the default width.
  PdfWriter b;
  // The range counts up from its start, so 0001 reads as 0041, "A", and 0009 as 0049, "I".
  int map = b.add_stream("",
                         "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                         "1 beginbfrange <0001> <0009> <0041> endbfrange endcmap");
  // The W entry gives first code, last code and one width for them all. If DW were used instead,
  // three glyphs would measure 60 at size 10, and the next word, 18 further on, would start inside
  // them.
  int desc = b.add(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /DW 2000 "
      "/W [1 9 500] >>");
  int font = b.add(
      "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
      "/DescendantFonts [" +
      ref(desc) + "] /ToUnicode " + ref(map) + " >>");
  // Words placed 18 apart: 15 wide at 500 each, so a gap of 3 between them.
  return page_pdf(b, "",
                  "BT /F1 10 Tf 72 700 Td <000100020003> Tj 18 0 Td <000400050006> Tj 18 0 Td "
                  "<000700080009> Tj ET",
                  "<< /Font << /F1 " + ref(font) + " >> >>");
}

// Under Identity-H each two-byte code is the CID itself, so 0022 to 0025 are CIDs 34 to 37, which
// the collection reads as "ABCD". The font has no ToUnicode, so the result depends on the
// collection's table being found; the last test in these cases' suite points the reader at a
// directory without it.
std::string adobe_japan1_without_tounicode() {
  // CIDs of Adobe-Japan1: 843 and 844 are the hiragana "a" and "i"... of its table.
  return cid_pdf("BT /F1 12 Tf 72 700 Td <0022002300240025> Tj ET",
                 "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >>");
}

std::string predefined_cmap_without_tounicode() {
  PdfWriter b;
  // The encoding named below takes UCS-2 codes, so the shown 3042 and 3044 are the very characters
  // the case expects. The font itself is not embedded and has no ToUnicode.
  int desc = b.add(
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> >>");
  int font = b.add(
      "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding "
      "/UniJIS-UCS2-H /DescendantFonts [" +
      ref(desc) + "] >>");
  return page_pdf(b, "", "BT /F1 12 Tf 72 700 Td <30423044> Tj ET",
                  "<< /Font << /F1 " + ref(font) + " >> >>");
}

// The doubled backslash leaves an octal escape for the PDF string, which gives code 1. Its glyph
// name f_i joins two component names with an underscore and must read as "fi", making "first".
std::string differences_ligature_name() {
  return simple("BT /F1 12 Tf 72 700 Td (\\001rst) Tj ET",
                "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                "/Encoding << /Differences [1 /f_i] >> >> >> >>");
}

// The size of 16 comes from the matrix, as Tf sets only 1. No space character is shown: the -250
// opens a gap of 0.25 · 16 = 4 along the line and must become the word break, while 80, 20 and 30
// are kerning and must not split a word.
std::string rotated_text_matrix() {
  // Text running up the page, kerned, as on a landscape table.
  return simple(
      "BT /F1 1 Tf 0 16 -16 0 300 100 Tm [(T) 80 (h) 20 (e) -250 (Scheh) 30 (erazade)] "
      "TJ ET");
}

// The cm sends (72, 500) to (112, 72) and turns the text to run up the page, which Rotate 90 then
// shows level. Gaps of 3.6 and 2.4, from -300 and -200 at size 12, are the only signs of the word
// breaks.
std::string rotated_page() {
  return simple(
      "q 0 1 -1 0 612 0 cm BT /F1 12 Tf 72 500 Td [(Rot) 40 (ated) -300 (page) 30 (s) -200 (left)] "
      "TJ ET Q",
      kHelv, "/Rotate 90");
}

// Td counts from the start of the line, so the copies begin at 72, 72.3 and 72.6. They must be
// read as one word, while "face" at 140 on the same line stays a word of its own.
std::string fake_bold() {
  return simple(
      "BT /F1 12 Tf 72 700 Td (Bold) Tj 0.3 0 Td (Bold) Tj 0.3 0 Td (Bold) Tj ET "
      "BT /F1 12 Tf 140 700 Td (face) Tj ET");
}

// The map gives the single characters FB01 and FB00, which must come out as the letters "fi" and
// "ff". It has no entry for the other codes, so those letters still have to be read through the
// font's encoding.
std::string ligature_glyphs() {
  PdfWriter b;
  int map = b.add_stream("",
                         "begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n"
                         "2 beginbfchar <01> <FB01> <02> <FB00> endbfchar endcmap");
  return page_pdf(b, "", "BT /F1 12 Tf 72 700 Td (speci\\001ed e\\002ect) Tj ET",
                  "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                  "/ToUnicode " +
                      ref(map) + " >> >> >>");
}

// At size 12 each glyph is 0.5 · 12 = 6 wide. A starts at 72 and ends where B starts, at 78; the
// next B, at 88, lies 4 past the end of the first. With widths taken in thousandths, the glyphs
// would have almost no width and each letter would stand apart.
std::string type3_font_matrix() {
  // Glyph space of 1 unit to the em: glyphs 0.5 wide, each placed by Td where the last ends.
  std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
      "/CharProcs << >> /Encoding << /Type /Encoding /Differences [65 /A /B] >> "
      "/FirstChar 65 /LastChar 66 /Widths [0.5 0.5] /Resources << >> >>";
  return simple("BT /F3 12 Tf 72 700 Td (A) Tj 6 0 Td (B) Tj 10 0 Td (B) Tj 6 0 Td (A) Tj ET",
                "<< /Font << /F3 " + font + " >> >>");
}

// The font dictionary has no Encoding, so only the clear text of the program, before eexec, tells
// that code 2 is fi and code 3 is quoteright. The letters n, d, i, t and s have no entry in that
// array, yet they must still be read as themselves.
std::string type1_builtin_encoding() {
  PdfWriter b;
  std::string program =
      "%!PS-AdobeFont-1.0: X 001.000\n/FontName /X def\n/Encoding 256 array\n"
      "0 1 255 {1 index exch /.notdef put} for\ndup 2 /fi put\ndup 3 /quoteright put\n"
      "dup 32 /space put\nreadonly def\ncurrentfile eexec\n\x8f\x12\x34";
  int file = b.add_stream("/Length1 200 /Length2 3 /Length3 0", program);
  int descriptor =
      b.add("<< /Type /FontDescriptor /FontName /X /Flags 4 /FontFile " + ref(file) + " >>");
  return page_pdf(b, "", "BT /F1 12 Tf 72 700 Td (\\002nd it\\003s) Tj ET",
                  "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 2 "
                  "/LastChar 3 /Widths [556 222] /FontDescriptor " +
                      ref(descriptor) + " >> >> >>");
}

// A CFF program whose encoding puts the fi ligature at code 1 and quoteright at code 2.
std::string cff_program() {
  // Writes a CFF integer in its five-byte form whatever the value, so the top dictionary has a
  // fixed size and the offsets inside it can be written before the rest is laid out. The two upper
  // bytes are zero, which limits values to 65535.
  auto int32 = [](std::uint32_t v) {
    return std::string{'\x1d', '\0', '\0', static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The offsets of charset, encoding and charstrings, counted from the start of the program. The
  // header takes 4 bytes, the name index 6, the top index 5 + 18 = 23 and the two empty indexes 4,
  // so charstrings start at 37. They take 10 bytes, which puts the charset at 47, and its 5 bytes
  // put the encoding at 52. A change in the size of any part means working these out again.
  std::string top = int32(47) + "\x0f" + int32(52) + "\x10" + int32(37) + "\x11";
  // The lengths are given because the literals hold zero bytes, at which a plain C string would
  // end.
  std::string cff = std::string("\x01\x00\x04\x01", 4);
  // The F is added separately, because written straight after \x02 it would be taken as another
  // digit of that escape.
  cff += std::string("\x00\x01\x01\x01\x02", 5) + "F";                                  // names
  cff += std::string("\x00\x01\x01\x01", 4) + static_cast<char>(1 + top.size()) + top;  // top
  cff += std::string("\x00\x00\x00\x00", 4);  // strings, global subroutines
  // Three glyphs of one endchar byte each: glyph 0, which neither the charset nor the encoding
  // lists, and the two that they name.
  cff += std::string("\x00\x03\x01\x01\x02\x03\x04\x0e\x0e\x0e", 10);  // charstrings
  cff += std::string("\x00\x00\x6d\x00\x08", 5);                       // charset: fi, quoteright
  cff += std::string("\x00\x02\x01\x02", 4);                           // encoding: codes 1 and 2
  return cff;
}

std::string type1c_builtin_encoding() {
  PdfWriter b;
  // The stream is bare CFF, announced by its Subtype and held in FontFile3. As with the Type 1
  // case, nothing in the font dictionary says what codes 1 and 2 are.
  int program = b.add_stream("/Subtype /Type1C", cff_program());
  int descriptor =
      b.add("<< /Type /FontDescriptor /FontName /X /Flags 4 /FontFile3 " + ref(program) + " >>");
  return page_pdf(b, "", "BT /F1 12 Tf 72 700 Td (\\001nd it\\002s) Tj ET",
                  "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 1 "
                  "/LastChar 2 /Widths [556 222] /FontDescriptor " +
                      ref(descriptor) + " >> >> >>");
}

// A font whose glyphs 1 and 2 map to the wrong characters, as shaped scripts' often do; the
// producer says what they read as in ActualText spans (inline, and by name from the
// resources' Properties, and around a form that shows them).
std::string actual_text() {
  PdfWriter b;
  // The form has no Resources, so its F1 has to be found in those of the page that paints it.
  int form = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                          "BT /F1 12 Tf 72 660 Td (\\001\\002) Tj ET");
  // Codes 1 and 2 read as "x" and "y" here, so either letter in the result shows that a span's
  // replacement was missed.
  int cmap = b.add_stream("",
                          "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                          "1 begincodespacerange <00> <FF> endcodespacerange\n"
                          "2 beginbfchar <01> <0078> <02> <0079> endbfchar\n"
                          "endcmap end end");
  // The first span turns two glyphs into "ffi". The second takes "Marked" from P0, once for the
  // whole TJ array, and the "ed" shown after EMC joins it as "Markeded". The third holds no
  // glyphs, so its replacement is not expected in the output. The last covers glyphs that are
  // shown inside the form.
  return page_pdf(
      b, "",
      "BT /F1 12 Tf 72 700 Td (Shaped ) Tj /Span << /ActualText (ffi) >> BDC (\001\002) Tj EMC "
      "( text) Tj ET BT /F1 12 Tf 72 680 Td /Span /P0 BDC [(\001) -20 (\002)] TJ EMC (ed) Tj "
      "/Span << /ActualText <FEFF00D7> >> BDC EMC ET "
      "/Span << /ActualText (Formed) >> BDC /X0 Do EMC",
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " +
          ref(cmap) + " >> >> /Properties << /P0 << /ActualText (Marked) >> >> /XObject << /X0 " +
          ref(form) + " >> >>");
}

// A content stream whose Length no file can hold: its data runs to its endstream.
std::string absurd_content_length() {
  PdfWriter b;
  // The object is written by hand so that Length can be false. Its value is 2 to the power 64, one
  // more than an unsigned 64-bit integer holds.
  int contents = b.add(
      "<< /Length 18446744073709551616 >>\nstream\nBT /F1 12 Tf 72 700 Td (Found anyway) Tj "
      "ET\nendstream");
  int pages = b.reserve();
  int page = b.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] /Resources " +
                   kHelv + " /Contents " + ref(contents) + " >>");
  b.put(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  return b.build(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>"));
}

// A page-tree root that lists itself before and after its two pages.
std::string page_tree_naming_itself() {
  PdfWriter b;
  // Reserved first, as both the pages and the root's own Kids must name it.
  int pages = b.reserve();
  std::string kids;
  for (const char* word : {"First", "Second"}) {
    int contents = b.add_stream("", std::string("BT /F1 12 Tf 72 700 Td (") + word + ") Tj ET");
    kids += ref(b.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] " +
                      "/Resources " + kHelv + " /Contents " + ref(contents) + " >>")) +
            " ";
  }
  // Count gives the two real pages. Each word is expected once and in order, so the reader must
  // pass over the root where it meets it again without giving up the kids that follow.
  b.put(pages, "<< /Type /Pages /Kids [" + ref(pages) + " " + kids + ref(pages) + "] /Count 2 >>");
  return b.build(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>"));
}

// One form painted twice, side by side, each time scaled by two.
std::string forms_side_by_side() {
  PdfWriter b;
  // The form's (36, 350) lands at (72, 700) for the first paint and at (112, 700) for the second.
  // If the painter's transform were ignored, both would fall on one spot and could pass for the
  // overstruck text of the fake bold case.
  int form = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " + kHelv,
                          "BT /F1 5 Tf 36 350 Td (Tile) Tj ET");
  return page_pdf(b, "", "q 2 0 0 2 0 0 cm /X0 Do Q q 2 0 0 2 40 0 cm /X0 Do Q",
                  "<< /XObject << /X0 " + ref(form) + " >> >>");
}

// GoogleTest builds test names from the name field, so names must be unique and free of spaces and
// punctuation. The case that needs no builder of its own gives UserUnit a value too large for 64
// bits and expects the page to be kept.
INSTANTIATE_TEST_SUITE_P(
    Files, RealDocumentFault,
    ::testing::Values(
        FaultCase{"Ascii85FilterChain", ascii85_content(), {"Manual", "text"}},
        FaultCase{"SpaceBeforeEndstream", space_before_endstream(), {"Spaced", "end"}},
        FaultCase{"StartxrefSomeHundredBytesOff", startxref_off(), {"Rebuilt", "table"}},
        FaultCase{"TextAfterAnInlineImage",
                  inline_image(),
                  {"Before", "the", "image", "after", "the", "image"}},
        FaultCase{"ToUnicodeKeepsItsGoodPairs", tounicode_with_bad_entry(), {"Hi"}},
        FaultCase{"CidWidthRangesAndDefault", cid_width_ranges(), {"ABC", "DEF", "GHI"}},
        FaultCase{"AdobeCollectionWithoutToUnicode", adobe_japan1_without_tounicode(), {"ABCD"}},
        FaultCase{"PredefinedCMapWithoutToUnicode",
                  predefined_cmap_without_tounicode(),
                  {"\u3042\u3044"}},
        FaultCase{"LigatureGlyphNameInDifferences", differences_ligature_name(), {"first"}},
        FaultCase{"RotatedTextMatrix", rotated_text_matrix(), {"The", "Scheherazade"}},
        FaultCase{"RotatedPage", rotated_page(), {"Rotated", "pages", "left"}},
        FaultCase{"FakeBoldOverstrike", fake_bold(), {"Bold", "face"}},
        FaultCase{"LatinLigaturesAsLetters", ligature_glyphs(), {"specified", "effect"}},
        FaultCase{"Type3FontMatrix", type3_font_matrix(), {"AB", "BA"}},
        FaultCase{"Type1BuiltInEncoding", type1_builtin_encoding(), {"find", "it\u2019s"}},
        FaultCase{"Type1cBuiltInEncoding", type1c_builtin_encoding(), {"find", "it\u2019s"}},
        FaultCase{"IntegerPast64BitsInThePage",
                  simple("BT /F1 12 Tf 72 700 Td (Kept page) Tj ET", kHelv,
                         "/UserUnit 99999999999999999999"),
                  {"Kept", "page"}},
        FaultCase{"AbsurdContentLength", absurd_content_length(), {"Found", "anyway"}},
        FaultCase{"PageTreeNamingItself", page_tree_naming_itself(), {"First", "Second"}},
        FaultCase{"FormsUnderTheirPaintersTransform", forms_side_by_side(), {"Tile", "Tile"}},
        FaultCase{"ActualTextReplacesItsGlyphs",
                  actual_text(),
                  {"Shaped", "ffi", "text", "Markeded", "Formed"}}),
    [](const auto& info) { return info.param.name; });

// One page per entry: its content stream's dictionary entries and data.
std::string pages_pdf(const std::vector<std::pair<std::string, std::string>>& streams) {
  PdfWriter b;
  // The tree is reserved before any content is added, so the first page's content becomes object
  // 2. The reasons expected further down name "2 0 R" and depend on this order.
  int pages = b.reserve();
  std::string kids;
  for (const auto& [entries, data] : streams) {
    int contents = b.add_stream(entries, data);
    kids += ref(b.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 612 792] " +
                      "/Resources " + kHelv + " /Contents " + ref(contents) + " >>")) +
            " ";
  }
  b.put(pages,
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(streams.size()) + " >>");
  return b.build(b.add("<< /Type /Catalog /Pages " + ref(pages) + " >>"));
}

struct UndecodableCase {
  const char* name;
  std::string file;
  bool fails;
  // Defaults to empty so that failing cases, whose words are not looked at, can leave it out.
  std::vector<std::string> words{};
};

class UndecodableContent : public ::testing::TestWithParam<UndecodableCase> {};

// A document none of whose content decodes has no text: a failure, never an empty success
// (the ingestion queue marks such a file as failed).
TEST_P(UndecodableContent, FailsOnlyWhenNoPageDecodes) {
  auto text = extract_text_from_mem(GetParam().file);
  if (GetParam().fails) {
    ASSERT_FALSE(text.has_value()) << *text;
    // The message is checked too, so that a file refused for some other reason does not pass as
    // undecodable.
    EXPECT_NE(text.error().to_string().find("no page's content could be decoded"),
              std::string::npos)
        << text.error().to_string();
    return;
  }
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(words_of(*text), GetParam().words) << *text;
}

// Must stay above kCut, which copies it: constants like these are initialised in the order they
// are defined.
const std::string kShown = "BT /F1 12 Tf 72 700 Td (Readable page) Tj ET";

// One page that decodes is enough for success. In the ASCII85 case each z stands for four zero
// bytes, so the first filter succeeds and it is the deflate stage that fails. The last case draws
// the line between content that decodes to nothing, which is a success without words, and content
// that does not decode.
INSTANTIATE_TEST_SUITE_P(
    Files, UndecodableContent,
    ::testing::Values(
        UndecodableCase{"UnsupportedFilter", pages_pdf({{"/Filter /FooDecode", kShown}}), true},
        UndecodableCase{"CorruptDeflate",
                        pages_pdf({{"/Filter /FlateDecode", "\x78\x9c not deflate"},
                                   {"/Filter /FlateDecode", "neither"}}),
                        true},
        UndecodableCase{"CorruptAscii85ThenDeflate",
                        pages_pdf({{"/Filter [/ASCII85Decode /FlateDecode]", "zzzz~>"}}), true},
        UndecodableCase{"OnePageOfTwoDecodes",
                        pages_pdf({{"/Filter /FlateDecode", "not deflate"},
                                   {"/Filter /FlateDecode", deflate(kShown)}}),
                        false,
                        {"Readable", "page"}},
        UndecodableCase{"EmptyContentIsNoFailure", pages_pdf({{"", ""}}), false, {}}),
    [](const auto& info) { return info.param.name; });

struct FailedPagesCase {
  const char* name;
  std::string file;
  std::vector<std::string> words;
  // The pages expected to fail, numbered from 1, each with its full reason.
  std::vector<PageFailure> failed;
};

// Keeps GoogleTest from dumping the bytes of the file when it prints a parameter. It has to stand
// in the namespace of the type to be found.
void PrintTo(const FailedPagesCase& c, std::ostream* os) { *os << c.name; }

class FailedPages : public ::testing::TestWithParam<FailedPagesCase> {};

// Pages whose content cannot be read, or is cut at its ceiling, are named with the reason;
// the other pages keep their text, and the document does not fail for them.
TEST_P(FailedPages, AreNamedBesideTheOthersText) {
  // Calls extract_document_text on a loaded document because its result carries the failed pages
  // beside the text.
  auto doc = testing::load(GetParam().file);
  auto text = extract_document_text(doc);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(words_of(text->text), GetParam().words) << text->text;
  // Compares the whole list, so the order, the page numbers and the exact wording of the reasons
  // all count.
  EXPECT_EQ(text->failed_pages, GetParam().failed);
}

// The 9 MiB of spaces run past the ceiling of 8388608 bytes, so "Cut" falls before it and "Lost"
// after it. "Cut" needs no Tf, since the font chosen in the first text object stays set after ET.
const std::string kCut = kShown + " BT (Cut) Tj ET " + std::string(9 << 20, ' ') + "(Lost) Tj";

// A single page with an unknown filter gives a result with no words and one named failure here,
// while the same file makes extract_text_from_mem fail in the cases above. Corrupt data gets a
// general reason, whereas a filter that is not supported is named along with its stream, even when
// it comes second in the chain.
INSTANTIATE_TEST_SUITE_P(
    Files, FailedPages,
    ::testing::Values(
        FailedPagesCase{
            "CryptBesideAReadablePage",
            pages_pdf({{"/Filter /Crypt", kShown}, {"", kShown}}),
            {"Readable", "page"},
            {{1, "content stream 2 0 R cannot be decoded: unsupported filter /Crypt (its data is "
                 "encrypted)"}}},
        FailedPagesCase{"UnknownFilterAlone",
                        pages_pdf({{"/Filter /FooDecode", kShown}}),
                        {},
                        {{1, "content stream 2 0 R cannot be decoded: unsupported filter "
                             "/FooDecode"}}},
        FailedPagesCase{"CorruptDeflate",
                        pages_pdf({{"/Filter /FlateDecode", "not deflate"}, {"", kShown}}),
                        {"Readable", "page"},
                        {{1, "no content stream decodes"}}},
        FailedPagesCase{"ContentCutAtItsCeiling",
                        pages_pdf({{"/Filter /FlateDecode", deflate(kCut)}, {"", kShown}}),
                        {"Readable", "page", "Cut", "Readable", "page"},
                        {{1, "its content is cut at the ceiling of 8388608 bytes"}}},
        FailedPagesCase{"DctImageDataAsContent",
                        pages_pdf({{"/Filter /DCTDecode", kShown}, {"", kShown}}),
                        {"Readable", "page"},
                        {{1, "content stream 2 0 R cannot be decoded: image data (/DCTDecode) is "
                             "not decoded"}}},
        FailedPagesCase{"Jbig2ImageDataAfterAFilter",
                        pages_pdf({{"/Filter [/FlateDecode /JBIG2Decode]", deflate(kShown)}}),
                        {},
                        {{1, "content stream 2 0 R cannot be decoded: image data (/JBIG2Decode) "
                             "is not decoded"}}},
        FailedPagesCase{"JpxImageData", pages_pdf({{"/Filter /JPXDecode", kShown}}), {},
                        {{1, "content stream 2 0 R cannot be decoded: image data (/JPXDecode) is "
                             "not decoded"}}},
        FailedPagesCase{"CcittImageData", pages_pdf({{"/Filter /CCITTFaxDecode", kShown}}), {},
                        {{1, "content stream 2 0 R cannot be decoded: image data "
                             "(/CCITTFaxDecode) is not decoded"}}},
        FailedPagesCase{"EveryPageReadable", pages_pdf({{"", kShown}}), {"Readable", "page"}, {}}),
    [](const auto& info) { return info.param.name; });

// Uses the file that reads as "ABCD" when the collection's table is found. Without the table the
// run still succeeds and gives no words, so the diagnostic is the only sign of what was lost.
TEST(RealDocumentFault, MissingCollectionTablesAreAClearDiagnostic) {
  auto doc = testing::load(adobe_japan1_without_tounicode());
  Extraction x(doc);
  // Set before output_doc so that the run looks for its table in this directory, which is not
  // there.
  x.set_cid_collection_dir("/nonexistent/cidToUnicode");
  std::string text;
  PlainTextOutput device(text);
  ASSERT_TRUE(output_doc(x, device).has_value());
  EXPECT_TRUE(words_of(text).empty());
  bool said = false;
  for (const auto& d : doc.diagnostics.entries()) {
    // One error entry has to hold both the advice on what to install and the collection's name;
    // two entries with one part each would not do.
    said = said || (d.severity == pdfweave::diagnostics::Severity::kError &&
                    d.text.find("install Debian's poppler-data") != std::string::npos &&
                    d.text.find("Adobe-Japan1") != std::string::npos);
  }
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace pdfglean
