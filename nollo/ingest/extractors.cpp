// The MIME types that get their text extracted, and the extractor of each.

#include "nollo/ingest/extract_file.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"
#include "nollo/text_process/pdf.hpp"

namespace nollo::ingest {
namespace {

using text_process::StatusSink;

Result<void> pdf(const std::string& path, std::int64_t id, const StatusSink& status) {
  return text_process::pdf::process_pdf(path, id, text_process::catalogue_sink(), status);
}

Result<void> markdown(const std::string& path, std::int64_t id, const StatusSink&) {
  return text_process::markdown::process_markdown(path, id);
}

Result<void> epub(const std::string& path, std::int64_t id, const StatusSink& status) {
  return text_process::epub::process_epub(path, id, status);
}

Result<void> docx(const std::string& path, std::int64_t id, const StatusSink&) {
  return text_process::docx::process_docx(path, id);
}

}  // namespace

const ExtractorTable& default_extractors() {
  static const ExtractorTable table = {
      {"text/markdown", markdown},
      {"application/pdf", pdf},
      {"application/epub+zip", epub},
      // HTML goes to the EPUB extractor, which fails on a plain page (it is no ZIP archive).
      {"text/html", epub},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", docx},
  };
  return table;
}

}  // namespace nollo::ingest
