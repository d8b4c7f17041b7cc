// Load time of a generated 500-page PDF beside `qpdf --check` on the same file.
//
//   build/bench/pdf_load/bench_pdf_load [pages] [runs]
//
// Writes two files (a classic one with a cross-reference table, and the same rewritten by qpdf
// with object streams), then times Document::load (median of the runs) and `qpdf --check`
// (median), and prints the ratio. Needs qpdf on PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdfweave/document.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

// A text PDF: each page has 45 lines of text in one compressed content stream, a shared font,
// and one outline item.
std::string generate(int pages) {
  std::string file = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto add = [&](int number, const std::string& body) {
    if (static_cast<int>(offsets.size()) <= number) offsets.resize(number + 1, 0);
    offsets[number] = file.size();
    file += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
  };
  const int first_page = 10;
  auto page_id = [&](int i) { return first_page + 3 * i; };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", page_id(i));
  add(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>");
  add(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids,
                     pages));
  add(3, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>",
                     page_id(0) + 2, page_id(pages - 1) + 2, pages));
  add(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  add(5, "<< /Font << /F1 4 0 R >> /ProcSet [/PDF /Text] >>");
  for (int i = 0; i < pages; ++i) {
    int id = page_id(i);
    std::string content = "BT /F1 11 Tf 72 760 Td 14 TL\n";
    for (int line = 0; line < 45; ++line) {
      content += fmt::format("(Page {} line {}: the quick brown fox jumps over the lazy dog.) Tj T*\n",
                             i + 1, line + 1);
    }
    content += "ET\n";
    std::string packed = deflate(content);
    add(id, fmt::format("<< /Type /Page /Parent 2 0 R /Resources 5 0 R /Contents {} 0 R >>", id + 1));
    add(id + 1, fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", packed.size(),
                            packed));
    std::string links;
    if (i > 0) links += fmt::format(" /Prev {} 0 R", page_id(i - 1) + 2);
    if (i + 1 < pages) links += fmt::format(" /Next {} 0 R", page_id(i + 1) + 2);
    add(id + 2, fmt::format("<< /Title (Chapter {}) /Parent 3 0 R /Dest [{} 0 R /Fit]{} >>", i + 1,
                            id, links));
  }
  std::size_t xref = file.size();
  file += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size());
  for (std::size_t n = 1; n < offsets.size(); ++n) {
    file += offsets[n] == 0 ? "0000000000 65535 f \n" : fmt::format("{:010} 00000 n \n", offsets[n]);
  }
  file += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size(),
                      xref);
  return file;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a command without a shell; its output goes to /dev/null. Returns the exit status.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename F>
double time_ms(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(times);
}

void compare(const std::filesystem::path& path, const char* label, int runs) {
  std::size_t pages = 0;
  double load = time_ms(runs, [&] {
    auto doc = pdfweave::Document::load(path);
    if (!doc) {
      fmt::print(stderr, "load failed: {}\n", doc.error().to_string());
      std::exit(1);
    }
    pages = doc->get_pages().size();
  });
  // qpdf --check also decodes every stream, so time that work as well.
  double with_contents = time_ms(runs, [&] {
    auto doc = pdfweave::Document::load(path);
    for (const auto& [number, id] : doc->get_pages()) static_cast<void>(doc->get_page_content(id));
  });
  int status = 0;
  double check = time_ms(runs, [&] { status = run({"qpdf", "--check", path.string()}); });
  if (status != 0) {
    fmt::print(stderr, "qpdf --check failed on {} (status {})\n", path.string(), status);
    std::exit(1);
  }
  fmt::print("{:<15} {} pages, {} bytes: load {:.2f} ms, load + page contents {:.2f} ms, "
             "qpdf --check {:.2f} ms; ratio {:.3f} (load), {:.3f} (with contents)\n",
             label, pages, std::filesystem::file_size(path), load, with_contents, check,
             load / check, with_contents / check);
}

}  // namespace

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 500;
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("zorv-pdf-bench-{}", getpid());
  std::filesystem::create_directories(dir);
  auto classic = dir / "classic.pdf";
  {
    std::ofstream out(classic, std::ios::binary);
    out << generate(pages);
  }
  auto packed = dir / "objstm.pdf";
  if (run({"qpdf", "--object-streams=generate", classic.string(), packed.string()}) != 0) {
    fmt::print(stderr, "qpdf is needed to run this benchmark\n");
    return 1;
  }
  fmt::print("ratio = pdfweave load time / qpdf --check time (lower is faster), median of {} runs\n",
             runs);
  compare(classic, "xref table", runs);
  compare(packed, "object streams", runs);
  std::filesystem::remove_all(dir);
  return 0;
}
