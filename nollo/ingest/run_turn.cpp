// The indexing turn and a run's answer.

#include "nollo/ingest/run_turn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "nollo/ingest/run_reports.hpp"
#include "nollo/logging.hpp"
#include "nollo/models/content.hpp"
#include "platform/log/log.hpp"

namespace nollo::ingest {
namespace {

constexpr std::string_view kTarget = "nollo::fileops::list_files";

// One indexing run at a time. A run's hold closes the gate; the executor hands a copy to every
// attempt, so an action left running after its time-out keeps the gate closed until it ends.
class RunGate {
 public:
  // Waits until the gate is open, then closes it until the returned hold and all its copies
  // are gone.
  std::shared_ptr<const void> enter() {
    std::unique_lock lock(mutex_);
    open_.wait(lock, [this] { return !busy_; });
    busy_ = true;
    return std::shared_ptr<const void>(nullptr, [this](const void*) { leave(); });
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    open_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable open_;
  bool busy_ = false;
};

RunGate& run_gate() {
  // Never destroyed: a left-over action may release its hold while the process exits.
  static RunGate* gate = new RunGate;
  return *gate;
}

// Where the reasons of failed files can be read: today's log file.
std::string log_file_hint() {
  if (const auto* guard = LOGGER_GUARD.get(); guard != nullptr && guard->writer() != nullptr) {
    return "the reasons are in the log file " +
           guard->writer()->path_for(std::chrono::system_clock::now()).string();
  }
  return "no log file is being written (with BRASK_LOG=warn the console shows the reasons)";
}

// The chunks the embed action marks failed in one run: those marked after it that were not
// before.
class FailedChunks {
 public:
  explicit FailedChunks(const platform::sqlite::Pool& pool) : pool_(pool), before_(count()) {}

  // "<n> chunks could not be embedded; ..." after a run with failed chunks.
  std::optional<std::string> after_run() const {
    const auto after = count();
    if (!after || !before_ || *after <= *before_) return std::nullopt;
    const std::int64_t failed = *after - *before_;
    return fmt::format("{} {} could not be embedded; {}", failed, failed == 1 ? "chunk" : "chunks",
                       log_file_hint());
  }

 private:
  std::optional<std::int64_t> count() const {
    auto n = models::content::count_content_by_status(pool_, models::content::kEmbeddingFailed);
    if (!n) {
      ZORV_WARN(kTarget, "Could not count the chunks that failed: {}", n.error().to_string());
      return std::nullopt;
    }
    return *n;
  }

  const platform::sqlite::Pool& pool_;
  std::optional<std::int64_t> before_;
};

// "<n> <what> <verb> (<the first few>[; and <k> more]); <after>", or nothing when there are
// none.
std::optional<std::string> named(const std::vector<std::string>& entries, std::string_view one,
                                 std::string_view many, std::string_view after) {
  constexpr std::size_t kNamed = 3;
  if (entries.empty()) return std::nullopt;
  const std::size_t shown = std::min(kNamed, entries.size());
  return fmt::format(
      "{} {} ({}{}); {}", entries.size(), entries.size() == 1 ? one : many,
      fmt::join(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shown), "; "),
      entries.size() > shown ? fmt::format("; and {} more", entries.size() - shown) : "", after);
}

// A run's report, closed with the object.
class OpenReport {
 public:
  OpenReport() : id_(RunReports::instance().open()) {}
  ~OpenReport() { (void)RunReports::instance().close(id_); }
  OpenReport(const OpenReport&) = delete;
  OpenReport& operator=(const OpenReport&) = delete;
  const std::string& id() const { return id_; }
  RunReport take() { return RunReports::instance().close(id_); }

 private:
  std::string id_;
};

void add(std::vector<std::string>& problems, std::optional<std::string> problem) {
  if (problem) problems.push_back(std::move(*problem));
}

}  // namespace

Result<RunAnswer> run_in_turn(const models::files::FileRepository& files, const RunBody& body) {
  // This run keeps its own copy of the hold until it has counted its failed chunks: a run that
  // started meanwhile would add failed chunks of its own to the count.
  const auto hold = run_gate().enter();
  const FailedChunks failed_chunks(files.pool());
  OpenReport report;
  auto run = body(hold, report.id());
  const RunReport reported = report.take();
  std::vector<std::string> problems;
  add(problems, named(reported.unread, "file or folder could not be read",
                      "files or folders could not be read", log_file_hint()));
  if (!run) {
    problems.push_back(run.error().message());
  } else if (const auto it = run->find("error"); it != run->end()) {
    if (const auto* failures = it->second.get_if<std::vector<std::string>>()) {
      problems.insert(problems.end(), failures->begin(), failures->end());
    }
  }
  add(problems, named(reported.unextracted, "file could not be extracted",
                      "files could not be extracted", log_file_hint()));
  add(problems, named(reported.unsupported, "file was not read: its type is not one that is read",
                      "files were not read: their type is not one that is read",
                      "Markdown, PDF, DOCX, EPUB and HTML files are read"));
  add(problems, failed_chunks.after_run());
  RunAnswer note;
  if (!reported.gone.empty()) note = fmt::format("{}", fmt::join(reported.gone, "; "));
  if (problems.empty()) return note;
  if (note) problems.push_back(std::move(*note));
  return std::unexpected(Error(fmt::format("{}", fmt::join(problems, "; "))));
}

}  // namespace nollo::ingest
