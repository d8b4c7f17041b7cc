#include "pdfweave/testing/hostile_pdfs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "pdfweave/testing/hostile_pdfs_internal.hpp"

namespace pdfweave::testing::hostile {

using namespace internal;

namespace {

// A ToUnicode map of `entries` single codes from 0x80 up, none of them the space.
std::string large_map(int entries) {
  std::string out = fmt::format("{} beginbfchar\n<41> <0041>\n", entries + 1);
  for (int i = 0; i < entries; ++i) out += fmt::format("<{:04x}> <{:04x}>\n", 0x100 + i, 0x400 + i);
  return out + "endbfchar\n";
}

}  // namespace

std::string objstm_shared_array(int members, int elements) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::string index;
  for (int i = 0; i < members; ++i) index += fmt::format("{} 0 ", 1000 + i);
  w.add_stream(
      fmt::format("/Type /ObjStm /N {} /First {} /Filter /FlateDecode", members, index.size()),
      deflate(index + zeros_array(elements)));
  return one_page(w, text_line("Shared array"), resources);
}

std::string objstm_many_values(int arrays, int elements) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::vector<std::pair<std::uint32_t, std::string>> members;
  for (int i = 0; i < arrays; ++i) members.emplace_back(1000 + i, zeros_array(elements));
  w.add_object_stream(members);
  return one_page(w, text_line("Many values"), resources);
}

std::string icc_nested_q(int profile_bytes, int depth) {
  PdfWriter w;
  std::uint32_t font = w.add(kHelvetica);
  std::uint32_t profile =
      w.add_deflated("/N 3", std::string(static_cast<std::size_t>(profile_bytes), '\0'));
  std::string content = "/CS0 cs /CS0 CS\n";
  for (int i = 0; i < depth; ++i) content += "q ";
  content += text_line("Nested states");
  for (int i = 0; i < depth; ++i) content += "Q ";
  return one_page(w, content,
                  fmt::format("<< /Font << /F1 {} >> /ColorSpace << /CS0 [/ICCBased {}] >> >>",
                              ref(font), ref(profile)));
}

std::string form_fanout(int depth, int fan, int pages) {
  PdfWriter w;
  std::uint32_t font = w.add(kHelvetica);
  std::uint32_t next =
      w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 1 1 l S");
  for (int level = depth - 1; level >= 0; --level) {
    std::string content;
    for (int i = 0; i < fan; ++i) content += "/X Do ";
    next = w.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                                    "/Resources << /XObject << /X {} >> >>",
                                    ref(next)),
                        content);
  }
  std::string content =
      text_line("Before the forms") + "/X Do\n" + text_line("After the forms", 680);
  std::uint32_t stream = w.add_stream("", content);
  return pages_document(
      w, std::vector<std::uint32_t>(static_cast<std::size_t>(pages), stream),
      fmt::format("<< /Font << /F1 {} >> /XObject << /X {} >> >>", ref(font), ref(next)));
}

std::string shared_content_bomb(int pages, int megabytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::string packed =
      deflate_repeated(text_line("Shared content"), ' ', std::uint64_t(megabytes) << 20);
  std::uint32_t content = w.add_stream("/Filter /FlateDecode", packed);
  return pages_document(w, std::vector<std::uint32_t>(static_cast<std::size_t>(pages), content),
                        resources);
}

std::string distinct_content_bombs(int pages, int megabytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::vector<std::uint32_t> contents;
  for (int i = 1; i <= pages; ++i) {
    std::string packed =
        deflate_repeated(text_line(fmt::format("Bomb {}", i)), ' ', std::uint64_t(megabytes) << 20);
    contents.push_back(w.add_stream("/Filter /FlateDecode", packed));
  }
  return pages_document(w, contents, resources);
}

std::string pages_of_spaces(int pages, int megabytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  const std::string packed = deflate(
      deflate_repeated(text_line("A page of spaces"), ' ', std::uint64_t(megabytes) << 20), 9);
  std::vector<std::uint32_t> contents;
  for (int i = 0; i < pages; ++i) {
    contents.push_back(w.add_stream("/Filter [/FlateDecode /FlateDecode]", packed));
  }
  return pages_document(w, contents, resources);
}

