#include "nollo/ingest/extraction_queue.hpp"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "nollo/logging.hpp"
#include "nollo/version.hpp"
#include "platform/log/log.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::fileops::list_files";

using models::files::File;

// Hands out the selected files in order to the workers; a worker takes the next one as soon as
// its previous task has ended, so tasks start in size order with at most `max_tasks` at once.
class FileFeed {
 public:
  FileFeed(std::vector<File> files, std::stop_token stop)
      : files_(std::move(files)), stop_(std::move(stop)) {}

  const File* next() {
    std::lock_guard lock(mutex_);
    if (next_ == files_.size() || stop_.stop_requested()) return nullptr;
    return &files_[next_++];
  }

  bool stopped_early() const {
    std::lock_guard lock(mutex_);
    return next_ < files_.size();
  }

  // The files of `ids`, in feed order.
  std::vector<File> files_of(const std::vector<std::int64_t>& ids) const {
    const std::unordered_set<std::int64_t> wanted(ids.begin(), ids.end());
    std::lock_guard lock(mutex_);
    std::vector<File> found;
    for (const File& file : files_) {
      if (wanted.contains(file.id)) found.push_back(file);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<File> files_;
  std::size_t next_ = 0;
  std::stop_token stop_;
};

// Marks a file that cannot be extracted at once: later runs leave it alone until it changes,
// also when this run does not get to its end.
void mark_failed(const models::files::FileRepository& files, const FailedFile& failed) {
  if (failed.stays_queued) return;
  if (auto marked = files.mark_failed(failed.id, failed.reason); !marked) {
    ZORV_ERROR(kTarget, "Could not mark file ID {} \"{}\": {}", failed.id,
               models::files::kContentWriteFailed, marked.error().to_string());
  }
}

void work(FileFeed& feed, const models::files::FileRepository& files,
          const ExtractorTable& extractors, ExtractionLists& lists,
          const text_process::StatusSink& status, const std::stop_token& stop) {
  while (const File* file = feed.next()) {
    try {
      const std::string mime = file->mime_type.value_or("application/octet-stream");
      if (auto failed =
              extract_file(extractors, mime, file->path, file->id, lists, status, stop)) {
        mark_failed(files, *failed);
      }
    } catch (...) {
      // Reporting the failure failed too (memory ran out): it still counts, and the task
      // goes on with the next file rather than ending the process. Not marked: the next run
      // tries the file again.
      try {
        lists.failures.push(FailedFile{file->id, file->path, "ran out of memory",
                                       "ran out of memory", /*stays_queued=*/true});
      } catch (...) {
      }
    }
  }
}

}  // namespace

Result<ExtractionOutcome> run_extraction_queue(const models::files::FileRepository& files,
                                               const ExtractorTable& extractors,
                                               std::stop_token stop, std::size_t max_tasks) {
  ZORV_INFO(kTarget, "Start Content Extraction");
  // A version newer than the one that failed a file may extract it: each is tried once more.
  if (auto requeued = files.requeue_failed_before(kAppVersion); !requeued) {
    return std::unexpected(Error(requeued.error().to_string()));
  } else if (!requeued->empty()) {
    ZORV_INFO(kTarget, "{} files that an earlier version could not extract are tried again",
              requeued->size());
  }
  auto queued = files.list_by_to_extract(models::files::kFileQueued);
  if (!queued) return std::unexpected(Error(queued.error().to_string()));

  // A status an extractor records is applied at once, before the file's outcome is counted.
  const text_process::StatusSink status = [&files](std::int64_t id, std::string_view to_scan) {
    if (auto set = files.file_update_status(id, to_scan); !set) {
      ZORV_ERROR(kTarget, "Could not mark file ID {} \"{}\": {}", id, to_scan,
                 set.error().to_string());
    }
  };
  ExtractionLists lists;
  FileFeed feed(std::move(*queued), stop);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < max_tasks; ++i) {
      workers.emplace_back([&] { work(feed, files, extractors, lists, status, stop); });
    }
  }  // every task has ended here

  std::vector<FailedFile> failed = lists.failures.items();
  print_line(fmt::format("{} tasks failed.", failed.size()));
  const std::vector<std::int64_t> unsupported = lists.unsupported.items();
  if (auto marked = files.bulk_update_status(unsupported, models::files::kMimeFailed); !marked) {
    return std::unexpected(Error(marked.error().to_string()));
  }
  // A stop cuts the running files short too, when no file was left to start.
  if (feed.stopped_early() || stop.stop_requested()) {
    ZORV_INFO(kTarget, "Content extraction stopped before its end");
    return std::unexpected(Error("Content extraction stopped"));
  }
  ZORV_INFO(kTarget, "Completed Content Extraction");
  return ExtractionOutcome{std::move(failed), feed.files_of(unsupported)};
}

}  // namespace nollo::ingest
