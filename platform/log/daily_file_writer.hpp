#pragma once
// A non-blocking writer of daily log files "<prefix>.<YYYY-MM-DD>" (UTC dates) in one folder.
// Callers hand over finished lines; one background thread appends them to the file of the line's
// own day, so the first line after midnight UTC opens the next day's file. Files of earlier days
// are left alone. Lines arriving while the queue is full are dropped. The folder is made the
// user's own (0700) and the files are created readable by the user alone (0600).
//
// Thread-safety: write() and flush() may be called from any thread. Errors of the background
// writes stay with the writer (the line is lost); callers never see them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/log/bounded_queue.hpp"

namespace platform::log {

struct Error {
  std::string message;
  const std::string& to_string() const { return message; }
};

class DailyFileWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128000;
  using TimePoint = std::chrono::system_clock::time_point;

  /// Creates `folder` with any missing parents and opens (appending, creating when absent) the
  /// file of the day of `now`, then starts the background thread.
  /// Errors: the folder cannot be created or the file cannot be opened.
  [[nodiscard]] static std::expected<std::shared_ptr<DailyFileWriter>, Error> open(
      std::filesystem::path folder, std::string prefix, std::size_t capacity = kDefaultCapacity,
      TimePoint now = std::chrono::system_clock::now());

  ~DailyFileWriter();
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  /// Queues `line` (which should end in a line feed) for the file of the day of `time`.
  /// Returns false when the line was dropped: queue full, or the writer stopped.
  bool write(TimePoint time, std::string line);

  /// Blocks until every line accepted before the call has been written (or dropped on error).
  void flush();

  /// Writes what is queued, then ends the background thread. Later lines are dropped.
  void stop();

  /// The path of the file for the UTC day of `time`.
  std::filesystem::path path_for(TimePoint time) const;

  std::size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Line {
    TimePoint time;
    std::string text;
  };
  struct PrivateTag {};

 public:
  DailyFileWriter(PrivateTag, std::filesystem::path folder, std::string prefix,
                  std::size_t capacity);

 private:
  [[nodiscard]] bool open_day(const std::string& date);
  void run();
  void write_line(const Line& line);

  const std::filesystem::path folder_;
  const std::string prefix_;
  BoundedQueue<Line> queue_;
  std::FILE* file_ = nullptr;  // touched by the background thread only, once it runs
  std::string file_date_;
  std::atomic<std::size_t> dropped_{0};

  std::mutex progress_mutex_;
  std::condition_variable progress_;
  std::uint64_t accepted_ = 0;  // guarded by progress_mutex_
  std::uint64_t finished_ = 0;  // guarded by progress_mutex_

  std::once_flag stop_once_;
  std::thread thread_;
};

/// Keeps a writer's background thread alive: destroying the guard stops the writer (after the
/// queued lines are written). Movable, not copyable.
class WriterGuard {
 public:
  explicit WriterGuard(std::shared_ptr<DailyFileWriter> writer) : writer_(std::move(writer)) {}
  ~WriterGuard() {
    if (writer_) writer_->stop();
  }
  WriterGuard(WriterGuard&&) noexcept = default;
  WriterGuard& operator=(WriterGuard&&) = delete;
  WriterGuard(const WriterGuard&) = delete;
  WriterGuard& operator=(const WriterGuard&) = delete;

  DailyFileWriter* writer() const { return writer_.get(); }

 private:
  std::shared_ptr<DailyFileWriter> writer_;
};

}  // namespace platform::log
