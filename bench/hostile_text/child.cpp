/*
 * Measures how an extractor copes with one input by running it in a process of its own, then
 * judges the result against plain input. `run_shapes` has a shape write its file and hands it to
 * `run_child`, which forks and executes the same binary again so that `extract` runs there. The
 * two sides share nothing but the exit status and the files named after `out`, which the parent
 * reads once the child has ended. The remaining functions build inputs or print rows.
 */
#include "bench/hostile_text/child.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "bench/bench_util.hpp"
#include "nollo/ingest/html.hpp"
#include "nollo/shared_splitter.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"

namespace hostile_text {

namespace {

// Global because a terminate handler takes no arguments; `extract` sets it before installing the
// handler.
std::string peak_file;

// The peak of this process since its exec (the fork's copy of the parent is not counted).
void write_peak(const std::string& out) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // `substr(6)` drops the label and `stol` skips the padding and stops at the unit, so "VmHWM:
    // 5120 kB" gives 5120.
    if (line.starts_with("VmHWM:")) std::ofstream(out + ".peak") << std::stol(line.substr(6));
  }
}

// An extraction that aborts (out of memory under the cap) still reports the peak it reached.
[[noreturn]] void on_terminate() {
  write_peak(peak_file);
  std::fputs("terminated (out of memory or an uncaught exception)\n", stderr);
  // Ends the process by SIGABRT (6), which `run_child` turns into 134, so an abort can't pass for
  // a refusal (2).
  std::abort();
}

}  // namespace

int extract(const std::string& kind, const std::string& path, const std::string& out) {
  peak_file = out;
  std::set_terminate(on_terminate);
  const auto splitter = bench::must(nollo::load_textcleave(ZORV_RESOURCE_DIR));
  std::string text;
  std::size_t heading_bytes = 0;
  // May be called with several batches, so text accumulates while `heading_bytes` keeps the
  // largest single chunk: a title of 10 bytes with header entries of 20 and 30 counts as 60.
  const nollo::text_process::ContentSink sink =
      [&](const nollo::models::content::ContentDB& db) -> platform::sqlite::Result<std::size_t> {
    for (const auto& c : db.contents) {
      text += c.text + "\n";
      std::size_t bytes = c.title.size();
      for (const auto& entry : c.header) bytes += entry.size();
      heading_bytes = std::max(heading_bytes, bytes);
    }
    return db.contents.size();
  };
  const auto no_status = [](std::int64_t, std::string_view) {};
  nollo::Result<void> done;
  if (kind == "md") {
    done = nollo::text_process::markdown::process_markdown(path, 1, *splitter, sink);
  } else if (kind == "docx") {
    done = nollo::text_process::docx::process_docx(path, 1, *splitter, sink);
  } else if (kind == "html") {
    done = nollo::ingest::process_html(path, 1, sink, no_status);
  } else {
    done = nollo::text_process::epub::process_epub(path, 1, sink, no_status);
  }
  // Written before `done` is looked at, so a refused input has a peak to compare as well.
  write_peak(out);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().to_string().c_str());
    return 2;
  }
  std::ofstream(out, std::ios::binary) << text;
  std::ofstream(out + ".heading") << heading_bytes;
  return 0;
}

Measured run_child(const std::string& kind, const fs::path& file, const fs::path& out) {
  // Rows still buffered would be copied by the fork and printed a second time when the child
  // reopens its stdout.
  std::fflush(stdout);
  // Rows share one `out` name, so a child that dies early would otherwise be credited with the
  // previous row's results. The `.err` file needs no removal, since reopening it with "w" empties
  // it.
  fs::remove(out);
  fs::remove(out.string() + ".peak");
  fs::remove(out.string() + ".heading");
  const auto start = bench::Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard output and error of the extractors stay out of the table.
    std::freopen("/dev/null", "w", stdout);
    std::freopen((out.string() + ".err").c_str(), "w", stderr);
    // As a hostile file would be tried: what passes the cap aborts instead of swapping.
    const rlimit cap{6ull << 30, 6ull << 30};
    ::setrlimit(RLIMIT_AS, &cap);
    ::execl("/proc/self/exe", "bench_hostile_text", "--extract", kind.c_str(), file.c_str(),
            out.c_str(), static_cast<char*>(nullptr));
    // Reached when the exec fails. `_Exit` skips the exit handlers and stream flushing inherited
    // from the parent, and 127 matches neither success nor refusal.
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Measured m;
  m.seconds = bench::seconds_since(start);
  // A file the child never wrote leaves the field at its initial 0, as `.heading` does after a
  // refusal.
  std::ifstream(out.string() + ".peak") >> m.peak_kb;
  std::ifstream(out.string() + ".heading") >> m.heading_bytes;
  // A death by signal is moved above 128 (SIGKILL, 9, gives 137), clear of the statuses 0 and 2.
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.text = read_file(out);
  std::ifstream err(out.string() + ".err");
  std::getline(err, m.reason);
  return m;
}

// A file that can't be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lets texts be compared although chunks are joined by newlines that the expected text lacks.
// Other white space, such as a carriage return, still counts.
std::string without_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  }
  return out;
}

