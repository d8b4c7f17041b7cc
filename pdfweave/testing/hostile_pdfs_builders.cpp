#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "pdfweave/testing/hostile_pdfs_internal.hpp"

namespace pdfweave::testing::hostile::internal {

std::string text_line(std::string_view text, int y) {
  return fmt::format("BT /F1 12 Tf 72 {} Td ({}) Tj ET\n", y, text);
}

std::string zeros_array(int elements) {
  std::string out = "[";
  out.reserve(static_cast<std::size_t>(elements) * 2 + 2);
  for (int i = 0; i < elements; ++i) out += "0 ";
  out += "]";
  return out;
}

std::string deflate_repeated(std::string_view prefix, std::string_view unit, std::uint64_t units,
                             std::string_view suffix) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string out;
  std::size_t per_chunk = std::max<std::size_t>(1, (std::size_t{1} << 16) / unit.size());
  std::string chunk;
  for (std::size_t i = 0; i < per_chunk; ++i) chunk += unit;
  char buffer[1 << 16];
  auto pump = [&](const char* data, std::size_t size, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      deflate(&zs, flush);
      out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  pump(prefix.data(), prefix.size(), Z_NO_FLUSH);
  for (std::uint64_t left = units; left > 0;) {
    std::size_t n = left < per_chunk ? static_cast<std::size_t>(left) : per_chunk;
    pump(chunk.data(), n * unit.size(), Z_NO_FLUSH);
    left -= n;
  }
  pump(suffix.data(), suffix.size(), Z_NO_FLUSH);
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::string deflate_repeated(std::string_view prefix, char fill, std::uint64_t count,
                             std::string_view suffix) {
  return deflate_repeated(prefix, std::string_view(&fill, 1), count, suffix);
}

std::string pages_document(PdfWriter& w, const std::vector<std::uint32_t>& contents,
                           std::string_view resources, std::string_view catalog_extra) {
  std::uint32_t tree = w.reserve();
  std::string kids;
  for (std::uint32_t content : contents) {
    std::uint32_t page =
        w.add(fmt::format("<< /Type /Page /Parent {} /Contents {} >>", ref(tree), ref(content)));
    kids += ref(page) + " ";
  }
  w.put(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] "
                          "/Resources {} >>",
                          kids, contents.size(), resources));
  std::uint32_t catalog =
      w.add(fmt::format("<< /Type /Catalog /Pages {} {} >>", ref(tree), catalog_extra));
  return w.build(catalog);
}

std::string one_page(PdfWriter& w, std::string_view content, std::string_view resources) {
  std::uint32_t stream = w.add_stream("", content);
  return pages_document(w, {stream}, resources);
}

std::string helvetica_resources(PdfWriter& w) {
  return fmt::format("<< /Font << /F1 {} >> >>", ref(w.add(kHelvetica)));
}

std::string then_plain_page(PdfWriter& w, std::vector<std::uint32_t> contents,
                            std::string_view resources) {
  contents.push_back(w.add_stream("", text_line(kPlainPage)));
  return pages_document(w, contents, resources);
}

std::string text_lines(std::size_t bytes) {
  static constexpr std::string_view kWords[] = {"plain", "text", "of", "a", "page", "with",
                                                "words", "and", "lines", "read", "once"};
  std::string content = "BT /F1 9 Tf 11 TL 36 760 Td\n";
  for (std::size_t line = 0; content.size() < bytes; ++line) {
    content += '(';
    for (std::size_t word = 0; word < 12; ++word) {
      if (word > 0) content += ' ';
      content += kWords[(line * 7 + word * 3) % std::size(kWords)];
    }
    content += ") Tj T*\n";
  }
  return content + "ET\n";
}

}  // namespace pdfweave::testing::hostile::internal
