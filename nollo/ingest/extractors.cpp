// The MIME types that get their text extracted, and the extractor of each.

#include "nollo/ingest/extract_file.hpp"

namespace nollo::ingest {
namespace {

// PDF text extraction arrives with the PDF pipeline; until then a PDF file fails its task
// with this message and keeps "FileQueued", so a later run extracts it.
Result<void> pdf_not_built(const std::string&, std::int64_t) {
  return std::unexpected(Error("PDF text extraction is not built yet; the file stays queued"));
}

Result<void> not_built(const std::string&, std::int64_t) {
  return std::unexpected(Error("text extraction for this type is not built yet"));
}

}  // namespace

const ExtractorTable& default_extractors() {
  static const ExtractorTable table = {
      {"text/markdown", not_built},
      {"application/pdf", pdf_not_built},
      {"application/epub+zip", not_built},
      {"text/html", not_built},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", not_built},
  };
  return table;
}

}  // namespace nollo::ingest
