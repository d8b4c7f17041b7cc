// Extraction time of a generated 200-page text PDF, beside poppler's pdftotext on the same
// file. Prints the median of several runs of each and their ratio (below 1: faster).
// Usage: bench_pdf_text [pages=200] [runs=7]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pdfglean/extract.hpp"

namespace {

const char* kWords[] = {"extraction", "of", "text", "from", "documents", "keeps", "every", "word", "in",
                        "reading", "order", "the", "quick", "brown", "fox", "jumps", "over", "lazy",
                        "dog", "while", "seven", "wizards", "judge", "boxing", "match", "numbers",
                        "such", "as", "2026", "appear", "beside", "punctuation", "and", "office"};

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

// One page: 48 lines of words, kerned with TJ arrays, in two fonts.
std::string page_content(int page) {
  std::ostringstream s;
  s << "BT /F1 16 Tf 72 750 Td (Chapter " << page << ") Tj ET\n";
  unsigned seed = static_cast<unsigned>(page) * 2654435761u;
  for (int line = 0; line < 48; ++line) {
    s << "BT /F" << (line % 7 == 6 ? 2 : 1) << " 10 Tf 72 " << 720 - line * 13 << " Td [";
    for (int w = 0; w < 12; ++w) {
      seed = seed * 1103515245u + 12345u;
      s << "(" << kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)] << (w < 11 ? " " : "") << ")";
      if (w % 3 == 1) s << " -15 ";
    }
    s << "] TJ ET\n";
  }
  return s.str();
}

std::string make_pdf(int pages) {
  std::vector<std::string> objs;
  auto add = [&](std::string body) {
    objs.push_back(std::move(body));
    return static_cast<int>(objs.size());
  };
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add("");  // the page tree, filled below
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  std::string kids;
  for (int p = 1; p <= pages; ++p) {
    std::string data = deflate(page_content(p));
    int c = add("<< /Length " + std::to_string(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data + "\nendstream");
    int pg = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                 std::to_string(c) + " 0 R >>");
    kids += std::to_string(pg) + " 0 R ";
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t off : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int pages = argc > 1 ? std::atoi(argv[1]) : 200;
  int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  auto path = std::filesystem::temp_directory_path() / ("bench_pdf_text_" + std::to_string(getpid()) + ".pdf");
  {
    std::ofstream out(path, std::ios::binary);
    out << make_pdf(pages);
  }
  std::string cmd = "pdftotext -q '" + path.string() + "' /dev/null";
  if (std::system(("command -v pdftotext >/dev/null"))) {
    std::fprintf(stderr, "pdftotext not found (poppler-utils)\n");
    return 1;
  }
  std::vector<double> ours, theirs;
  std::size_t chars = 0;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(time_ms([&] {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      auto text = pdfglean::extract_text_from_mem(ss.str());
      if (!text) {
        std::fprintf(stderr, "extraction failed: %s\n", text.error().to_string().c_str());
        std::exit(1);
      }
      chars = text->size();
    }));
    theirs.push_back(time_ms([&] {
      if (std::system(cmd.c_str()) != 0) std::exit(1);
    }));
  }
  std::filesystem::remove(path);
  double a = median(ours), b = median(theirs);
  std::printf("pages: %d, runs: %d, text bytes: %zu\n", pages, runs, chars);
  std::printf("pdfglean extract_text_from_mem: %.1f ms (median)\n", a);
  std::printf("pdftotext:                      %.1f ms (median, including process start)\n", b);
  std::printf("ratio pdfglean/pdftotext: %.3f (goal: <= 1.0, %s)\n", a / b, a <= b ? "met" : "not met");
  return 0;
}
