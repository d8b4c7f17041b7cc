/*
 * Checks how simple (Type1 and TrueType) font dictionaries turn character codes into text and
 * widths, and which dictionaries the strict constructor refuses. A test hands the dictionary as
 * text to build, which writes a small document around it, loads it, constructs the font and
 * collects the notes. Tables of cases drive the parameterised tests: an accepted font is asked for
 * the text and width of one code, while for a refused one make_font builds a replacement from the
 * same document and the test checks what that still decodes. The remaining tests look at the notes
 * and at the missing width.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdfglean/font.hpp"
#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

using testing::PdfWriter;

// widths(3, 600) gives "[600 600 600 ]"; the space before the bracket is plain white space in PDF
// syntax.
std::string widths(int n, int w) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += std::to_string(w) + " ";
  return out + "]";
}

// Builds the font described by `body`; "@TU" in the body is replaced by a ToUnicode stream
// holding `cmap`, "@FF" by a Type 1 font program holding `program`.
struct Built {
  pdfweave::Document doc;
  // Starts as an error, so has_value() is false until build assigns the real result.
  Lookup<std::unique_ptr<PdfSimpleFont>> font = std::unexpected(std::string("not built"));
  std::string out;  // the notes recorded while building
};

// The body is taken by value because the placeholders are replaced inside it. The font is added
// after the streams it refers to, so it is object 1 only when both `cmap` and `program` are empty;
// the tests that fetch {1, 0} rely on that.
std::unique_ptr<Built> build(std::string body, const std::string& cmap = "",
                             const std::string& program = "") {
  PdfWriter b;
  auto replace = [&](const std::string& key, int n) {
    // Only the first occurrence is replaced, and a body without the key stays as it is, although
    // the stream has already been added to the document by then.
    if (auto p = body.find(key); p != std::string::npos)
      body.replace(p, key.size(), testing::ref(n));
  };
  if (!cmap.empty()) replace("@TU", b.add_stream("", cmap));
  if (!program.empty())
    replace("@FF", b.add_stream("/Length1 " + std::to_string(program.size()), program));
  int font = b.add(body);
  int catalog = b.add("<< /Type /Catalog >>");
  // The document gets its final place on the heap before the font is built from it, so returning
  // the pointer does not move it.
  auto built = std::make_unique<Built>();
  built->doc = testing::load(b.build(catalog));
  auto dict = built->doc.get_dictionary({static_cast<uint32_t>(font), 0});
  EXPECT_TRUE(dict.has_value());
  built->font = build_simple_font(built->doc, **dict);
  // Read after the font is built, because the notes gather in the document. A note made while
  // loading would show up here too.
  built->out = testing::note_lines(built->doc);
  return built;
}

struct CodeCase {
  // Becomes the test's name, so it must be unique within its suite and keep to characters that
  // gtest accepts in names.
  const char* label;
  std::string body;
  int code;
  std::string text;
  // In these cases a width of 0 belongs to a code that no width covers: with /FirstChar 0
  // /LastChar 0 /Widths [1], code 129 is out of range and there is no MissingWidth.
  double width;
  std::string cmap = "";
  std::string program = "";
};

class SimpleFontCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SimpleFontCode, DecodesAndMeasures) {
  const CodeCase& c = GetParam();
  auto b = build(c.body, c.cmap, c.program);
  // Stops here on a refused font, printing the reason, since the lines below dereference the
  // result.
  ASSERT_TRUE(b->font.has_value()) << b->font.error();
  EXPECT_EQ((*b->font)->decode_char(static_cast<uint32_t>(c.code)), c.text);
  EXPECT_EQ((*b->font)->get_width(static_cast<uint32_t>(c.code)), c.width);
}

// Codes 32 to 126 need 126 - 32 + 1 = 95 widths. 'A' (65) falls among them and measures 600; 0x80
// lies outside and takes the descriptor's 500. This string and kProgram must stay above
// kCodeCases, which copies them during static initialisation, and that runs in order of
// definition.
const std::string kWin =
    "<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 "
    "/Widths " +
    widths(95, 600) + " /FontDescriptor << /MissingWidth 500 >> >>";
// The encoding sets all 256 codes to .notdef and then gives 97 the glyph A. The cases expect 97 to
// decode as "A", while 98, left at .notdef, still decodes as "b".
const std::string kProgram =
    "%!PS-AdobeFont-1.0: Test\n/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 97 "
    "/A put readonly def\n"
    "currentfile eexec\n";

// The cases differ in which source decides a code. Differences number their names upwards, so [128
// /Euro /bullet] puts the bullet at 129. Code 39 in Helvetica is a right quote of width 222 by the
// font's own encoding, a straight quote of width 191 under WinAnsiEncoding, and a straight quote
// of width 5 once the dictionary brings its own Widths. A ToUnicode entry wins over the encoding,
// and Differences fill in codes that the map lacks.
const CodeCase kCodeCases[] = {
    CodeCase{"WinAnsiWidth", kWin, 'A', "A", 600},
    CodeCase{"WinAnsiMissingWidth", kWin, 0x80, "\u20AC", 500},
    CodeCase{"DifferencesOnPdfDocBase",
             "<< /Subtype /Type1 /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] /Encoding << "
             "/Differences [128 /Euro /bullet] >> >>",
             129, "\u2022", 0},
    CodeCase{"DifferencesKeepOtherPdfDocCodes",
             "<< /Subtype /Type1 /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] /Encoding << "
             "/Differences [128 /Euro] >> >>",
             0xA0, "\u20AC", 0},
    CodeCase{"DifferencesOnStandardFontKeepItsEncoding",
             "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [0 /ffi] >> >>",
             0xAE, "\uFB01", 556},
    CodeCase{"DifferencesOnEmbeddedProgramKeepItsEncoding",
             "<< /Subtype /Type1 /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] /Encoding << "
             "/Differences [0 /ffi] >>"
             " /FontDescriptor << /FontFile @FF >> >>",
             97, "A", 0, "", kProgram},
    CodeCase{"BuiltInEncodingOfEmbeddedProgram",
             "<< /Subtype /Type1 /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] /FontDescriptor "
             "<< /FontFile @FF >> >>",
             97, "A", 0, "", kProgram},
    CodeCase{"BuiltInEncodingLeavesOtherCodes",
             "<< /Subtype /Type1 /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] /FontDescriptor "
             "<< /FontFile @FF >> >>",
             98, "b", 0, "", kProgram},
    CodeCase{"TrueTypeWithoutEncodingIsWinAnsi",
             "<< /Subtype /TrueType /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] >>", 0x80,
             "\u20AC", 0},
    CodeCase{"TrueTypeWithoutEncoding7F",
             "<< /Subtype /TrueType /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] >>", 0x7F,
             "\u2022", 0},
    CodeCase{"HelveticaBuiltIn", "<< /Subtype /Type1 /BaseFont /Helvetica >>", 39, "\u2019", 222},
    CodeCase{"HelveticaBuiltInA", "<< /Subtype /Type1 /BaseFont /Helvetica >>", 65, "A", 667},
    CodeCase{"HelveticaUnplacedCode", "<< /Subtype /Type1 /BaseFont /Helvetica >>", 1, "", 0},
    CodeCase{"HelveticaWinAnsiQuotesingle",
             "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 39, "'", 191},
    CodeCase{"HelveticaWinAnsiQuoteright",
             "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 0x92,
             "\u2019", 222},
    CodeCase{"HelveticaWinAnsiUnencodedGlyph",
             "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 0xCF,
             "\u00CF", 278},
    CodeCase{"HelveticaWithWidthsHasNoTable",
             "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 39 /LastChar 39 /Widths [5] >>",
             39, "'", 5},
    CodeCase{"ZapfDingbats", "<< /Subtype /Type1 /BaseFont /ZapfDingbats >>", 33, "\u2701", 974},
    CodeCase{"ToUnicodeWins",
             "<< /Subtype /TrueType /BaseFont /Arial /ToUnicode @TU /Encoding /WinAnsiEncoding "
             "/FirstChar 65 /LastChar 65 /Widths [600] >>",
             'A', "Z", 600, "1 beginbfchar <41> <005A> endbfchar"},
    CodeCase{"DifferencesCompleteTheMap",
             "<< /Subtype /Type1 /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] /ToUnicode @TU "
             "/Encoding << /Differences [40 /A] >> >>",
             40, "A", 0, "1 beginbfchar <41> <0041> endbfchar"},
    CodeCase{"FontAwesomeUnknownGlyphIsEmpty",
             "<< /Subtype /Type1 /BaseFont /ABCDEF+FontAwesome /FirstChar 0 /LastChar 0 /Widths "
             "[1] /ToUnicode @TU /Encoding << /Differences [65 /uniF000] >> >>",
             65, "", 0, "1 beginbfchar <42> <0042> endbfchar"}};

INSTANTIATE_TEST_SUITE_P(Cases, SimpleFontCode, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SimpleFont, DiagnosticLines) {
  auto unknown = build(
      "<< /Subtype /Type1 /BaseFont /Foo /FirstChar 0 /LastChar 0 /Widths [1] /Encoding << "
      "/Differences [200 /unknownglyph 201 /A] >> >>");
  ASSERT_TRUE(unknown->font.has_value());
  EXPECT_EQ(unknown->out, "unknown glyph name 'unknownglyph' for font Foo\n");
  // The unknown name still uses up code 200, which keeps its earlier text, so the next name lands
  // on 201.
  EXPECT_EQ((*unknown->font)->decode_char(200), "\u00C8");
  EXPECT_EQ((*unknown->font)->decode_char(201), "A");

  // The map gives code 31 the two letters "fi", while the glyph name stands for the single
  // ligature U+FB01 (64257). The disagreement is noted and the map's text is kept.
  auto mismatch = build(
      "<< /Subtype /Type1 /BaseFont /Foo /FirstChar 0 /LastChar 0 /Widths [1] /ToUnicode @TU "
      "/Encoding << /Differences [31 /fi] >> >>",
      "1 beginbfchar <1F> <00660069> endbfchar");
  ASSERT_TRUE(mismatch->font.has_value());
  EXPECT_EQ(mismatch->out, "Unicode mismatch true fi \"fi\" Ok(\"\uFB01\") [64257]\n");
  EXPECT_EQ((*mismatch->font)->decode_char(31), "fi");

  // An unknown glyph name in FontAwesome leaves no note, unlike the one in Foo above.
  auto awesome = build(
      "<< /Subtype /Type1 /BaseFont /FontAwesome /FirstChar 0 /LastChar 0 /Widths [1] /ToUnicode "
      "@TU /Encoding << /Differences [65 /uniF000] >> >>",
      "1 beginbfchar <42> <0042> endbfchar");
  EXPECT_EQ(awesome->out, "");
}

struct RefusedCase {
  const char* label;
  std::string body;
};
class SimpleFontRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SimpleFontRefused, IsRefusedButStillBuildsAFallback) {
  auto b = build(GetParam().body);
  EXPECT_FALSE(b->font.has_value());
  // The body went in without streams, so the font is object 1.
  auto dict = b->doc.get_dictionary({1, 0});
  ASSERT_TRUE(dict.has_value());
  auto font = make_font(b->doc, **dict);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->decode("Ab"), "Ab");
}

// Standard font names are matched with their case, so "helvetica" without widths is refused. In
// WidthsDisagree, codes 32 to 40 call for nine widths and the array holds two.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleFontRefused,
    ::testing::Values(
        RefusedCase{"NonStandardWithoutWidths", "<< /Subtype /TrueType /BaseFont /Arial >>"},
        RefusedCase{"LowerCaseHelvetica", "<< /Subtype /Type1 /BaseFont /helvetica >>"},
        RefusedCase{"WidthsDisagree",
                    "<< /Subtype /Type1 /BaseFont /X /FirstChar 32 /LastChar 40 /Widths [1 2] >>"},
        RefusedCase{"UnknownEncodingName",
                    "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /StandardEncoding >>"},
        RefusedCase{"EncodingOfWrongKind",
                    "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding 5 >>"},
        RefusedCase{"MissingBaseFont",
                    "<< /Subtype /Type1 /FirstChar 0 /LastChar 0 /Widths [1] >>"}),
    [](const auto& info) { return std::string(info.param.label); });

struct EdgeCase {
  const char* label;
  std::string body;
  std::string refusal;  // of the strict construction
  // For [9223372036854775807 /B /C /D 66 /Z] this is "AZC": the first three names change nothing
  // in the table, then 66 restarts the count and B becomes Z.
  std::string shown;    // "ABC" through the font that is made instead
  double width_of_a;    // in that font
};
class SimpleFontEdgeIntegers : public ::testing::TestWithParam<EdgeCase> {};

// Codes and first characters at the ends of the integers are refused before any sum is made of
// them (the undefined-behaviour sanitizer checks that none overflows); the font made instead
// keeps the table as it stands.
TEST_P(SimpleFontEdgeIntegers, AreRefusedWithoutOverflow) {
  auto b = build(GetParam().body);
  ASSERT_FALSE(b->font.has_value());
  // The exact message shows that the range check refused the font, and not some other rule.
  EXPECT_EQ(b->font.error(), GetParam().refusal);
  auto dict = b->doc.get_dictionary({1, 0});
  ASSERT_TRUE(dict.has_value());
  auto font = make_font(b->doc, **dict);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->decode("ABC"), GetParam().shown);
  // 667 is Helvetica's own width for A; the 5 given in the FirstChar cases must not reach it.
  EXPECT_EQ(font->get_width('A'), GetParam().width_of_a);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleFontEdgeIntegers,
    ::testing::Values(
        // The names after the largest code do not wrap round into the table; a code given
        // after them does take its name.
        EdgeCase{"DifferencesFromTheLargestCode",
                 "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences "
                 "[9223372036854775807 /B /C /D 66 /Z] >> >>",
                 "Differences code beyond the table", "AZC", 667},
        EdgeCase{"DifferencesFromTheSmallestCode",
                 "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences "
                 "[-9223372036854775808 /B /C] >> >>",
                 "Differences code beyond the table", "ABC", 667},
        // Without widths of its own the standard font's are taken.
        EdgeCase{"FirstCharAtTheLargestCode",
                 "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 9223372036854775807 "
                 "/LastChar 9223372036854775807 /Widths [5] >>",
                 "FirstChar outside 0-255", "ABC", 667},
        EdgeCase{"FirstCharBelowTheTable",
                 "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar -9223372036854775808 "
                 "/LastChar -9223372036854775808 /Widths [5] >>",
                 "FirstChar outside 0-255", "ABC", 667}),
    [](const auto& info) { return std::string(info.param.label); });

// Here the key sits in the font dictionary itself, where it is ignored, so the missing width stays
// 0 instead of 300.
TEST(SimpleFont, MissingWidthComesFromTheDescriptorOnly) {
  auto b = build(
      "<< /Subtype /Type1 /BaseFont /X /FirstChar 0 /LastChar 0 /Widths [1] /MissingWidth 300 >>");
  ASSERT_TRUE(b->font.has_value());
  EXPECT_EQ((*b->font)->missing_width, 0.0);
}

}  // namespace
}  // namespace pdfglean
