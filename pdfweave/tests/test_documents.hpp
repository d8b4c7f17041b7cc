#pragma once
// Test helpers: small documents made with the one test writer, and a capture of the library's
// log lines.

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pdfweave/document.hpp"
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

/// The texts of the document's diagnostics from `source` with `severity`, in the order seen.
inline std::vector<std::string> diagnostic_texts(const Document& document, std::string_view source,
                                                 diagnostics::Severity severity) {
  std::vector<std::string> out;
  for (const auto& d : document.diagnostics.entries()) {
    if (d.source == source && d.severity == severity) out.push_back(d.text);
  }
  return out;
}

using platform::testing::LogCapture;
using platform::testing::LogLine;

}  // namespace pdfweave::testing
