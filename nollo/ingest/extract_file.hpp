#pragma once
// The per-file extraction task: picks the text extractor from the file's MIME type, runs it, and
// reports the outcome through the two lists shared by one run of the extraction queue.
//
// Thread-safety: extract_file may run on several threads at once; the lists guard themselves.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/shared_splitter.hpp"
#include "nollo/text_process/common.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::ingest {

/// An extractor: stores the chunks of the file at `path` (catalogue id `file_id`) as content
/// rows, or fails with an error whose message the queue reports. A file that fails is marked
/// "ContentWriteFailed" with its reason and tried again once it changes or a newer version of
/// the application runs (extraction_queue.hpp); an extractor
/// that fails for a reason of the application's own rather than the file's (the catalogue
/// refused the chunks, the splitter could not be loaded) records "FileQueued" through `status`
/// first, and the file stays queued for the next run. Chunks stored before a failure stay.
using Extractor = std::function<Result<void>(const std::string& path, std::int64_t file_id,
                                             const text_process::StatusSink& status)>;

/// What an extractor records through `status` for a file it was cut short on for a reason of
/// nobody's file (the run stopped, its worker was ended from outside): the file stays queued
/// for the next run and is neither counted nor reported. Not a value of to_scan: the task
/// keeps it to itself.
inline constexpr std::string_view kPutOff = "PutOff";

/// MIME type (compared exactly, letter case included) to extractor.
using ExtractorTable = std::map<std::string, Extractor, std::less<>>;

/// The application's extractors: Markdown, PDF, EPUB, HTML (html.hpp) and DOCX, storing
/// into `pool`, in this process; Markdown and DOCX ask `splitter` for theirs (a failure to
/// build it is the application's, and leaves the file queued).
ExtractorTable default_extractors(const platform::sqlite::Pool& pool, SplitterSource splitter);

/// The same extractors handing each document's chunks to `sink` (a worker's, which sends them
/// to the application).
ExtractorTable extractors_over(const text_process::ContentSink& sink,
                               const SplitterSource& splitter);

/// The MIME types of the application's extractors.
std::vector<std::string> extracted_mime_types();

/// True for the types whose extractor asks for the splitter (Markdown, DOCX).
bool uses_splitter(std::string_view mime_type);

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

/// A file one task could not extract.
struct FailedFile {
  std::int64_t id = 0;
  std::string path;
  /// The error's full form (its message and causes).
  std::string reason;
  /// The outermost message, which the queue's count of failures is made of.
  std::string message;
  /// The failure was the application's, not the file's: the file stays queued.
  bool stays_queued = false;

  /// "File ID <id>: <message>".
  std::string entry() const;
};

/// What the tasks of one queue run report.
struct ExtractionLists {
  /// One per failed extraction.
  SharedList<FailedFile> failures;
  /// Ids of files whose type has no extractor.
  SharedList<std::int64_t> unsupported;
};

/// One file: runs the extractor for `mime_type`, or records the file as unsupported. Every
/// failure counts: an extractor's error, and an exception or allocation failure escaping it,
/// add the file to the failure list and are logged at warn level with the path and the whole
/// reason (target "nollo::fileops::list_files"); the failure is also returned. `status` is
/// handed to the extractor and applies the status it records, "FileQueued" aside (which only
/// sets stays_queued). Faults of the machine rather than the file stay queued too: memory
/// running out in this process, descriptors running out (a reason that ends in the system's
/// words for EMFILE or ENFILE). A file the extractor put off (kPutOff), or left queued once
/// `stop` was requested, was cut short: it is neither counted nor logged. Marking the failed file is the caller's.
std::optional<FailedFile> extract_file(const ExtractorTable& extractors,
                                       const std::string& mime_type, const std::string& path,
                                       std::int64_t file_id, ExtractionLists& lists,
                                       const text_process::StatusSink& status,
                                       const std::stop_token& stop = {});

}  // namespace nollo::ingest
