// Markdown of hostile shapes (unclosed brackets, emphasis marks, images around empty links,
// nested quotes; on one line and in short lines) beside plain text of the same size, each
// extracted by process_markdown in a process of its own: wall time and peak memory, and the
// ratio to plain text's. Both sides read, parse, cut sections and chunks and hand them to a sink
// that counts them; the benchmark checks that each kept the text it should (the plain text word
// for word, the literal shapes mark for mark). Then a DOCX with one huge run and an EPUB with
// four huge chapters, which are refused: time and peak memory of the refusal.
// Then (bounded_shapes.cpp) one huge markup token of 32, 64 and 128 MiB in a DOCX, an EPUB and
// an HTML page, and Markdown and HTML files of NUL bytes, each beside plain input of the same
// size, checking every refusal's reason and every kept text. Then (heading_shapes.cpp) headings
// of 1 MiB over 4 MiB of text in every format, DOCX heading styles of thousands of levels and
// Markdown fences with long info strings over many blank lines, and (inflation_shapes.cpp)
// packages that inflate a thousandfold, a DOCX whose ZIP directory claims 4 GiB, Markdown of one
// huge line or heading and HTML of legacy named references, each beside plain input.
//
//   build/bench/hostile_text/bench_hostile_text [megabytes=10 ...]
//   build/bench/hostile_text/bench_hostile_text --only=headings|inflation
//
// Goal: every shape within 4x of plain input's peak memory and time, or refused within 1 s.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/hostile_text/child.hpp"

namespace {

using namespace hostile_text;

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

std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line.substr(0, 70);
}

// One of the later tables alone.
int run_only(const std::string& table) {
  bench::TempDir dir("bench-hostile-text");
  print_header();
  bool met = false;
  if (table == "headings") {
    met = run_heading_shapes(dir.path);
  } else if (table == "inflation") {
    met = run_inflation_shapes(dir.path);
  } else {
    fmt::print(stderr, "no table {}\n", table);
    return 2;
  }
  fmt::print("{}\n", met ? "goal met for every shape" : "goal missed");
  return met ? 0 : 1;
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

  // Packages with huge text of one letter: refused for what their entries inflate to beside
  // their compressed size (stored, they would be by the text limit).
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
  fmt::print("\n");
  print_header();
  all_met = run_token_shapes(dir.path) && all_met;
  fmt::print("\n");
  print_header();
  all_met = run_nul_shapes(dir.path) && all_met;
  fmt::print("\n");
  print_header();
  all_met = run_heading_shapes(dir.path) && all_met;
  fmt::print("\n");
  print_header();
  all_met = run_inflation_shapes(dir.path) && all_met;
  fmt::print("{}\n", all_met ? "goal met for every shape" : "goal missed");
  return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--extract") return extract(argv[2], argv[3], argv[4]);
  if (argc == 2 && std::string(argv[1]).starts_with("--only=")) {
    return run_only(std::string(argv[1]).substr(7));
  }
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10};
  return run(sizes);
}
