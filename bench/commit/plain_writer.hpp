#pragma once
// The plain side of the commit benchmarks: the file operations and flushes of one commit on a
// local dataset without the engine (put the transaction file and lock it for the commit's length,
// read the manifest, write the next one to a temporary file, move it to its version name only
// when absent with flush, link and folder flush, then refresh "_latest.manifest" by copy, flush,
// rename and folder flush). The next manifest's bytes are the current one's, so a commit here
// costs one manifest write of that size.

#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.hpp"
#include "vrell_table/format/uuid.hpp"

namespace bench::commit {

namespace fs = std::filesystem;

/// The commit loop's attempts per transaction.
constexpr std::uint32_t kAttempts = 5;

inline void write_file(const fs::path& path, const std::vector<char>& bytes, bool flush) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  if (flush) ::fsync(fd);
  ::close(fd);
}

inline std::vector<char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void flush_path(const fs::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
}

inline std::string unique() {
  return bench::must(vrell_table::format::uuid::Uuid::new_v4()).to_string();
}

/// The commit loop's pause before retry `retry`: random up to twice the lost attempt's time (at
/// least 5 ms), doubling per retry.
inline void pause_before(std::uint32_t retry, std::chrono::microseconds lost_attempt) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::int64_t base = std::max<std::int64_t>(5'000, lost_attempt.count());
  const std::int64_t mean = base << std::min<std::uint32_t>(retry - 1, 10);
  std::uniform_int_distribution<std::int64_t> spread(0, 2 * mean);
  std::this_thread::sleep_for(std::chrono::microseconds(spread(random)));
}

/// The same file operations and flushes without the engine; the next manifest's bytes are the
/// current one's.
class PlainWriter {
 public:
  explicit PlainWriter(const fs::path& dir) : dir_(dir), versions_(dir / "_versions") {
    while (fs::exists(versions_ / fmt::format("{}.manifest", version_ + 1))) ++version_;
  }

  void append_one(const std::string& file) {
    const std::vector<char> transaction(120, 'x');
    const fs::path claim = dir_ / "_transactions" / fmt::format("{}-{}.txn", version_, file);
    write_file(claim, transaction, /*flush=*/false);
    // The commit holds its claim locked until it ends, as commit_transaction does.
    const int lock = ::open(claim.c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(lock, LOCK_EX);
    struct Unlock {
      int fd;
      ~Unlock() { ::close(fd); }
    } unlock{lock};
    std::uint32_t lost = 0;  // races lost by this append, counted as the commit loop does
    while (true) {
      const auto started = bench::Clock::now();
      const std::vector<char> current = read_file(versions_ / fmt::format("{}.manifest", version_));
      const fs::path tmp = versions_ / fmt::format(".tmp_{}.manifest_{}", version_ + 1, unique());
      write_file(tmp, current, /*flush=*/false);
      flush_path(tmp, /*directory=*/false);
      const fs::path target = versions_ / fmt::format("{}.manifest", version_ + 1);
      const bool won = ::link(tmp.c_str(), target.c_str()) == 0;
      ::unlink(tmp.c_str());
      if (!won) {
        // As the commit loop: a random pause (none after the last of its five attempts, when
        // the commit side starts a new transaction), then every version committed meanwhile.
        if (++lost % kAttempts != 0) {
          pause_before(lost % kAttempts, std::chrono::duration_cast<std::chrono::microseconds>(
                                             bench::Clock::now() - started));
        }
        while (fs::exists(versions_ / fmt::format("{}.manifest", version_ + 1))) ++version_;
        continue;
      }
      ++version_;
      flush_path(versions_, /*directory=*/true);
      const fs::path staging = versions_ / fmt::format("{}.manifest-{}", version_, unique());
      fs::copy_file(target, staging);
      flush_path(staging, /*directory=*/false);
      fs::rename(staging, dir_ / "_latest.manifest");
      flush_path(dir_, /*directory=*/true);
      return;
    }
  }

 private:
  fs::path dir_;
  fs::path versions_;
  std::uint64_t version_ = 1;
};

}  // namespace bench::commit
