// The MIME types that get their text extracted, and the extractor of each.

#include "nollo/ingest/extract_file.hpp"
#include "nollo/models/files.hpp"
#include "nollo/text_process/common.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"
#include "nollo/text_process/pdf.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

using platform::sqlite::Pool;

Extractor pdf(const Pool& pool) {
  return [sink = text_process::catalogue_sink(pool), files = models::files::FileRepository(pool)](
             const std::string& path, std::int64_t id) {
    return text_process::pdf::process_pdf(
        path, id, sink, [&files](std::int64_t file_id, std::string_view status) {
          auto updated = files.file_update_status(file_id, status);
          if (!updated) {
            ZORV_ERROR("nollo::text_process::pdf", "Failed to set file status: {}",
                       updated.error().to_string());
          }
        });
  };
}

Extractor markdown(const Pool& pool, SplitterSource splitter) {
  return [sink = text_process::catalogue_sink(pool), splitter = std::move(splitter)](
             const std::string& path, std::int64_t id) -> Result<void> {
    ZORV_ASSIGN_OR_RETURN(SharedSplitter shared, splitter());
    return text_process::markdown::process_markdown(path, id, *shared, sink);
  };
}

Extractor epub(const Pool& pool) {
  return [sink = text_process::catalogue_sink(pool)](const std::string& path, std::int64_t id) {
    return text_process::epub::process_epub(path, id, sink);
  };
}

Extractor docx(const Pool& pool, SplitterSource splitter) {
  return [sink = text_process::catalogue_sink(pool), splitter = std::move(splitter)](
             const std::string& path, std::int64_t id) -> Result<void> {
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
      // HTML goes to the EPUB extractor, which fails on a plain page (it is no ZIP archive).
      {"text/html", epub(pool)},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       docx(pool, splitter)},
  };
}

}  // namespace nollo::ingest
