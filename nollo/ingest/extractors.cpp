// The MIME types that get their text extracted, and the extractor of each.

#include "nollo/ingest/extract_file.hpp"
#include "nollo/ingest/html.hpp"
#include "nollo/models/files.hpp"
#include "nollo/text_process/common.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"
#include "nollo/text_process/pdf.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

using text_process::ContentSink;
using text_process::StatusSink;

// The catalogue refusing a file's chunks is no fault of the file: it stays queued, and the next
// run tries it again.
ContentSink storing(const ContentSink& sink, std::int64_t id, const StatusSink& status) {
  return [&sink, id, &status](const models::content::ContentDB& content) {
    auto stored = sink(content);
    if (!stored && status) status(id, models::files::kFileQueued);
    return stored;
  };
}

// Nor is a splitter that cannot be loaded.
Result<SharedSplitter> splitter_for(const SplitterSource& splitter, std::int64_t id,
                                    const StatusSink& status) {
  auto shared = splitter();
  if (!shared && status) status(id, models::files::kFileQueued);
  return shared;
}

// A file whose text could not be decoded is marked through the task's status sink.
Extractor pdf(ContentSink sink) {
  return [sink = std::move(sink)](const std::string& path, std::int64_t id,
                                  const StatusSink& status) {
    return text_process::pdf::process_pdf(path, id, storing(sink, id, status), status);
  };
}

Extractor markdown(ContentSink sink, SplitterSource splitter) {
  return [sink = std::move(sink), splitter = std::move(splitter)](
             const std::string& path, std::int64_t id, const StatusSink& status) -> Result<void> {
    ZORV_ASSIGN_OR_RETURN(SharedSplitter shared, splitter_for(splitter, id, status));
    return text_process::markdown::process_markdown(path, id, *shared, storing(sink, id, status));
  };
}

Extractor epub(ContentSink sink) {
  return [sink = std::move(sink)](const std::string& path, std::int64_t id,
                                  const StatusSink& status) {
    return text_process::epub::process_epub(path, id, storing(sink, id, status), status);
  };
}

Extractor html(ContentSink sink) {
  return [sink = std::move(sink)](const std::string& path, std::int64_t id,
                                  const StatusSink& status) {
    return process_html(path, id, storing(sink, id, status), status);
  };
}

Extractor docx(ContentSink sink, SplitterSource splitter) {
  return [sink = std::move(sink), splitter = std::move(splitter)](
             const std::string& path, std::int64_t id, const StatusSink& status) -> Result<void> {
    ZORV_ASSIGN_OR_RETURN(SharedSplitter shared, splitter_for(splitter, id, status));
    return text_process::docx::process_docx(path, id, *shared, storing(sink, id, status));
  };
}

constexpr std::string_view kDocx =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

}  // namespace

ExtractorTable extractors_over(const ContentSink& sink, const SplitterSource& splitter) {
  return {
      {"text/markdown", markdown(sink, splitter)},
      {"application/pdf", pdf(sink)},
      {"application/epub+zip", epub(sink)},
      // A page is read as one of a book's documents, straight from the file.
      {"text/html", html(sink)},
      {std::string(kDocx), docx(sink, splitter)},
  };
}

ExtractorTable default_extractors(const platform::sqlite::Pool& pool, SplitterSource splitter) {
  return extractors_over(text_process::catalogue_sink(pool), splitter);
}

bool uses_splitter(std::string_view mime_type) {
  return mime_type == "text/markdown" || mime_type == kDocx;
}

std::vector<std::string> extracted_mime_types() {
  std::vector<std::string> types;
  for (const auto& [mime, extractor] : extractors_over({}, {})) types.push_back(mime);
  return types;
}

}  // namespace nollo::ingest
