// The MIME types that get their text extracted, and the extractor of each.

#include "nollo/ingest/extract_file.hpp"
#include "nollo/ingest/html.hpp"
#include "nollo/text_process/common.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"
#include "nollo/text_process/pdf.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

using platform::sqlite::Pool;
using text_process::StatusSink;

// A file whose text could not be decoded is marked through the task's status sink.
Extractor pdf(const Pool& pool) {
  return [sink = text_process::catalogue_sink(pool)](const std::string& path, std::int64_t id,
                                                     const StatusSink& status) {
    return text_process::pdf::process_pdf(path, id, sink, status);
  };
}

Extractor markdown(const Pool& pool, SplitterSource splitter) {
  return [sink = text_process::catalogue_sink(pool), splitter = std::move(splitter)](
             const std::string& path, std::int64_t id, const StatusSink&) -> Result<void> {
    ZORV_ASSIGN_OR_RETURN(SharedSplitter shared, splitter());
    return text_process::markdown::process_markdown(path, id, *shared, sink);
  };
}

Extractor epub(const Pool& pool) {
  return [sink = text_process::catalogue_sink(pool)](const std::string& path, std::int64_t id,
                                                     const StatusSink& status) {
    return text_process::epub::process_epub(path, id, sink, status);
  };
}

Extractor html(const Pool& pool) {
  return [sink = text_process::catalogue_sink(pool)](const std::string& path, std::int64_t id,
                                                     const StatusSink& status) {
    return process_html(path, id, sink, status);
  };
}

Extractor docx(const Pool& pool, SplitterSource splitter) {
  return [sink = text_process::catalogue_sink(pool), splitter = std::move(splitter)](
             const std::string& path, std::int64_t id, const StatusSink&) -> Result<void> {
    ZORV_ASSIGN_OR_RETURN(SharedSplitter shared, splitter());
    return text_process::docx::process_docx(path, id, *shared, sink);
  };
}

}  // namespace

ExtractorTable default_extractors(const Pool& pool, SplitterSource splitter) {
  return {
      {"text/markdown", markdown(pool, splitter)},
      {"application/pdf", pdf(pool)},
      {"application/epub+zip", epub(pool)},
      // A page is read as one of a book's documents, straight from the file.
      {"text/html", html(pool)},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       docx(pool, splitter)},
  };
}

}  // namespace nollo::ingest
