/*
 * Checks decoding in two layers: whole strings through pdf_to_utf8, and single codes through the
 * encoding tables, encoding_to_unicode_table and to_utf8. Rows of StringCase and TableCase feed
 * the parameterised tests. A table value of 0 means no character, and the two decoders treat it
 * differently: pdf_to_utf8 writes a NUL byte, while to_utf8 gives empty text.
 */
#include "pdfglean/text_string.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pdfglean/encodings.hpp"

namespace pdfglean {
namespace {

struct StringCase {
  // Becomes the test's name, so it must be unique within its suite and hold only letters, digits
  // or underscores.
  const char* label;
  std::string bytes;
  std::string utf8;
};

class PdfToUtf8 : public ::testing::TestWithParam<StringCase> {};

TEST_P(PdfToUtf8, Decodes) { EXPECT_EQ(pdf_to_utf8(GetParam().bytes), GetParam().utf8); }

using namespace std::string_literals;
// Literals with an embedded NUL need the s suffix: as a plain literal, Utf16A would end at its NUL
// and shrink to the bare marker. The marker counts only in strings longer than two bytes, so alone
// it decodes as two PDFDocEncoding characters. In SurrogatePair, D83D and DE00 make 0x10000 + 0x3D
// * 0x400 + 0x200 = 0x1F600. An unpaired D83D is replaced by itself, and the A after it survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfToUtf8,
    ::testing::Values(
        StringCase{"Empty", "", ""}, StringCase{"MarkerAloneIsPdfDoc", "\xFE\xFF", "\u00FE\u00FF"},
        StringCase{"Utf16A", "\xFE\xFF\x00\x41"s, "A"},
        StringCase{"SurrogatePair", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\U0001F600"},
        StringCase{"UnpairedSurrogateReplaced", "\xFE\xFF\xD8\x3D\x00\x41"s, "\uFFFDA"},
        StringCase{"OddByteReplaced", "\xFE\xFF\x00\x41\x42"s, "A\uFFFD"},
        StringCase{"LittleEndianMarkerIsPdfDoc", "\xFF\xFE", "\u00FF\u00FE"},
        StringCase{"Bullet", "\x80", "\u2022"}, StringCase{"Euro", "\xA0", "\u20AC"},
        StringCase{"Breve", "\x18", "\u02D8"}, StringCase{"Control", "\x07", "\x07"},
        StringCase{"Undefined7F", "\x7F", "\0"s}, StringCase{"Undefined9F", "\x9F", "\0"s},
        StringCase{"UndefinedAD", "\xAD", "\0"s}, StringCase{"Ascii", "Hello", "Hello"},
        StringCase{"Latin1", "\xE9", "\u00E9"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PdfDocEncoding, MatchesPublishedTable) {
  const uint16_t k80[] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                          0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                          0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                          0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0};
  // Entry i stands for byte 0x80 + i, so the closing 0 says that 0x9F is undefined.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(PDF_DOC_ENCODING[0x80 + i], k80[i]) << i;
  const uint16_t k18[] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(PDF_DOC_ENCODING[0x18 + i], k18[i]);
  for (int c = 0; c < 0x18; ++c) EXPECT_EQ(PDF_DOC_ENCODING[c], c);
  // Stops before 0x7F, which is undefined and has its own string case above.
  for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(PDF_DOC_ENCODING[c], c);
  // Starts after 0xA0, which holds the euro sign; from here on codes equal Latin-1, except the
  // undefined 0xAD.
  for (int c = 0xA1; c <= 0xFF; ++c) EXPECT_EQ(PDF_DOC_ENCODING[c], c == 0xAD ? 0 : c);
}

struct TableCase {
  const char* label;
  const char* encoding;
  // Indexes the table without a mask, so it must lie in 0 to 255.
  int code;
  uint16_t value;
};

class EncodingTableValue : public ::testing::TestWithParam<TableCase> {};

TEST_P(EncodingTableValue, Maps) {
  auto table = encoding_to_unicode_table(GetParam().encoding);
  // A refused name must stop the test here, because the next line dereferences the table.
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ((*table)[GetParam().code], GetParam().value);
}

// The rows include the exceptions of each encoding. In WinAnsiEncoding the codes 0x7F, 0x81 and
// 0x9D give the bullet 0x2022, while the control code 0x05 gives 0. MacRomanEncoding has no such
// filler, so its 0x7F is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingTableValue,
    ::testing::Values(TableCase{"WinControl", "WinAnsiEncoding", 0x05, 0},
                      TableCase{"WinA", "WinAnsiEncoding", 0x41, 0x41},
                      TableCase{"Win7F", "WinAnsiEncoding", 0x7F, 0x2022},
                      TableCase{"Win81", "WinAnsiEncoding", 0x81, 0x2022},
                      TableCase{"Win9D", "WinAnsiEncoding", 0x9D, 0x2022},
                      TableCase{"WinEuro", "WinAnsiEncoding", 0x80, 0x20AC},
                      TableCase{"WinA0Space", "WinAnsiEncoding", 0xA0, 0x20},
                      TableCase{"WinADHyphen", "WinAnsiEncoding", 0xAD, 0x2D},
                      TableCase{"WinQuote", "WinAnsiEncoding", 0x27, 0x27},
                      TableCase{"MacCA", "MacRomanEncoding", 0xCA, 0x20},
                      TableCase{"MacOmega", "MacRomanEncoding", 0xBD, 0x2126},
                      TableCase{"MacDelta", "MacRomanEncoding", 0xC6, 0x2206},
                      TableCase{"MacMu", "MacRomanEncoding", 0xB5, 0x00B5},
                      TableCase{"MacApple", "MacRomanEncoding", 0xF0, 0xF8FF},
                      TableCase{"MacCurrency", "MacRomanEncoding", 0xDB, 0x00A4},
                      TableCase{"Mac7F", "MacRomanEncoding", 0x7F, 0},
                      TableCase{"ExpertExclam", "MacExpertEncoding", 0x21, 0xF721},
                      TableCase{"ExpertOnefitted", "MacExpertEncoding", 0x7C, 0xF6DC},
                      TableCase{"ExpertFf", "MacExpertEncoding", 0x56, 0xFB00},
                      TableCase{"ExpertFfl", "MacExpertEncoding", 0x5A, 0xFB04},
                      TableCase{"Expert3C", "MacExpertEncoding", 0x3C, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Counts the slots that have a name, so a name lost or added anywhere in a table shows up even
// where no row above looks.
TEST(EncodingTable, NamedSlotCounts) {
  auto count = [](const std::string_view* names) {
    int n = 0;
    for (int i = 0; i < 256; ++i) n += !names[i].empty();
    return n;
  };
  EXPECT_EQ(count(WIN_ANSI_ENCODING), 224);
  EXPECT_EQ(count(MAC_ROMAN_ENCODING), 223);
  EXPECT_EQ(count(MAC_EXPERT_ENCODING), 165);
}

TEST(EncodingTable, UnknownNamesAreRefused) {
  // Names must match exactly: a change of case or a trailing space is enough for refusal.
  for (const char* name :
       {"StandardEncoding", "Identity-H", "winansiencoding", "WinAnsiEncoding "}) {
    auto table = encoding_to_unicode_table(name);
    ASSERT_FALSE(table.has_value()) << name;
    EXPECT_EQ(table.error(), "unexpected encoding \"" + std::string(name) + "\"");
  }
}

TEST(ToUtf8, DecodesOneCode) {
  auto win = *encoding_to_unicode_table("WinAnsiEncoding");
  EXPECT_EQ(to_utf8(win, 0x41), "A");
  EXPECT_EQ(to_utf8(win, 0x05), "");  // no character: no NUL in the text
  // The braces zero the other slots; slot 1 then holds a lone surrogate, which has no valid UTF-8
  // form.
  EncodingTable surrogate{};
  surrogate[1] = 0xD801;
  EXPECT_EQ(to_utf8(surrogate, 1), "");
}

}  // namespace
}  // namespace pdfglean
