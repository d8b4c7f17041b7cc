// The whole-process side of bench_pdf_load: loads the file, prints its page count. A program of
// its own, so that its start-up is that of the loader and not of the benchmark's libraries.
#include <cstdio>

#include "pdfweave/document.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  auto doc = pdfweave::Document::load(argv[1]);
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().to_string().c_str());
    return 2;
  }
  std::printf("%zu\n", doc->get_pages().size());
  return 0;
}
