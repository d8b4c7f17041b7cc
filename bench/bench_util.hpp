#pragma once
// Small helpers shared by the benchmark programs.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

/// The value of `r`; on an error prints it and ends the program (benchmarks have no caller to
/// report to).
template <typename T, typename E>
T must(std::expected<T, E> r) {
  if (!r) {
    std::fprintf(stderr, "error: %s\n", r.error().to_string().c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

/// A fresh folder under the system temp folder ("<prefix>-XXXXXX"), removed with everything in it
/// when the benchmark ends.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace bench
