/*
 * Runs a program in a process of its own and reports its time, peak memory, exit status and
 * errors. A run takes two steps: `run_measured` starts this same executable again with a marker
 * argument, and that small process starts the program, waits for it and prints a report that the
 * first one parses. This works only if `main` tests `is_measure_call` before it reads its own
 * arguments. The report's layout is shared by `measure_main` and `run_measured`, so they must
 * change together. The remaining functions find programs, make scratch folders and compare texts.
 */
#include "bench/pdf_common/measured_run.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/process.hpp"

namespace bench::pdf {

namespace {

constexpr std::string_view kMeasure = "--measure-run";

// Runs `program` and waits at most `timeout_ms` for it; the measured run in `out`.
void measure(const char* program, std::span<const std::string> args, long timeout_ms,
             const char* stdout_path, Measured& out) {
  // The process id keeps runs made by different processes from writing to the same file.
  auto errors =
      std::filesystem::temp_directory_path() / fmt::format("zorv-bench-stderr-{}", ::getpid());
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  options.stdout_path = stdout_path;
  options.stderr_path = errors;
  // Makes the child the leader of its own process group, which the kill by negative id below needs
  // in order to reach the processes the child started as well.
  options.new_session = true;
  // Taken before the spawn, so the cost of starting the process is part of the time.
  auto start = std::chrono::steady_clock::now();
  auto child = platform::process::spawn(program, args, options);
  if (!child) {
    out.errors = child.error().message;
    return;
  }
  // wait4 gives the child's own peak memory; the Child handle is not waited on.
  int status = 0;
  rusage usage{};
  auto deadline = start + std::chrono::milliseconds(timeout_ms);
  // With WNOHANG the call returns 0 while the child runs and its id once it has ended. The
  // deadline is looked at only after that, so a program found finished is not reported as timed
  // out.
  while (::wait4(child->pid(), &status, WNOHANG, &usage) != child->pid()) {
    if (std::chrono::steady_clock::now() > deadline) {
      out.timed_out = true;
      ::kill(-child->pid(), SIGKILL);
      ::wait4(child->pid(), &status, 0, &usage);
      break;
    }
    // The pause limits how finely time is measured: an exit may be noticed about 0.2 ms late.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives `ru_maxrss` in kilobytes, so 51200 becomes 50 MB.
  out.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // An exit with 3 gives 3, and an end by signal 11 gives 139. After a time-out the status stays
  // empty.
  if (!out.timed_out) out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.errors = read_file(errors).substr(0, 4096);
  std::filesystem::remove(errors);
}

}  // namespace

// Five is the program's own name, the marker, the time-out, the output path and the program to
// run; its arguments may be absent.
bool is_measure_call(int argc, char** argv) { return argc >= 5 && argv[1] == kMeasure; }

// argv: --measure-run <timeout ms> <stdout path> <program> <args...>; prints the result on one
// line, the child's standard error after it.
int measure_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 5, argv + argc);
  Measured m;
  measure(argv[4], args, std::atol(argv[2]), argv[3], m);
  // The errors go last because they may hold line breaks. A missing status is written as -1, which
  // no real exit status equals.
  fmt::print("{} {} {} {}\n{}", m.status ? *m.status : -1, m.timed_out ? 1 : 0, m.seconds,
             m.peak_mb, m.errors);
  return 0;
}

Measured run_measured(const std::filesystem::path& program, std::span<const std::string> args,
                      std::chrono::seconds timeout,
                      const std::optional<std::filesystem::path>& stdout_path) {
  // The order must match the positions `measure_main` reads. The time-out is passed in
  // milliseconds: 60 s becomes 60000.
  std::vector<std::string> launcher{std::string(kMeasure), std::to_string(timeout.count() * 1000),
                                    stdout_path ? stdout_path->string() : "/dev/null",
                                    program.string()};
  launcher.insert(launcher.end(), args.begin(), args.end());
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  options.pipe_stdout = true;
  Measured out;
  auto child = platform::process::spawn(self(), launcher, options);
  if (!child) {
    out.errors = child.error().message;
    return out;
  }
  // The 30 extra seconds let the inner process reach its own time-out, kill the program and still
  // report.
  std::string report =
      child->read_stdout(std::chrono::steady_clock::now() + timeout + std::chrono::seconds(30));
  static_cast<void>(child->wait());
  std::istringstream in(report);
  // Stays -1 when the report is empty, so the status is then left unset.
  int status = -1, timed_out = 0;
  in >> status >> timed_out >> out.seconds >> out.peak_mb;
  out.timed_out = timed_out != 0;
  if (status >= 0) out.status = status;
  // The first call consumes the rest of the line of figures; the second takes all that follows,
  // line breaks included, up to a zero byte or the end.
  std::getline(in, out.errors);
  std::getline(in, out.errors, '\0');
  return out;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path require_program(std::string_view name, std::string_view package) {
  auto found = find_program(name);
  if (!found) {
    fmt::print(stderr, "{} not found ({})\n", name, package);
    std::exit(1);
  }
  return *found;
}

std::filesystem::path scratch_folder(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("zorv-{}-{}", name, ::getpid());
  // Clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path self() {
  auto exe = platform::process::current_exe();
  if (!exe) {
    fmt::print(stderr, "cannot find this program: {}\n", exe.error().message);
    std::exit(1);
  }
  return *exe;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    // White space at the end of the text leaves an empty run, which is not a word.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string compare_words(std::string_view ours, std::string_view theirs) {
  std::vector<std::string> a = words(ours), b = words(theirs);
  // Stops at the end of the shorter list. For "a b c" and "a b" the result names word 2, counted
  // from 0, with "c" against an empty text.
  auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (x == a.end() && y == b.end()) return fmt::format("same {} words", a.size());
  return fmt::format("differ at word {} of {}/{}: \"{}\" vs \"{}\"", x - a.begin(), a.size(),
                     b.size(), x == a.end() ? "" : x->substr(0, 40),
                     y == b.end() ? "" : y->substr(0, 40));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count this is the upper of the two middle values: 4, 1, 3, 2 gives 3.
  return values[values.size() / 2];
}

}  // namespace bench::pdf
