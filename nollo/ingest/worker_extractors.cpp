/*
 * Builds a table of extractors that pass each file to a worker process and store the slices it
 * sends back. The entries share one pool, one set of limits and one sink. A call takes an idle
 * worker or starts one, runs the job, gives the worker back, and then turns the way the run ended
 * into file statuses and a result. Without worker settings, the default extractors are used
 * instead.
 */
#include "nollo/ingest/worker_extractors.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "nollo/ingest/extraction_queue.hpp"
#include "nollo/models/files.hpp"
#include "platform/log/log.hpp"
#include "platform/process/process.hpp"

namespace nollo::ingest {
namespace {

using text_process::SliceSink;
using text_process::StatusSink;

constexpr std::string_view kTarget = "nollo::ingest";

// Idle workers, for the next file of the run.
class WorkerPool {
 public:
  WorkerPool(WorkerCommand command, std::stop_token stop)
      : command_(std::move(command)), stop_(std::move(stop)) {}

  // All leave at once; their destructors reap them.
  ~WorkerPool() {
    for (auto& worker : idle_) worker->hang_up();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  Result<std::unique_ptr<ExtractionWorker>> acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto worker = std::move(idle_.back());
        idle_.pop_back();
        return worker;
      }
    }
    // The mutex is released by now, so a slow start does not hold up tasks that take or return
    // other workers.
    return ExtractionWorker::start(command_, stop_);
  }

  void release(std::unique_ptr<ExtractionWorker> worker) {
    // The parameter owns the worker, so returning here destroys it, before the mutex is taken.
    // After a stop request no worker goes back to the idle list.
    if (!worker->reusable() || stop_.stop_requested()) return;  // ends it
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(worker));
  }

  const std::stop_token& stop() const { return stop_; }

 private:
  WorkerCommand command_;
  std::stop_token stop_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ExtractionWorker>> idle_;
};

// Held by shared_ptr in each extractor, so the pool and its idle workers last until the last
// extractor, or copy of one, is gone.
struct Shared {
  Shared(WorkerCommand command, std::stop_token stop, ExtractionLimits limits, SliceSink sink)
      : pool(std::move(command), std::move(stop)), limits(limits), sink(std::move(sink)) {}
  WorkerPool pool;
  ExtractionLimits limits;
  SliceSink sink;
  // The workers' slices are stored one at a time, in the order they wait: polling for the
  // catalogue's write lock through its busy timeout would let the others starve one.
  std::mutex storing;
};

std::uint64_t size_of(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A size that cannot be read counts as 0: the job still goes ahead, with the limits for an empty
  // file.
  return error ? 0 : size;
}

Extractor in_worker(std::shared_ptr<Shared> shared, std::string mime) {
  return [shared = std::move(shared), mime = std::move(mime)](
             const std::string& path, std::int64_t id, const StatusSink& status) -> Result<void> {
    const std::uint64_t size = size_of(path);
    const WorkerJob job{id, path, mime, shared->limits.memory_for(size),
                        shared->limits.time_for(size)};
    const auto queue = [&] {
      if (status) status(id, models::files::kFileQueued);
    };
    auto worker = shared->pool.acquire();
    if (!worker) {
      queue();  // the machine's or the application's fault, not the file's
      return std::unexpected(std::move(worker).error());
    }
    // The catalogue refusing the chunks leaves the file queued, as in this process.
    const SliceSink storing = [&](const models::content::ContentDB& slice,
                                  models::content::SlicePlace place) {
      // Locked for each slice, not for the whole file, so slices of several files may alternate.
      // The lock is dropped before queue(), which keeps the status callback from running while
      // other workers wait to store.
      std::unique_lock lock(shared->storing);
      auto stored = shared->sink(slice, place);
      lock.unlock();
      if (!stored) queue();
      return stored;
    };
    // The sink refers to locals of this call, so it is valid only until the call returns.
    const WorkerRun run = (*worker)->extract(job, storing, status, shared->pool.stop());
    // Given back before the statuses are written, so another file can use the worker meanwhile;
    // what follows needs only the run's own result.
    shared->pool.release(std::move(*worker));
    if (run.end == WorkerEnd::kOutside) {
      ZORV_WARN(kTarget,
                "The extractor of file ID {} was ended by signal {} from outside; the file "
                "stays queued for the next run",
                id, run.signal);
    }
    if (put_off(run.end) && status) status(id, kPutOff);
    // Comes after the kPutOff report, so for an end that is both put off and kept queued,
    // kFileQueued is the last status sent.
    if (stays_queued(run.end)) queue();
    return run_result(run, job);
  };
}

}  // namespace

Result<std::filesystem::path> worker_program() {
  // A variable set to an empty string counts as unset, and the program is then looked for beside
  // the running executable.
  if (const char* set = std::getenv(std::string(kWorkerProgramSetting).c_str());
      set != nullptr && *set != '\0') {
    return std::filesystem::path(set);
  }
  auto exe = platform::process::current_exe();
  if (!exe) return std::unexpected(Error(exe.error().message));
  return exe->parent_path() / kWorkerProgramName;
}

std::size_t worker_threads() {
  // hardware_concurrency() may return 0 when the count is unknown; that is taken as one core.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Rounds up, so the result is at least 1. With 8 cores and, say, 3 tasks, (8 + 2) / 3 gives 3
  // threads for each worker, 9 together.
  return (cores + kExtractionTasks - 1) / kExtractionTasks;
}

Result<WorkerSettings> application_workers(std::filesystem::path resource_dir) {
  auto program = worker_program();
  if (!program) return std::unexpected(std::move(program).error());
  WorkerSettings settings;
  settings.program = std::move(*program);
  settings.resource_dir = std::move(resource_dir);
  return settings;
}

WorkerCommand worker_command(const WorkerSettings& settings) {
  return {settings.program,
          {"--resources", settings.resource_dir.string(), "--threads",
           std::to_string(settings.threads)},
          settings.start_timeout};
}

ExtractorTable worker_extractors(const platform::sqlite::Pool& pool, WorkerSettings settings,
                                 std::stop_token stop) {
  auto shared = std::make_shared<Shared>(worker_command(settings), std::move(stop), settings.limits,
                                         text_process::catalogue_slice_sink(pool));
  ExtractorTable table;
  // Since the job carries the type, a worker that has finished a file of one type can take a file
  // of another next.
  for (const std::string& mime : settings.mime_types) table.emplace(mime, in_worker(shared, mime));
  return table;
}

ExtractorTable extractors_for(const platform::sqlite::Pool& pool, const SplitterSource& splitter,
                              const std::optional<WorkerSettings>& workers, std::stop_token stop) {
  if (!workers) return default_extractors(pool, splitter);
  return worker_extractors(pool, *workers, std::move(stop));
}

}  // namespace nollo::ingest
