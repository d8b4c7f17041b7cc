/*
 * Feeds short content streams to the page interpreter and checks the calls that reach a recording
 * device. Each test passes its operators to run, which wraps them in a one-page document with the
 * two shared fonts and interprets that page into the test's RecordingDev. The test then reads back
 * glyph matrices, spacing, event letters, path sizes or colours. An ASSERT that fails inside run
 * ends run alone, so tests check sizes before they index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pdfglean/extract.hpp"
#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

using testing::PdfWriter;
using testing::RecordingDev;

// Gives 95 entries, one for each code from 32 to 126, to match FirstChar and LastChar in kFonts.
std::string widths_500() {
  std::string w = "[";
  for (int i = 32; i <= 126; ++i) w += "500 ";
  return w + "]";
}

// F1: one-byte codes, all 500 wide. F2: Identity-H composite font, every CID 1000 wide.
const std::string kFonts =
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Test /FirstChar 32 /LastChar 126 "
    "/Widths " +
    widths_500() +
    " /Encoding /WinAnsiEncoding >> /F2 << /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding "
    "/Identity-H"
    " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /DW 1000 >>] >> >>";

struct Run {
  RecordingDev dev;
  std::string out;
};

// Interprets `content` as the one page of a document with `extra` resource entries; `notes`
// receives the diagnostic lines.
void run(RecordingDev& dev, const std::string& content, const std::string& extra = "",
         PdfWriter b = PdfWriter(), std::string* notes = nullptr) {
  auto doc = testing::load(testing::one_page_pdf(b, content, "<< " + kFonts + " " + extra + " >>"));
  ASSERT_TRUE(output_doc(doc, dev).has_value());
  if (notes != nullptr) *notes = testing::note_lines(doc);
}

TEST(Processor, TJNumbersMoveTheTextMatrix) {
  RecordingDev dev;
  run(dev, "BT /F1 10 Tf [(Hel) -20 (lo)] TJ ET");
  ASSERT_EQ(dev.chars.size(), 5u);
  // Three glyphs of 0.5 · 10, then 10 · 20/1000 = 0.2.
  EXPECT_DOUBLE_EQ(dev.chars[3].trm.e, 15.2);
  // Each string of the array gets its own B and E pair, so the number between them splits the show
  // in two.
  EXPECT_EQ(dev.events, "PBCCCEBCCEQ");  // BT and ET make no device call
  EXPECT_EQ(dev.text(), "Hello");
}

TEST(Processor, WordSpacingOnlyForOneByteSpace) {
  RecordingDev dev;
  // Word spacing goes by the one-byte code 32. The space in (a b) gets 1 + 3 = 4, while the
  // two-byte code 0020 of F2 gets the character spacing of 1 alone.
  run(dev, "BT /F1 10 Tf 3 Tw 1 Tc (a b) Tj /F2 10 Tf <00200020> Tj ET");
  ASSERT_EQ(dev.chars.size(), 5u);
  EXPECT_DOUBLE_EQ(dev.chars[0].spacing, 1);
  EXPECT_DOUBLE_EQ(dev.chars[1].spacing, 4);
  EXPECT_DOUBLE_EQ(dev.chars[2].trm.e, 5 + 1 + 5 + 4);
  EXPECT_DOUBLE_EQ(dev.chars[3].spacing, 1);
}

TEST(Processor, HorizontalScalingHalvesAdvancesAndScale) {
  RecordingDev dev;
  run(dev, "BT /F1 10 Tf 50 Tz (ab) Tj ET");
  ASSERT_EQ(dev.chars.size(), 2u);
  // The glyph matrix leaves out the font size, so 50 percent scaling gives 0.5 and not 5. The
  // advance does include it: 0.5 · 10 · 0.5 = 2.5.
  EXPECT_DOUBLE_EQ(dev.chars[0].trm.a, 0.5);
  EXPECT_DOUBLE_EQ(dev.chars[1].trm.e, 2.5);
}

TEST(Processor, TDSetsLeadingForTStar) {
  RecordingDev dev;
  run(dev, "BT /F1 10 Tf 100 700 Td 0 -14 TD (a) Tj T* (b) Tj ET");
  ASSERT_EQ(dev.chars.size(), 2u);
  // TD moves down 14 and also sets the leading to 14, so T* goes from 686 to 672 and back to the
  // line's start at x 100.
  EXPECT_DOUBLE_EQ(dev.chars[0].trm.f, 686);
  EXPECT_DOUBLE_EQ(dev.chars[1].trm.f, 672);
  EXPECT_DOUBLE_EQ(dev.chars[1].trm.e, 100);
}

TEST(Processor, QuoteOperatorsShowTheirText) {
  RecordingDev dev;
  run(dev, "BT /F1 10 Tf 12 TL 100 700 Td (a) Tj (b) ' 2 1 (c) \" ET");
  ASSERT_EQ(dev.text(), "abc");
  // Both quote operators move down by the leading of 12 before they show their string. The double
  // quote also takes word spacing 2 and character spacing 1 from its operands.
  EXPECT_DOUBLE_EQ(dev.chars[1].trm.f, 688);
  EXPECT_DOUBLE_EQ(dev.chars[2].trm.f, 676);
  EXPECT_DOUBLE_EQ(dev.chars[2].spacing, 1);
}

TEST(Processor, SaveRestoreBringsBackFontAndTextMatrix) {
  RecordingDev dev;
  run(dev, "BT /F1 10 Tf 100 700 Td q /F2 20 Tf <0078> Tj Q (a) Tj ET");
  ASSERT_EQ(dev.chars.size(), 2u);
  EXPECT_DOUBLE_EQ(dev.chars[1].size, 10);
  EXPECT_DOUBLE_EQ(dev.chars[1].trm.e, 100);  // tm was saved before the composite string moved it
  EXPECT_EQ(dev.chars[1].text, "a");
}

TEST(Processor, RestoreWithoutSaveIsReportedOncePerExtraQ) {
  RecordingDev dev;
  std::string notes;
  // The first Q matches the q, and the two left over share one counted line.
  run(dev, "q Q Q Q", "", PdfWriter(), &notes);
  EXPECT_EQ(notes, "No state to pop (seen 2 times)\n");
}

TEST(Processor, OtherPaintingOperatorsKeepThePath) {
  RecordingDev dev;
  // Neither f* nor B reaches the device or clears the path, so S strokes four elements: m, l, re
  // and l. The n drops its path unpainted, which leaves m and h for f.
  run(dev, "0 0 m 10 10 l f* 5 5 10 10 re B 20 20 l S 1 1 m n 0 0 m h f");
  EXPECT_EQ(dev.events, "PSFQ");
  EXPECT_EQ(dev.path_sizes, (std::vector<std::size_t>{4, 2}));
}

TEST(Processor, ColourOperandsFollowTheColourSpace) {
  RecordingDev dev;
  run(dev, "1 0 0 RG 0 0 m S /Pattern cs /P1 scn 0 0 m f /DeviceRGB CS 0.5 0.25 1 SC 0 0 m S");
  ASSERT_EQ(dev.colours.size(), 3u);
  EXPECT_TRUE(dev.colours[0].empty());
  EXPECT_TRUE(dev.colours[1].empty());
  EXPECT_TRUE(is_pattern(dev.spaces[1]));
  EXPECT_EQ(dev.colours[2], (std::vector<double>{0.5, 0.25, 1}));
  EXPECT_TRUE(std::holds_alternative<DeviceRGB>(dev.spaces[2]));
}

TEST(Processor, UnknownColourSpaceFallsBackToDeviceGray) {
  RecordingDev dev;
  run(dev, "/DeviceRGB cs /Missing cs 0.5 sc 0 0 m f",
      "/ColorSpace << /Idx [/Indexed /DeviceRGB 1 <000000ffffff>] >>");
  ASSERT_EQ(dev.spaces.size(), 1u);
  // The unknown name replaces the DeviceRGB set before it instead of leaving that in force.
  EXPECT_TRUE(std::holds_alternative<DeviceGray>(dev.spaces[0]));
}

TEST(Processor, TextWithoutAUsableFontStillShows) {
  RecordingDev dev;
  // One string comes before any Tf, the other after a Tf whose font is not in the resources.
  run(dev, "BT (before) Tj /Nope 10 Tf (after) Tj ET");
  EXPECT_EQ(dev.text(), "beforeafter");
}

TEST(Processor, FormsRunUnderTheirMatrixAndThePaintersTransformAndImagesAreSkipped) {
  PdfWriter b;
  const std::string form_entries =
      "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << " + kFonts + " >>";
  int plain = b.add_stream(form_entries, "BT /F1 10 Tf 7 9 Td (in) Tj ET");
  int moved =
      b.add_stream(form_entries + " /Matrix [0.5 0 0 0.5 10 20]", "BT /F1 10 Tf 7 9 Td (in) Tj ET");
  // The image's data is valid text content, so running it by mistake would put "img" into the
  // result.
  int image = b.add_stream(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
      "/DeviceGray",
      "BT /F1 10 Tf (img) Tj ET");
  RecordingDev dev;
  run(dev, "2 0 0 2 0 0 cm /Fm1 Do /Im1 Do /Fm2 Do BT /F1 10 Tf 1 1 Td (p) Tj ET",
      "/XObject << /Fm1 " + testing::ref(plain) + " /Fm2 " + testing::ref(moved) + " /Im1 " +
          testing::ref(image) + " >>",
      b);
  // Characters 0 and 1 come from the first form, 2 and 3 from the second, and 4 from the page.
  ASSERT_EQ(dev.text(), "ininp");
  // Under the page's 2x transformation.
  EXPECT_DOUBLE_EQ(dev.chars[0].trm.a, 2);
  EXPECT_DOUBLE_EQ(dev.chars[0].trm.e, 14);
  EXPECT_DOUBLE_EQ(dev.chars[0].trm.f, 18);
  // The form's Matrix first: (7, 9) -> (13.5, 24.5), then 2x.
  EXPECT_DOUBLE_EQ(dev.chars[2].trm.a, 1);
  EXPECT_DOUBLE_EQ(dev.chars[2].trm.e, 27);
  EXPECT_DOUBLE_EQ(dev.chars[2].trm.f, 49);
  // The page's own transformation is untouched by the forms it painted.
  EXPECT_DOUBLE_EQ(dev.chars[4].trm.a, 2);
  EXPECT_DOUBLE_EQ(dev.chars[4].trm.e, 2);
}

TEST(Processor, FormThatPaintsItselfEnds) {
  PdfWriter b;
  // The number is reserved first because the form's own resources must name it.
  int form = b.reserve();
  std::string content = "BT /F1 10 Tf (x) Tj ET /Fm1 Do";
  b.put(form, "<< /Type /XObject /Subtype /Form /Resources << " + kFonts + " /XObject << /Fm1 " +
                  testing::ref(form) + " >> >> /Length " + std::to_string(content.size()) +
                  " >>\nstream\n" + content + "\nendstream");
  RecordingDev dev;
  run(dev, "/Fm1 Do", "/XObject << /Fm1 " + testing::ref(form) + " >>", b);
  EXPECT_EQ(dev.text(), "x");
}

TEST(Processor, BadOperandsAreSkipped) {
  RecordingDev dev;
  // Tm, Tf and Td with too few operands change nothing, a Tj or TJ without a string or array shows
  // nothing, and TJ passes over the name inside its array.
  run(dev,
      "BT /F1 10 Tf 1 2 3 Tm (a) Tj /F1 Tf 5 Td (b) Tj (c) 1 Tj 12 Tj [1 /x (d)] TJ 4 TJ m v ET");
  EXPECT_EQ(dev.text(), "abcd");  // Tj ignores operands beyond its string
}

}  // namespace
}  // namespace pdfglean
