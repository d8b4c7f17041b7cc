#pragma once
// The extraction queue: every file still "FileQueued", smallest first, each extracted by its own
// task with at most a fixed number running at once. A file that cannot be extracted is marked
// "ContentWriteFailed" with its reason (and the version that failed it) as soon as its task
// ends, so later runs leave it alone until it changes or a newer version runs; afterwards the
// files whose type has no extractor are marked "MimeFailed". The extractors may run in this
// process or hand each file to a worker process (worker_extractors.hpp).
//
// Thread-safety: runs may overlap (each has its own lists and workers), but the indexing
// commands serialise them.

#include <cstddef>
#include <stop_token>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/ingest/extract_file.hpp"
#include "nollo/models/files.hpp"

namespace nollo::ingest {

inline constexpr std::size_t kExtractionTasks = 3;

/// What one pass of the queue did not extract.
struct ExtractionOutcome {
  /// The files it tried and could not extract, in the order their tasks ended.
  std::vector<FailedFile> failed;
  /// The files whose type has no extractor (marked "MimeFailed"), smallest first.
  std::vector<models::files::File> unsupported;
};

/// Runs one pass over the catalogue of `files` with `extractors`, blocking until every task
/// has ended, and returns what it did not extract. First the files that an older version of
/// the application failed are queued again (FileRepository::requeue_failed_before with
/// kAppVersion), so each is tried once by this one. Prints "<n> tasks failed." and logs its start and end (target
/// "nollo::fileops::list_files"); each failed file is logged by its task and marked failed
/// (unless it stays queued, see Extractor and extract_file), and a status an extractor
/// records is set through `files` at once. A mark that cannot be stored is logged at error
/// level and leaves the file queued. A stop request starts no more tasks; the running ones
/// finish (those of an in-process table) or are cut short with their files queued (a worker
/// table's, built with the same stop token); the run fails with "Content extraction
/// stopped". Errors: the database error of the re-queueing, of the selection or of the
/// "MimeFailed" update.
[[nodiscard]] Result<ExtractionOutcome> run_extraction_queue(
    const models::files::FileRepository& files, const ExtractorTable& extractors,
    std::stop_token stop = {}, std::size_t max_tasks = kExtractionTasks);

}  // namespace nollo::ingest
