// The indexing commands: run the graph "folder_walker" over a chosen path, or over the demo
// folder after downloading the demo document into it.

#include "nollo/ingest/indexing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "nodrin/quote.hpp"
#include "nollo/fileops/list_files.hpp"
#include "nollo/ingest/actions.hpp"
#include "nollo/ingest/run_reports.hpp"
#include "nollo/ingest/run_turn.hpp"
#include "nollo/logging.hpp"
#include "platform/dirs/dirs.hpp"
#include "platform/http/client.hpp"
#include "platform/log/log.hpp"
#include "platform/result/try.hpp"

namespace nollo::ingest {
namespace {

// One demo download and its run at a time: both write the same demo file.
std::mutex& demo_lock() {
  static std::mutex lock;
  return lock;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// One run of the graph in the indexing turn.
Result<RunAnswer> run_graph(const nodrin::DagExecutor& executor,
                            const models::files::FileRepository& files, const std::string& path) {
  return run_in_turn(files, [&](std::shared_ptr<const void> hold, const std::string& report) {
    return executor.execute_dag(
        kGraphName,
        {{"path", nodrin::DataValue(path)}, {std::string(kReportInput), nodrin::DataValue(report)}},
        std::move(hold));
  });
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

Result<RunAnswer> add_parent_folder(const nodrin::DagExecutor& executor,
                                    const models::files::FileRepository& files,
                                    const std::string& selected) {
  // A catalogued path that is gone from disk is walked too: the walk removes it.
  if (auto checked = fileops::list_files::check_chosen_path(selected);
      !checked && !fileops::list_files::gone_but_catalogued(files, selected)) {
    return std::unexpected(std::move(checked).error());
  }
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
  // The demo folder is made above, so the walk never removes it: no note to give.
  auto indexed = run_graph(executor, files, folder.string());
  if (downloaded) {
    if (!indexed) return std::unexpected(std::move(indexed).error());
    return {};
  }
  std::string text = fmt::format("Failed to download the file: {}", status);
  if (!indexed) text += "; indexing the demo folder failed: " + indexed.error().message();
  return std::unexpected(Error(text));
}

}  // namespace nollo::ingest
