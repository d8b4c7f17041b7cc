#pragma once
// What the cleanup and compaction tests share: files aged on purpose, versions read back whole
// without asserting (the crash tests count failures themselves), and the rows of a version as a
// multiset.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "vrell/dataset.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell_core/utils/temporal.hpp"

namespace vrell::testing {

/// Sets the modification time of `path` to now - `age` (negative: in the future).
inline bool set_age(const std::filesystem::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

/// Creates `path` (and its folders) holding `bytes` bytes, last modified `age` ago.
inline bool make_file(const std::filesystem::path& path, std::chrono::seconds age,
                      std::size_t bytes = 10) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
  }
  return set_age(path, age);
}

/// Column `column` (int64) of every live row, or an error when any part cannot be read.
inline vrell_core::Result<std::multiset<std::int64_t>> try_rows(const dataset::Dataset& ds,
                                                                const std::string& column) {
  auto scan = ds.scan();
  const std::vector<std::string> columns = {column};
  VRELL_TRY(scan.project(columns));
  VRELL_ASSIGN_OR_RETURN(auto stream, scan.try_into_stream());
  std::multiset<std::int64_t> out;
  while (auto item = stream->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    const auto& values = static_cast<const arrow::Int64Array&>(*(**item)->column(0));
    for (std::int64_t i = 0; i < values.length(); ++i) out.insert(values.Value(i));
  }
  return out;
}

}  // namespace vrell::testing