std::string cid_codespace(int ranges, int codes, int pages) {
  PdfWriter w;
  std::string cmap = fmt::format("{} begincodespacerange\n", ranges);
  for (int i = 0; i < ranges; ++i) cmap += fmt::format("<{:04x}> <{:04x}>\n", i, i);
  cmap += "endcodespacerange\n1 begincidrange\n<0000> <ffff> 0\nendcidrange\n";
  std::uint32_t encoding = w.add_deflated("/Type /CMap /CMapName /Many", cmap);
  std::string last = fmt::format("{:04x}", ranges - 1);
  std::uint32_t to_unicode =
      w.add_stream("", fmt::format("1 beginbfchar\n<{}> <0041>\nendbfchar\n", last));
  std::uint32_t descendant = w.add(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Many /DW 500 "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>");
  std::uint32_t font = w.add(fmt::format(
      "<< /Type /Font /Subtype /Type0 /BaseFont /Many /Encoding {} /DescendantFonts [{}] "
      "/ToUnicode {} >>",
      ref(encoding), ref(descendant), ref(to_unicode)));
  // Lines of 100 codes, small enough that every line stays on the page.
  std::string shown = "BT /F1 5 Tf 3.5 TL 36 760 Td\n";
  for (int i = 0; i < codes; i += 100) {
    shown += "<";
    for (int k = i; k < std::min(codes, i + 100); ++k) shown += last;
    shown += "> Tj T*\n";
  }
  std::uint32_t content = w.add_deflated("", shown + "ET\n");
  return pages_document(w, std::vector<std::uint32_t>(static_cast<std::size_t>(pages), content),
                        fmt::format("<< /Font << /F1 {} >> >>", ref(font)));
}

std::string missing_chars(int spaces) {
  PdfWriter w;
  std::uint32_t map = w.add_deflated("", large_map(200));
  std::string widths;
  for (int i = 32; i < 256; ++i) widths += "500 ";
  std::uint32_t font = w.add(
      fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding "
                  "/FirstChar 32 /LastChar 255 /Widths [{}] /ToUnicode {} >>",
                  widths, ref(map)));
  // Squeezed so that the whole line stays on the page.
  std::string content = "BT /F1 12 Tf 2 Tz 72 700 Td (A" +
                        std::string(static_cast<std::size_t>(spaces), ' ') + "A) Tj ET\n";
  return one_page(w, content, fmt::format("<< /Font << /F1 {} >> >>", ref(font)));
}

std::string tounicode_expansion(int ranges) {
  PdfWriter w;
  std::string cmap = fmt::format("{} beginbfrange\n", ranges);
  for (int i = 0; i < ranges; ++i) cmap += fmt::format("<{:04x}00> <{:04x}ff> <0041>\n", i, i);
  cmap += "endbfrange\n";
  std::uint32_t map = w.add_deflated("", cmap);
  std::uint32_t font = w.add(
      fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                  "/ToUnicode {} >>",
                  ref(map)));
  return one_page(w, text_line("Hello"), fmt::format("<< /Font << /F1 {} >> >>", ref(font)));
}

std::string one_line_pages(int pages) {
  PdfWriter w;
  std::uint32_t font = w.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
      "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [200 /notaglyph] >> >>");
  std::vector<std::uint32_t> contents;
  for (int i = 1; i <= pages; ++i) {
    contents.push_back(w.add_stream("", text_line(fmt::format("Line {} of the document.", i))));
  }
  return pages_document(w, contents, fmt::format("<< /Font << /F1 {} >> >>", ref(font)));
}

std::string form_painted_many_times(int paints, int form_bytes, int pages) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::string text;
  while (text.size() < static_cast<std::size_t>(form_bytes)) text += "form text ";
  text.resize(static_cast<std::size_t>(form_bytes));
  // One line of tiny glyphs: every paint draws it again at the same place.
  std::uint32_t form = w.add_stream(
      fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources {}", resources),
      fmt::format("BT /F1 1 Tf 36 400 Td ({}) Tj ET", text));
  std::string content = text_line("Before the paints");
  for (int i = 0; i < paints; ++i) content += "/X Do\n";
  content += text_line("After the paints", 680);
  std::uint32_t stream = w.add_stream("", content);
  resources.insert(resources.size() - 2, fmt::format("/XObject << /X {} >> ", ref(form)));
  return then_plain_page(w, std::vector<std::uint32_t>(static_cast<std::size_t>(pages), stream),
                         resources);
}

std::string content_past_the_ceiling(int megabytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::string packed = deflate_repeated(text_line("Before the cut"), ' ',
                                        std::uint64_t(megabytes) << 20, text_line("After the cut"));
  return then_plain_page(w, {w.add_stream("/Filter /FlateDecode", packed)}, resources);
}

std::string unended_string(int megabytes) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::string packed = deflate_repeated(text_line("Before the string") + "BT /F1 12 Tf (", 'x',
                                        std::uint64_t(megabytes) << 20);
  return then_plain_page(w, {w.add_stream("/Filter /FlateDecode", packed)}, resources);
}

std::string unsupported_filter_page(const std::string& filter) {
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::uint32_t content =
      w.add_stream(fmt::format("/Filter /{}", filter), text_line("Behind the filter"));
  return then_plain_page(w, {content}, resources);
}

