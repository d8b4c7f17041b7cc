// The indexing commands: run the graph "folder_walker" over a chosen path, or over the demo
// folder after downloading the demo document into it.

#include "nollo/ingest/indexing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "nodrin/quote.hpp"
#include "nollo/fileops/list_files.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/run_reports.hpp"
#include "nollo/logging.hpp"
#include "nollo/models/content.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/http/client.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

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

// One demo download and its run at a time: both write the same demo file.
std::mutex& demo_lock() {
  static std::mutex lock;
  return lock;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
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

// Failures named in the answer: "<n> <what> could not be <done> (<the first few, each with its
// reason>[; and <k> more]); <where the log is>", or nothing when there are none.
std::optional<std::string> named_failures(const std::vector<std::string>& failures,
                                          std::string_view one, std::string_view many,
                                          std::string_view done) {
  constexpr std::size_t kNamed = 3;
  if (failures.empty()) return std::nullopt;
  const std::size_t named = std::min(kNamed, failures.size());
  return fmt::format(
      "{} {} could not be {} ({}{}); {}", failures.size(), failures.size() == 1 ? one : many, done,
      fmt::join(failures.begin(), failures.begin() + static_cast<std::ptrdiff_t>(named), "; "),
      failures.size() > named ? fmt::format("; and {} more", failures.size() - named) : "",
      log_file_hint());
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

// One run of the graph through the run gate; a node that failed, whether it stopped the run or
// was recorded under "error", entries the walk could not read, files the run tried and could
// not extract, and chunks that could not be embedded make the result an error carrying their
// texts.
Result<void> run_graph(const nodrin::DagExecutor& executor,
                       const models::files::FileRepository& files, const std::string& path) {
  // This run keeps its own copy of the hold until it has counted its failed chunks: a run that
  // started meanwhile would add failed chunks of its own to the count.
  const auto hold = run_gate().enter();
  const FailedChunks failed_chunks(files.pool());
  OpenReport report;
  auto run = executor.execute_dag(kGraphName,
                                  {{"path", nodrin::DataValue(path)},
                                   {std::string(kReportInput), nodrin::DataValue(report.id())}},
                                  hold);
  const RunReport reported = report.take();
  std::vector<std::string> problems;
  if (auto unread = named_failures(reported.unread, "file or folder", "files or folders", "read")) {
    problems.push_back(std::move(*unread));
  }
  if (!run) {
    problems.push_back(run.error().message());
  } else if (const auto it = run->find("error"); it != run->end()) {
    if (const auto* failures = it->second.get_if<std::vector<std::string>>()) {
      problems.insert(problems.end(), failures->begin(), failures->end());
    }
  }
  if (auto failed = named_failures(reported.unextracted, "file", "files", "extracted")) {
    problems.push_back(std::move(*failed));
  }
  if (auto failed = failed_chunks.after_run()) problems.push_back(std::move(*failed));
  if (!problems.empty())
    return std::unexpected(Error(fmt::format("{}", fmt::join(problems, "; "))));
  return {};
}

// The demo document goes to a side file first and replaces demo.pdf only once complete, so a
// broken transfer leaves the earlier demo file as it was and nothing half-written to walk.
class DemoDownload {
 public:
  explicit DemoDownload(std::filesystem::path target)
      : target_(std::move(target)), partial_(target_.string() + ".part") {}
  ~DemoDownload() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
  }

  // Writes the body of a 2xx response; other responses are discarded.
  bool take(long status, std::string_view chunk) {
    if (status < 200 || status > 299) return true;
    if (fd_ < 0 && !open()) return false;
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error_ = errno_text(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Moves the complete file into place (an empty body gives an empty file).
  Result<void> finish() {
    if (fd_ < 0 && !open()) return std::unexpected(Error(write_error_));
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(Error(errno_text(errno)));
    std::error_code error;
    std::filesystem::rename(partial_, target_, error);
    if (error) return std::unexpected(Error(error.message()));
    return {};
  }

  const std::string& write_error() const { return write_error_; }

 private:
  bool open() {
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) write_error_ = errno_text(errno);
    return fd_ >= 0;
  }

  std::filesystem::path target_;
  std::filesystem::path partial_;
  int fd_ = -1;
  std::string write_error_;
};

platform::http::Options demo_download_options() {
  platform::http::Options options;
  options.connect_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::minutes(10);
  options.max_body_bytes = 512ull << 20;
  return options;
}

// Downloads `url` to `target`; returns the response's status, or the error that ends the
// command before any graph run.
Result<long> download_demo(const std::string& url, const std::filesystem::path& target) {
  DemoDownload download(target);
  platform::http::Request request;
  request.url = url;
  auto status = platform::http::stream(
      request, demo_download_options(),
      [&](long code, std::string_view chunk) { return download.take(code, chunk); });
  if (!status) {
    Error cause = download.write_error().empty()
                      ? Error(status.error().message())
                      : Error("Failed to write the demo file: " + download.write_error());
    return std::unexpected(Error(std::move(cause)).context("Failed to download the file"));
  }
  if (*status < 200 || *status > 299) return *status;
  if (auto finished = download.finish(); !finished) {
    return std::unexpected(Error("Failed to write the demo file: " + finished.error().message())
                               .context("Failed to download the file"));
  }
  print_line("File downloaded successfully to " + nodrin::quoted(target.string()));
  return *status;
}

}  // namespace

Result<void> add_parent_folder(const nodrin::DagExecutor& executor,
                               const models::files::FileRepository& files,
                               const std::string& selected) {
  ZORV_TRY(fileops::list_files::check_chosen_path(selected));
  return run_graph(executor, files, selected);
}

Result<void> add_demo_file(const nodrin::DagExecutor& executor,
                           const models::files::FileRepository& files,
                           const std::string& selected) {
  const auto base = platform::dirs::data_dir();
  if (!base) {
    return std::unexpected(Error("There is no application-data directory for the demo file"));
  }
  const std::filesystem::path folder = *base / "zorv" / "demo";
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    return std::unexpected(Error(made.message()).context("Failed to create the demo folder"));
  }
  std::lock_guard lock(demo_lock());
  ZORV_ASSIGN_OR_RETURN(long status, download_demo(selected, folder / "demo.pdf"));
  const bool downloaded = status >= 200 && status <= 299;
  if (!downloaded) print_line(fmt::format("Failed to download the file: {}", status));
  auto indexed = run_graph(executor, files, folder.string());
  if (downloaded) return indexed;
  std::string text = fmt::format("Failed to download the file: {}", status);
  if (!indexed) text += "; indexing the demo folder failed: " + indexed.error().message();
  return std::unexpected(Error(text));
}

}  // namespace nollo::ingest
