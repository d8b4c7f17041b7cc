#include "nollo/ingest/extract_file.hpp"

#include <fmt/format.h>

namespace nollo::ingest {

void extract_file(const ExtractorTable& extractors, const std::string& mime_type,
                  const std::string& path, std::int64_t file_id, ExtractionLists& lists) {
  const auto extractor = extractors.find(mime_type);
  if (extractor == extractors.end()) {
    lists.unsupported.push(file_id);
    return;
  }
  if (auto done = extractor->second(path, file_id); !done) {
    // The outermost message only: the queue reports what failed, not the whole chain.
    lists.failures.push(fmt::format("File ID {}: {}", file_id, done.error().message()));
  }
}

}  // namespace nollo::ingest