std::string plain_text_document(std::size_t bytes) {
  constexpr std::size_t kPageContent = 4000;
  PdfWriter w;
  std::string resources = helvetica_resources(w);
  std::vector<std::uint32_t> contents;
  // Each page adds its content and about 150 bytes of objects and table entries.
  while (contents.empty() || w.bytes.size() + kPageContent + 150 * (contents.size() + 1) < bytes) {
    contents.push_back(w.add_stream("", text_lines(kPageContent)));
  }
  return pages_document(w, contents, resources);
}

std::vector<Fixture> full_size() {
  return {{"objstm-shared-array.pdf", objstm_shared_array()},
          {"objstm-many-values.pdf", objstm_many_values()},
          {"icc-nested-q.pdf", icc_nested_q()},
          {"form-fanout.pdf", form_fanout()},
          {"shared-content-bomb.pdf", shared_content_bomb()},
          {"distinct-content-bombs.pdf", distinct_content_bombs()},
          {"cid-codespace.pdf", cid_codespace()},
          {"missing-chars.pdf", missing_chars()},
          {"tounicode-expansion.pdf", tounicode_expansion()},
          {"one-line-pages.pdf", one_line_pages(2000)},
          {"form-painted-many-times.pdf", form_painted_many_times()},
          {"content-past-the-ceiling.pdf", content_past_the_ceiling()},
          {"unended-string.pdf", unended_string()},
          {"crypt-filter-page.pdf", unsupported_filter_page()},
          {"dct-filter-page.pdf", unsupported_filter_page("DCTDecode")},
          {"nul-between-operations.pdf", bytes_between_operations(std::string(1, '\0'))},
          {"form-feed-between-operations.pdf", bytes_between_operations("\x0C")},
          {"del-between-operations.pdf", bytes_between_operations("\x7F")},
          {"control-byte-between-operations.pdf", bytes_between_operations("\x01")},
          {"latin1-byte-between-operations.pdf", bytes_between_operations("\xE9")},
          {"long-operation.pdf", long_operation()}};
}

std::vector<Fixture> seeds() {
  return {{"objstm-shared-array.pdf", objstm_shared_array(2000, 4000)},
          {"objstm-many-values.pdf", objstm_many_values(8, 20000)},
          {"icc-nested-q.pdf", icc_nested_q(1 << 20, 300)},
          {"form-fanout.pdf", form_fanout(9, 10)},
          {"shared-content-bomb.pdf", shared_content_bomb(8, 32)},
          {"distinct-content-bombs.pdf", distinct_content_bombs(4, 12)},
          {"pages-of-spaces.pdf", pages_of_spaces()},
          {"cid-codespace.pdf", cid_codespace(3000, 3000, 4)},
          {"missing-chars.pdf", missing_chars(2300)},
          {"tounicode-expansion.pdf", tounicode_expansion(2000)},
          {"one-line-pages.pdf", one_line_pages(200)},
          {"form-painted-many-times.pdf", form_painted_many_times(100, 8 << 10)},
          {"content-past-the-ceiling.pdf", content_past_the_ceiling(12)},
          {"unended-string.pdf", unended_string(12)},
          {"crypt-filter-page.pdf", unsupported_filter_page()},
          {"dct-filter-page.pdf", unsupported_filter_page("DCTDecode")},
          {"fonts-sharing-widths.pdf", fonts_sharing_widths(50, 5000)},
          {"fonts-sharing-cmap.pdf", fonts_sharing_cmap(50, 1000)},
          {"fonts-sharing-font-program.pdf", fonts_sharing_font_program(20, 4)},
          {"fonts-sharing-differences.pdf", fonts_sharing_differences(50, 300)},
          {"tounicode-bomb.pdf", tounicode_bomb(16)},
          {"font-file-bomb.pdf", font_file_bomb(16)},
          {"form-chain-comments.pdf", form_chain(12, Filler::kComments, 8 << 10)},
          {"form-chain-big-operands.pdf", form_chain(12, Filler::kBigOperands, 8 << 10)},
          {"form-chain-tj-numbers.pdf", form_chain(8, Filler::kTjNumbers, 4 << 10, 8)},
          {"pages-sharing-content.pdf", pages_sharing_content(200, Filler::kSpaces, 32 << 10)},
          {"bytes-between-operations.pdf", bytes_between_operations("\x01\0\x0C\x7F\xE9)")},
          {"long-operation.pdf", long_operation(300000, /*deflated=*/true)},
          {"outline-near-matches.pdf", outline_near_matches(2, 12000, 6000)},
          {"long-outline-title.pdf", long_outline_title(20000, 30000)},
          {"xref-index-pairs.pdf", xref_index_pairs(3000, 50)}};
}

}  // namespace pdfweave::testing::hostile
