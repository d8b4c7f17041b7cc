// Fonts that share one large resource: a width array, a CMap, a font program, a Differences
// array; and font resources that decode far past what they are worth.
#include <fmt/format.h>

#include "pdfweave/testing/hostile_pdfs.hpp"
#include "pdfweave/testing/hostile_pdfs_internal.hpp"

namespace pdfweave::testing::hostile {

using namespace internal;

namespace {

// Two-byte codes of ASCII text, as a hexadecimal string.
std::string two_byte_hex(std::string_view text) {
  std::string out = "<";
  for (char c : text) out += fmt::format("00{:02x}", static_cast<unsigned char>(c));
  return out + ">";
}

// A ToUnicode map that gives two-byte codes of ASCII their character.
constexpr std::string_view kAsciiMap = "1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n"
                                       "1 beginbfrange\n<0020> <007e> <0020>\nendbfrange\n";

// A page on which each of `fonts` fonts (F0, F1, ...) shows `shown` once, ten to a line.
std::string each_font_shows(int fonts, std::string_view shown) {
  std::string content = "BT\n";
  for (int i = 0; i < fonts; ++i) {
    content += fmt::format("/F{} 3 Tf 1 0 0 1 {} {} Tm {} Tj\n", i, 36 + (i % 10) * 50,
                           770 - (i / 10) * 4 % 740, shown);
  }
  return content + "ET\n";
}

// The whole file: one page showing `shown` in each font, whose dictionaries `make_font` writes.
template <class MakeFont>
std::string fonts_document(PdfWriter& w, int fonts, std::string_view shown, MakeFont make_font) {
  std::string names;
  for (int i = 0; i < fonts; ++i) names += fmt::format("/F{} {} ", i, ref(make_font(i)));
  return one_page(w, each_font_shows(fonts, shown), fmt::format("<< /Font << {} >> >>", names));
}

// A composite font named "Shared" of the given Encoding and descendant entries.
std::uint32_t composite_font(PdfWriter& w, std::string_view encoding,
                             std::string_view descendant_entries, std::uint32_t map) {
  std::uint32_t descendant = w.add(fmt::format(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shared /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> {} >>",
      descendant_entries));
  return w.add(fmt::format(
      "<< /Type /Font /Subtype /Type0 /BaseFont /Shared /Encoding {} /DescendantFonts [{}] "
      "/ToUnicode {} >>",
      encoding, ref(descendant), ref(map)));
}

// Widths 500 for the codes 32 to 126, as an object of its own.
std::uint32_t ascii_widths(PdfWriter& w) {
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += "500 ";
  return w.add(widths + "]");
}

}  // namespace

std::string fonts_sharing_widths(int fonts, int widths) {
  PdfWriter w;
  std::string array = "[0 [";
  for (int i = 0; i < widths; ++i) array += "500 ";
  std::uint32_t shared = w.add(array + "]]");
  std::uint32_t map = w.add_stream("", kAsciiMap);
  return fonts_document(w, fonts, two_byte_hex("Shared"), [&](int) {
    return composite_font(w, "/Identity-H", "/W " + ref(shared), map);
  });
}

std::string fonts_sharing_cmap(int fonts, int ranges) {
  PdfWriter w;
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Shared def\n"
      "1 begincodespacerange\n<0000> <ffff>\nendcodespacerange\n";
  cmap += fmt::format("{} begincidrange\n", ranges);
  for (int i = 0; i < ranges; ++i) cmap += fmt::format("<{0:04x}> <{0:04x}> {0}\n", i % 65536);
  cmap += "endcidrange\nendcmap\n";
  std::uint32_t shared = w.add_stream("/Type /CMap /CMapName /Shared", cmap);
  std::uint32_t map = w.add_stream("", kAsciiMap);
  return fonts_document(w, fonts, two_byte_hex("Shared"),
                        [&](int) { return composite_font(w, ref(shared), "/DW 500", map); });
}

std::string fonts_sharing_font_program(int fonts, int megabytes) {
  PdfWriter w;
  // The program's clear text: an encoding of `megabytes` of the same entry.
  constexpr std::string_view kHead =
      "%!PS-AdobeFont-1.0: Shared 001.000\n/FontName /Shared def\n/Encoding 256 array\n"
      "0 1 255 {1 index exch /.notdef put} for\n";
  constexpr std::string_view kEntry = "dup 83 /S put\n";
  std::uint32_t program =
      w.add_stream("/Filter /FlateDecode",
                   deflate_repeated(kHead, kEntry, (std::uint64_t(megabytes) << 20) / kEntry.size(),
                                    "readonly def\ncurrentfile eexec\n"));
  std::uint32_t widths = ascii_widths(w);
  return fonts_document(w, fonts, "(Shared)", [&](int) {
    std::uint32_t descriptor = w.add(fmt::format(
        "<< /Type /FontDescriptor /FontName /Shared /Flags 32 /FontBBox [0 0 1000 1000] "
        "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile {} >>",
        ref(program)));
    return w.add(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Shared /FirstChar 32 /LastChar 126 /Widths {} "
        "/FontDescriptor {} >>",
        ref(widths), ref(descriptor)));
  });
}

std::string fonts_sharing_differences(int fonts, int repeats) {
  PdfWriter w;
  // Each repeat names the letters of "Shared" at their own codes, and a glyph nobody knows.
  std::string differences = "[";
  for (int i = 0; i < repeats; ++i)
    differences += "83 /S 104 /h 97 /a 114 /r 101 /e 100 /d 200 /notaglyph\n";
  std::uint32_t shared = w.add(differences + "]");
  std::uint32_t widths = ascii_widths(w);
  return fonts_document(w, fonts, "(Shared)", [&](int) {
    return w.add(fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
        "/Widths {} /Encoding << /BaseEncoding /WinAnsiEncoding /Differences {} >> >>",
        ref(widths), ref(shared)));
  });
}

std::string tounicode_bomb(int megabytes) {
  PdfWriter w;
  std::uint32_t map =
      w.add_stream("/Filter /FlateDecode",
                   deflate_repeated("1 beginbfchar\n<41> <0041>\nendbfchar\n", ' ',
                                    std::uint64_t(megabytes) << 20));
  std::uint32_t font = w.add(fmt::format(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
      "/ToUnicode {} >>",
      ref(map)));
  return one_page(w, text_line("A map that decodes to a flood"),
                  fmt::format("<< /Font << /F1 {} >> >>", ref(font)));
}

std::string font_file_bomb(int megabytes) {
  PdfWriter w;
  std::uint32_t program = w.add_stream(
      "/Filter /FlateDecode",
      deflate_repeated("%!PS-AdobeFont-1.0: Flood 001.000\n/Encoding StandardEncoding def\n", ' ',
                       std::uint64_t(megabytes) << 20));
  std::uint32_t widths = ascii_widths(w);
  std::uint32_t descriptor = w.add(fmt::format(
      "<< /Type /FontDescriptor /FontName /Flood /Flags 32 /FontBBox [0 0 1000 1000] "
      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile {} >>",
      ref(program)));
  std::uint32_t font = w.add(fmt::format(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Flood /FirstChar 32 /LastChar 126 /Widths {} "
      "/FontDescriptor {} >>",
      ref(widths), ref(descriptor)));
  return one_page(w, text_line("A font program that decodes to a flood"),
                  fmt::format("<< /Font << /F1 {} >> >>", ref(font)));
}

}  // namespace pdfweave::testing::hostile
