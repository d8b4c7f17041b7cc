#pragma once
// The per-file extraction task: picks the text extractor from the file's MIME type, runs it, and
// reports the outcome through the two lists shared by one run of the extraction queue.
//
// Thread-safety: extract_file may run on several threads at once; the lists guard themselves.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/shared_splitter.hpp"
#include "nollo/text_process/common.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::ingest {

/// An extractor: stores the chunks of the file at `path` (catalogue id `file_id`) as content
/// rows, or fails with an error whose message the queue reports. A file whose text could not be
/// decoded is marked through `status` ("ContentWriteFailed") before the extractor fails.
using Extractor = std::function<Result<void>(const std::string& path, std::int64_t file_id,
                                             const text_process::StatusSink& status)>;

/// MIME type (compared exactly, letter case included) to extractor.
using ExtractorTable = std::map<std::string, Extractor, std::less<>>;

/// The application's extractors: Markdown, PDF, EPUB, HTML (html.hpp) and DOCX, storing
/// into `pool`; Markdown and DOCX ask `splitter` for theirs (its error is that file's).
ExtractorTable default_extractors(const platform::sqlite::Pool& pool, SplitterSource splitter);

/// A list that tasks append to concurrently.
template <typename T>
class SharedList {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

/// What the tasks of one queue run report.
struct ExtractionLists {
  /// "File ID <id>: <message>" per failed extraction.
  SharedList<std::string> failures;
  /// Ids of files whose type has no extractor.
  SharedList<std::int64_t> unsupported;
};

/// One file: runs the extractor for `mime_type`, or records the file as unsupported. Every
/// failure counts: an extractor's error, and an exception or allocation failure escaping it,
/// add "File ID <id>: <message>" to the failure list and are logged at warn level with the path
/// and the whole reason (target "nollo::fileops::list_files"). `status` is handed to the
/// extractor and applies the status it records.
void extract_file(const ExtractorTable& extractors, const std::string& mime_type,
                  const std::string& path, std::int64_t file_id, ExtractionLists& lists,
                  const text_process::StatusSink& status);

}  // namespace nollo::ingest
