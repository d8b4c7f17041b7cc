#pragma once
// Programs run as whole processes, each measured the same way (wall time from start to exit,
// peak resident memory from the kernel's accounting), for benchmarks that compare this
// project's programs with others on the same files.
//
// Thread-safety: one run at a time per thread; runs on separate threads do not interfere.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bench::pdf {

struct Measured {
  /// Exit status, or 128 + the signal that ended it; none when it was stopped at the time-out
  /// or did not start.
  std::optional<int> status;
  bool timed_out = false;
  double seconds = 0;
  /// Peak resident set, in megabytes.
  double peak_mb = 0;
  /// What the program wrote to standard error (at most a few kilobytes).
  std::string errors;
};

/// Runs `program` with `args`, standard output into `stdout_path` (discarded when none), and
/// stops it after `timeout`. The
/// run is made by a fresh process of this benchmark (`measure_main`), whose small memory is
/// all the child starts from: a child started from the benchmark itself would count the
/// benchmark's own peak as its own.
Measured run_measured(const std::filesystem::path& program, std::span<const std::string> args,
                      std::chrono::seconds timeout,
                      const std::optional<std::filesystem::path>& stdout_path = std::nullopt);

/// True when this process was started by `run_measured` to make a run; `measure_main` then is
/// the whole of `main`.
bool is_measure_call(int argc, char** argv);
int measure_main(int argc, char** argv);

/// The program's path found on PATH, or none.
std::optional<std::filesystem::path> find_program(std::string_view name);
/// The same for a program the benchmark cannot do without: ends the benchmark with a message
/// naming `package` when it is missing.
std::filesystem::path require_program(std::string_view name, std::string_view package);

/// A new empty folder for the benchmark's files, named after `name` and this process.
std::filesystem::path scratch_folder(std::string_view name);

/// This benchmark's own executable, for running one side of a comparison as a process too.
std::filesystem::path self();

/// The words of `text` (runs of characters other than white space), in order.
std::vector<std::string> words(std::string_view text);

/// "same N words" when both texts hold the same words in the same order, else where they
/// first differ.
std::string compare_words(std::string_view ours, std::string_view theirs);

/// The whole file.
std::string read_file(const std::filesystem::path& path);

/// The median of `values`. Requires: not empty.
double median(std::vector<double> values);

}  // namespace bench::pdf
