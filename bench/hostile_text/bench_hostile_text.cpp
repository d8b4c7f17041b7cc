// Markdown of hostile shapes (unclosed brackets, emphasis marks, images around empty links,
// nested quotes; on one line and in short lines) beside plain text of the same size, each
// extracted by process_markdown in a process of its own: wall time and peak memory, and the
// ratio to plain text's. Both sides read, parse, cut sections and chunks and hand them to a sink
// that counts them; the benchmark checks that each kept the text it should (the plain text word
// for word, the literal shapes mark for mark). Then a DOCX with one huge run and an EPUB with
// four huge chapters, which are refused by the text limit: time and peak memory of the refusal.
//
//   build/bench/hostile_text/bench_hostile_text [megabytes=10 ...]
//
// Goal: every Markdown shape within 4x of plain text's peak memory and time.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_util.hpp"
#include "nollo/shared_splitter.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"

namespace {

namespace fs = std::filesystem;

struct Shape {
  const char* name;
  std::string unit;  // repeated to the size
  bool literal;      // the text comes out as written (white space aside)
};

const Shape kPlain{"plain text", "Some plain words of a paragraph, written as people write.\n",
                   true};

const std::vector<Shape> kShapes = {
    {"[a one line", "[a", true},
    {"[a lines", "[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a[a\n",
     true},
    {"*a_ one line", "*a_", true},
    {"*a_ lines", "*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_*a_\n",
     true},
    {"**_a one line", "**_a", false},
    {"[]*_ one line", "[]*_[[**__]]", false},
    {"![[]() one line", "![[]()", false},
    {"![[]() lines", "![[]()![[]()![[]()![[]()![[]()![[]()![[]()![[]()![[]()![[]()![[]()\n", false},
    {"> nested", "> ", false},
};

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

// The child: extracts `path` as `kind`; writes the kept text to `out`; status 2 when refused.
int extract(const std::string& kind, const std::string& path, const std::string& out) {
  const auto splitter = bench::must(nollo::load_textcleave(ZORV_RESOURCE_DIR));
  std::string text;
  const nollo::text_process::ContentSink sink =
      [&](const nollo::models::content::ContentDB& db) -> platform::sqlite::Result<std::size_t> {
    for (const auto& c : db.contents) text += c.text + "\n";
    return db.contents.size();
  };
  nollo::Result<void> done;
  if (kind == "md") {
    done = nollo::text_process::markdown::process_markdown(path, 1, *splitter, sink);
  } else if (kind == "docx") {
    done = nollo::text_process::docx::process_docx(path, 1, *splitter, sink);
  } else {
    done = nollo::text_process::epub::process_epub(path, 1, sink,
                                                   [](std::int64_t, std::string_view) {});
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

struct Measured {
  double seconds = 0;
  long peak_kb = 0;
  int status = -1;
};

Measured run_child(const std::string& kind, const fs::path& file, const fs::path& out) {
  std::fflush(stdout);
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
  return m;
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

std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line.substr(0, 70);
}

int run(const std::vector<std::size_t>& sizes) {
  bench::TempDir dir("bench-hostile-text");
  bool all_met = true;
  fmt::print("{:<18} {:>6} {:>9} {:>10} {:>8} {:>8}  {}\n", "shape", "MB", "time s", "peak MB",
             "x time", "x peak", "check");
  for (const std::size_t mb : sizes) {
    const std::size_t bytes = mb << 20;
    const fs::path plain_file = dir.path / "plain.md";
    std::ofstream(plain_file, std::ios::binary) << repeat_to(kPlain.unit, bytes);
    const Measured base = run_child("md", plain_file, dir.path / "plain.out");
    const bool plain_ok = base.status == 0 && without_space(read_file(dir.path / "plain.out")) ==
                                                  without_space(read_file(plain_file));
    fmt::print("{:<18} {:>6} {:>9.2f} {:>10.1f} {:>8} {:>8}  {}\n", kPlain.name, mb, base.seconds,
               base.peak_kb / 1024.0, "", "", plain_ok ? "text kept" : "TEXT DIFFERS");
    for (const Shape& shape : kShapes) {
      const fs::path file = dir.path / "shape.md";
      std::ofstream(file, std::ios::binary) << repeat_to(shape.unit, bytes);
      const Measured m = run_child("md", file, dir.path / "shape.out");
      std::string check;
      if (m.status != 0) {
        check = fmt::format("status {}: {}", m.status, first_line(dir.path / "shape.out.err"));
      } else if (shape.literal) {
        check = without_space(read_file(dir.path / "shape.out")) == without_space(read_file(file))
                    ? "text kept"
                    : "TEXT DIFFERS";
      } else {
        check = "extracted";
      }
      const double x_time = m.seconds / base.seconds;
      const double x_peak = static_cast<double>(m.peak_kb) / static_cast<double>(base.peak_kb);
      const bool met = m.status == 0 && x_time <= 4 && x_peak <= 4 && check != "TEXT DIFFERS";
      all_met = all_met && met;
      fmt::print("{:<18} {:>6} {:>9.2f} {:>10.1f} {:>8.2f} {:>8.2f}  {}{}\n", shape.name, mb,
                 m.seconds, m.peak_kb / 1024.0, x_time, x_peak, check,
                 met ? "" : "  (goal missed)");
    }
  }

  // Packages with huge text: refused by the text limit.
  const fs::path docx = dir.path / "huge.docx";
  write_zip(docx,
            {{"word/document.xml",
              "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
              "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
                  std::string(250u << 20, 'a') + "</w:t></w:r></w:p></w:body></w:document>"}});
  const fs::path epub = dir.path / "huge.epub";
  {
    const std::string chapter =
        "<html><body><p>" + std::string(250u << 20, 'b') + "</p></body></html>";
    write_zip(
        epub,
        {{"a.xhtml", chapter}, {"b.xhtml", chapter}, {"c.xhtml", chapter}, {"d.xhtml", chapter}});
  }
  for (const auto& [kind, file, label] :
       {std::tuple{"docx", docx, "DOCX 250 MiB run"}, std::tuple{"epub", epub, "EPUB 4x250 MiB"}}) {
    const Measured m = run_child(kind, file, dir.path / "package.out");
    fmt::print("{:<18} {:>6.1f} {:>9.2f} {:>10.1f} {:>8} {:>8}  {}\n", label,
               static_cast<double>(fs::file_size(file)) / (1 << 20), m.seconds, m.peak_kb / 1024.0,
               "", "",
               m.status == 2 ? "refused: " + first_line(dir.path / "package.out.err")
                             : fmt::format("status {}", m.status));
  }
  fmt::print("{}\n", all_met ? "goal met for every Markdown shape" : "goal missed");
  return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--extract") return extract(argv[2], argv[3], argv[4]);
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10};
  return run(sizes);
}
