#include "nollo/ingest/extract_file.hpp"

#include <fmt/format.h>

#include <exception>
#include <new>

#include "platform/log/log.hpp"
#include "platform/text/quote.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::fileops::list_files";

// The extractor's result; what escapes it (a bug, a library that throws, memory running out)
// becomes an error like any other, so that the file is counted and its reason logged.
Result<void> run_guarded(const Extractor& extractor, const std::string& path, std::int64_t file_id,
                         const text_process::StatusSink& status) {
  try {
    return extractor(path, file_id, status);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error("Ran out of memory while extracting the file"));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("Extraction ended abnormally"));
  } catch (...) {
    return std::unexpected(Error("Extraction ended abnormally"));
  }
}

}  // namespace

void extract_file(const ExtractorTable& extractors, const std::string& mime_type,
                  const std::string& path, std::int64_t file_id, ExtractionLists& lists,
                  const text_process::StatusSink& status) {
  const auto extractor = extractors.find(mime_type);
  if (extractor == extractors.end()) {
    lists.unsupported.push(file_id);
    return;
  }
  if (auto done = run_guarded(extractor->second, path, file_id, status); !done) {
    // Quoted: a file name can hold a line break and what looks like another log line.
    ZORV_WARN(kTarget, "Could not extract {} (file ID {}): {}", platform::text::debug_quoted(path),
              file_id, done.error().to_string());
    // The outermost message only: the queue reports what failed, the log says why.
    lists.failures.push(fmt::format("File ID {}: {}", file_id, done.error().message()));
  }
}

}  // namespace nollo::ingest
