#pragma once
// Test helpers: a writer of small PDF files with exact offsets, and a capture of the library's
// log lines.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/testing/log_capture.hpp"

namespace pdfweave::testing {

/// Writes objects one after another and records their offsets, then a cross-reference table.
class PdfBuilder {
 public:
  explicit PdfBuilder(std::string version = "1.7") { bytes = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n"; }

  /// Appends "N G obj\n<body>\nendobj\n" and returns its offset.
  std::size_t add(std::uint32_t number, const std::string& body, std::uint16_t generation = 0) {
    std::size_t offset = bytes.size();
    offsets[number] = {offset, generation};
    bytes += fmt::format("{} {} obj\n{}\nendobj\n", number, generation, body);
    return offset;
  }

  /// Appends a stream object with the given dictionary entries and data ("Length" added).
  std::size_t add_stream(std::uint32_t number, const std::string& entries, const std::string& data) {
    return add(number, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries,
                                   data.size(), data));
  }

  void raw(const std::string& text) { bytes += text; }

  /// Appends a table of every object added since the last section, the trailer (Size plus
  /// `entries`), startxref and %%EOF. Returns the table's offset.
  std::size_t finish(const std::string& entries = "/Root 1 0 R", std::int64_t size = -1) {
    std::size_t xref = bytes.size();
    std::uint32_t max = offsets.empty() ? 0 : offsets.rbegin()->first;
    bytes += "xref\n";
    bytes += fmt::format("0 {}\n", max + 1);
    for (std::uint32_t n = 0; n <= max; ++n) {
      auto it = offsets.find(n);
      if (it == offsets.end()) {
        bytes += "0000000000 65535 f \n";
      } else {
        bytes += fmt::format("{:010} {:05} n \n", it->second.first, it->second.second);
      }
    }
    bytes += fmt::format("trailer\n<< /Size {} {} >>\nstartxref\n{}\n%%EOF\n",
                         size >= 0 ? size : max + 1, entries, xref);
    offsets.clear();
    return xref;
  }

  std::string bytes;
  std::map<std::uint32_t, std::pair<std::size_t, std::uint16_t>> offsets;
};

/// A document of pages with the given content streams (uncompressed), each page using the font
/// F1 (Helvetica, WinAnsiEncoding) from the page tree's inherited resources.
inline std::string simple_document(const std::vector<std::string>& contents,
                                   const std::string& catalog_extra = "") {
  PdfBuilder b;
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
  b.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.add(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /Resources 3 0 R >>", kids,
                       contents.size()));
  b.add(3, "<< /Font << /F1 4 0 R >> >>");
  b.add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    auto page = static_cast<std::uint32_t>(10 + 2 * i);
    b.add(page, fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", page + 1));
    b.add_stream(page + 1, "", contents[i]);
  }
  b.finish();
  return b.bytes;
}

using platform::testing::LogCapture;
using platform::testing::LogLine;

}  // namespace pdfweave::testing
