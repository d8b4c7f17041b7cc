#include "bench/hostile_text/child.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "bench/bench_util.hpp"
#include "nollo/ingest/html.hpp"
#include "nollo/shared_splitter.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"

namespace hostile_text {

int extract(const std::string& kind, const std::string& path, const std::string& out) {
  const auto splitter = bench::must(nollo::load_textcleave(ZORV_RESOURCE_DIR));
  std::string text;
  const nollo::text_process::ContentSink sink =
      [&](const nollo::models::content::ContentDB& db) -> platform::sqlite::Result<std::size_t> {
    for (const auto& c : db.contents) text += c.text + "\n";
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
  // The peak of this process since its exec (the fork's copy of the parent is not counted).
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) std::ofstream(out + ".peak") << std::stol(line.substr(6));
  }
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().to_string().c_str());
    return 2;
  }
  std::ofstream(out, std::ios::binary) << text;
  return 0;
}

Measured run_child(const std::string& kind, const fs::path& file, const fs::path& out) {
  std::fflush(stdout);
  fs::remove(out);
  fs::remove(out.string() + ".peak");
  const auto start = bench::Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard output and error of the extractors stay out of the table.
    std::freopen("/dev/null", "w", stdout);
    std::freopen((out.string() + ".err").c_str(), "w", stderr);
    ::execl("/proc/self/exe", "bench_hostile_text", "--extract", kind.c_str(), file.c_str(),
            out.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Measured m;
  m.seconds = bench::seconds_since(start);
  std::ifstream(out.string() + ".peak") >> m.peak_kb;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.text = read_file(out);
  std::ifstream err(out.string() + ".err");
  std::getline(err, m.reason);
  return m;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string without_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  }
  return out;
}

std::string repeat_to(const std::string& unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
}

void write_sparse(const fs::path& path, const std::string& head, std::size_t size,
                  const std::string& tail) {
  std::ofstream(path, std::ios::binary) << head;
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0 || ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) !=
                    static_cast<ssize_t>(tail.size())) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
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
  fmt::print("{:<26} {:>7.1f} {:>9.2f} {:>10.1f} {:>8} {:>8}  {}{}\n", shape, mb, m.seconds,
             m.peak_kb / 1024.0, x_time, x_peak, check, met ? "" : "  (goal missed)");
}

}  // namespace hostile_text
