#include "platform/log/daily_file_writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/dirs/dirs.hpp"
#include "platform/log/format.hpp"

namespace platform::log {

DailyFileWriter::DailyFileWriter(PrivateTag, std::filesystem::path folder, std::string prefix,
                                 std::size_t capacity)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), queue_(capacity) {}

std::expected<std::shared_ptr<DailyFileWriter>, Error> DailyFileWriter::open(
    std::filesystem::path folder, std::string prefix, std::size_t capacity, TimePoint now) {
  // The logs name the user's files and what went wrong with them: the folder is the user's own.
  if (auto made = dirs::create_private_folder(folder); !made) {
    return std::unexpected(
        Error{"cannot create log folder " + folder.string() + ": " + made.error()});
  }
  auto writer = std::make_shared<DailyFileWriter>(PrivateTag{}, std::move(folder),
                                                  std::move(prefix), capacity);
  if (!writer->open_day(format_utc_date(now))) {
    return std::unexpected(Error{"cannot open log file " + writer->path_for(now).string() + ": " +
                                 std::strerror(errno)});
  }
  writer->thread_ = std::thread([w = writer.get()] { w->run(); });
  return writer;
}

DailyFileWriter::~DailyFileWriter() {
  stop();
  if (file_ != nullptr) std::fclose(file_);
}

std::filesystem::path DailyFileWriter::path_for(TimePoint time) const {
  return folder_ / (prefix_ + "." + format_utc_date(time));
}

bool DailyFileWriter::write(TimePoint time, std::string line) {
  // Count first so that flush() never misses a line that is already queued.
  {
    std::lock_guard lock(progress_mutex_);
    ++accepted_;
  }
  if (queue_.try_push(Line{time, std::move(line)})) return true;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(progress_mutex_);
    ++finished_;
  }
  progress_.notify_all();
  return false;
}

void DailyFileWriter::flush() {
  std::unique_lock lock(progress_mutex_);
  const std::uint64_t target = accepted_;
  progress_.wait(lock, [&] { return finished_ >= target; });
}

void DailyFileWriter::stop() {
  std::call_once(stop_once_, [this] {
    queue_.close();
    if (thread_.joinable()) thread_.join();
  });
}

bool DailyFileWriter::open_day(const std::string& date) {
  const std::filesystem::path path = folder_ / (prefix_ + "." + date);
  // Created readable by the user alone; O_APPEND as "a" would.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  file_date_ = date;
  return true;
}

void DailyFileWriter::write_line(const Line& line) {
  const std::string date = format_utc_date(line.time);
  // A line stamped just before midnight may arrive after one of the next day: it joins the
  // newer file, since earlier days' files are not reopened.
  if (date > file_date_ && !open_day(date)) {
    // The new day's file cannot be opened: keep writing to the current one rather than lose
    // the line.
    if (file_ == nullptr) return;
  }
  std::fwrite(line.text.data(), 1, line.text.size(), file_);
}

void DailyFileWriter::run() {
  ::pthread_setname_np(::pthread_self(), "log-writer");
  while (true) {
    std::vector<Line> batch = queue_.pop_all();
    if (batch.empty()) break;
    for (const Line& line : batch) write_line(line);
    if (file_ != nullptr) std::fflush(file_);
    {
      std::lock_guard lock(progress_mutex_);
      finished_ += batch.size();
    }
    progress_.notify_all();
  }
}

}  // namespace platform::log
