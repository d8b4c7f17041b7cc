#pragma once
// Extraction in worker processes: a table of extractors (extract_file.hpp) whose every entry
// hands its file to a worker (extraction_worker.hpp) under the file's limits
// (extraction_limits.hpp) and stores the chunks the worker sends, so that the queue's order,
// parallelism, marking and reporting stay as they are. A file that passes a limit or whose
// worker dies of its fault fails with that reason; a worker that cannot be started leaves its
// file queued; one that a stop or a signal from outside ends (extraction_limits.hpp) leaves
// its file queued for the next run, neither counted nor reported (a warning is logged for the
// signal).
//
// The worker program is found by one rule, the same for the application, its tests and
// benchmarks: the setting ZORV_EXTRACT_WORKER when it is set, else "zorv-extract" beside the
// running executable.
//
// Thread-safety: the table's extractors may run on several threads at once; each takes a
// worker of its own for the file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nollo/error.hpp"
#include "nollo/ingest/extract_file.hpp"
#include "nollo/ingest/extraction_limits.hpp"
#include "nollo/ingest/extraction_worker.hpp"
#include "platform/sqlite/pool.hpp"

namespace nollo::ingest {

/// The setting that names the worker program.
inline constexpr std::string_view kWorkerProgramSetting = "ZORV_EXTRACT_WORKER";
/// The worker program's file name beside the running executable.
inline constexpr std::string_view kWorkerProgramName = "zorv-extract";

/// The worker program: ZORV_EXTRACT_WORKER when set and not empty, else "zorv-extract" in the
/// folder of the running executable. Errors: the running executable cannot be told.
[[nodiscard]] Result<std::filesystem::path> worker_program();

/// Threads of each worker's pool: the machine's cores shared among the queue's workers.
std::size_t worker_threads();

struct WorkerSettings {
  std::filesystem::path program;
  /// Where the workers find the splitter's tokenizer file (shared_splitter.hpp).
  std::filesystem::path resource_dir;
  ExtractionLimits limits{};
  /// The types handed to workers; the worker program must have an extractor for each.
  std::vector<std::string> mime_types = extracted_mime_types();
  std::size_t threads = worker_threads();
  std::chrono::milliseconds start_timeout{10'000};
};

/// The application's settings: worker_program() and `resource_dir`. Errors: worker_program's.
[[nodiscard]] Result<WorkerSettings> application_workers(std::filesystem::path resource_dir);

/// The command that starts a worker with `settings`.
WorkerCommand worker_command(const WorkerSettings& settings);

/// Extractors for settings.mime_types that run in workers and store into `pool`. The workers
/// are kept while the table lives, each taking file after file, and end with it: build one
/// table per run. A stop through `stop` kills the running workers (their files stay queued)
/// and starts no more.
ExtractorTable worker_extractors(const platform::sqlite::Pool& pool, WorkerSettings settings,
                                 std::stop_token stop = {});

/// With `workers`, worker_extractors; without, the application's extractors in this process
/// (default_extractors).
ExtractorTable extractors_for(const platform::sqlite::Pool& pool, const SplitterSource& splitter,
                              const std::optional<WorkerSettings>& workers,
                              std::stop_token stop = {});

}  // namespace nollo::ingest