// Appends whole units, so the result may overshoot by less than one: 14 bytes repeated to 20 give
// 28. `unit` must not be empty, or the loop would not end.
std::string repeat_to(const std::string& unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

std::string prose(std::size_t bytes, unsigned seed) {
  static constexpr const char* kVocabulary[] = {
      "the",      "report",  "shows",    "that",     "every",   "measured", "value",   "stayed",
      "within",   "limits",  "while",    "several",  "readers", "asked",    "about",   "older",
      "results",  "from",    "previous", "years",    "and",     "their",    "methods", "of",
      "counting", "samples", "in",       "cold",     "water",   "near",     "river",   "banks",
      "during",   "spring",  "floods",   "when",     "levels",  "rise",     "quickly", "after",
      "heavy",    "rain",    "across",   "northern", "hills",   "farmers",  "noticed", "changes"};
  std::string out;
  out.reserve(bytes + 16);
  unsigned state = seed;
  while (out.size() < bytes) {
    // Unsigned arithmetic wraps by definition, and the upper bits are used because the low bits of
    // such a generator repeat quickly. Seed 1 gives 16838 after the shift, and 16838 % 48 = 38
    // picks "quickly".
    state = state * 1103515245u + 12345u;
    out += kVocabulary[(state >> 16) % std::size(kVocabulary)];
    out += ' ';
  }
  return out;
}

// `body` is inserted unescaped, so it must already be well-formed markup.
std::string docx_xml(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
         "wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries, bool stored) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, bytes] : entries) {
    // The final 0 leaves the buffer with the caller, and libzip reads it as late as `zip_close`.
    // The loop therefore binds by reference: a copy of the entry would be gone by then.
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (stored && index >= 0) {
      zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
  }
  zip_close(z);
}

void write_sparse(const fs::path& path, const std::string& head, std::size_t size,
                  const std::string& tail) {
  // The temporary stream closes at the end of this statement, so `head` is in the file before it
  // is opened again.
  std::ofstream(path, std::ios::binary) << head;
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0 || ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) !=
                    static_cast<ssize_t>(tail.size())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  // Writing zero bytes doesn't extend a file, so an empty tail needs the length set here.
  // Otherwise the tail's last byte already sits at `size` - 1.
  if (tail.empty() && ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(1);
  ::close(fd);
}

void print_header() {
  fmt::print("{:<26} {:>7} {:>9} {:>10} {:>8} {:>8}  {}\n", "shape", "MB", "time s", "peak MB",
             "x time", "x peak", "check");
}

void print_row(const std::string& shape, double mb, const Measured& m, const Measured* base,
               const std::string& check, bool met) {
  const std::string x_time = base ? fmt::format("{:.2f}", m.seconds / base->seconds) : "";
  const std::string x_peak =
      base ? fmt::format("{:.2f}", static_cast<double>(m.peak_kb) / base->peak_kb) : "";
  fmt::print("{:<26} {:>7.2f} {:>9.2f} {:>10.1f} {:>8} {:>8}  {}{}\n", shape, mb, m.seconds,
             m.peak_kb / 1024.0, x_time, x_peak, check, met ? "" : "  (goal missed)");
}

bool run_shapes(const fs::path& dir, const std::vector<Shape>& shapes) {
  bool all_met = true;
  Measured base;
  bool have_base = false;
  for (const Shape& shape : shapes) {
    const fs::path file = dir / shape.file;
    const Expected expected = shape.write(file);
    const std::size_t bytes = shape.bytes > 0 ? shape.bytes : fs::file_size(file);
    const Measured m = run_child(shape.kind, file, dir / "shape.out");
    fs::remove(file);
    std::string check;
    bool right = false;
    if (!expected.refusal.empty()) {
      // Both the status and the reason must match; a refusal for another cause prints as "refused"
      // yet misses the goal.
      right = m.status == 2 && m.reason.find(expected.refusal) != std::string::npos;
      check = m.status == 2 ? "refused: " + m.reason.substr(0, 110)
                            : fmt::format("NOT REFUSED (status {})", m.status);
    } else {
      right = m.status == 0 && without_space(m.text) == without_space(expected.text);
      check = m.status != 0
                  ? fmt::format("FAILED (status {}): {}", m.status, m.reason.substr(0, 100))
                  : (right ? "text kept" : "TEXT DIFFERS");
      // Looked at once the text is right; a limit of 0 means none was asked for.
      if (right && expected.heading_limit > 0 && m.heading_bytes > expected.heading_limit) {
        right = false;
        check = fmt::format("HEADINGS OF {} BYTES", m.heading_bytes);
      }
    }
    bool met = right;
    // Plain rows, and rows before the first plain one, are judged on correctness alone. With a
    // base of 0.5 s, a refusal after 1.5 s can still pass as near plain (up to 2 s) if its peak is
    // within four times the base.
    if (!shape.plain && have_base) {
      const bool quick_refusal = m.status == 2 && m.seconds < 1.0;
      const bool near_plain = m.seconds <= 4 * base.seconds && m.peak_kb <= 4 * base.peak_kb;
      met = right && (quick_refusal || near_plain);
    }
    all_met = all_met && met;
    print_row(shape.label, static_cast<double>(bytes) / (1 << 20), m,
              shape.plain || !have_base ? nullptr : &base, check, met);
    if (shape.plain) {
      // Replaced after the row is printed, and even if that plain row missed its goal, so
      // following rows compare with the latest one.
      base = m;
      have_base = true;
    }
  }
  return all_met;
}

}  // namespace hostile_text
