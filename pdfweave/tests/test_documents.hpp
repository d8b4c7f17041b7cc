#pragma once
// Test helpers: small documents made with the one test writer, and a capture of the library's
// log lines.

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pdfweave/testing/pdf_writer.hpp"
#include "platform/log/log.hpp"
#include "platform/testing/log_capture.hpp"

namespace pdfweave::testing {

/// A document of pages with the given content streams (uncompressed), each page using the font
/// F1 (Helvetica, WinAnsiEncoding) from the page tree's inherited resources.
inline std::string simple_document(const std::vector<std::string>& contents,
                                   const std::string& catalog_extra = "") {
  PdfWriter b;
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
  b.put(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.put(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /Resources 3 0 R >>", kids,
                       contents.size()));
  b.put(3, "<< /Font << /F1 4 0 R >> >>");
  b.put(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    auto page = static_cast<std::uint32_t>(10 + 2 * i);
    b.put(page, fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", page + 1));
    b.put_stream(page + 1, "", contents[i]);
  }
  b.finish();
  return b.bytes;
}

using platform::testing::LogCapture;
using platform::testing::LogLine;

}  // namespace pdfweave::testing
