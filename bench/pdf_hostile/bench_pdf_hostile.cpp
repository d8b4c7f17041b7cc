// Hostile PDF files (pdfweave/testing/hostile_pdfs.hpp) through this project's text extraction
// and through pdftotext, both as whole processes on the same file, each writing the text to a
// file: wall time and peak memory side by side, and whether the two texts hold the same words.
//
//   build/bench/pdf_hostile/bench_pdf_hostile [timeout-seconds=60]
//   build/bench/pdf_hostile/bench_pdf_hostile --write-seeds <folder>   (fuzz seeds, <= 64 KiB)
//
// Goal per file: within 2x of pdftotext's peak memory and no slower, or refused within a
// second; peak memory under 256 MB in every case.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pdf_common/measured_run.hpp"
#include "pdfglean/extract.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"

namespace {

namespace fs = std::filesystem;
using bench::pdf::Measured;

// The child side: the text of `in` into `out`; status 2 with the error when refused.
int extract(const char* in, const char* out) {
  pdfweave::diagnostics::Diagnostics diagnostics;
  auto text = pdfglean::extract_text_from_mem(bench::pdf::read_file(in), diagnostics);
  if (!text) {
    fmt::print(stderr, "{}\n", text.error().to_string());
    return 2;
  }
  std::ofstream(out, std::ios::binary) << *text;
  return 0;
}

int write_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& f : pdfweave::testing::hostile::seeds()) {
    std::ofstream(dir / f.name, std::ios::binary) << f.bytes;
    fmt::print("{:<30} {:>7} bytes\n", f.name, f.bytes.size());
  }
  return 0;
}

std::string outcome(const Measured& m) {
  if (m.timed_out) return "timed out";
  if (!m.status) return "did not start";
  if (*m.status == 0) return "text";
  std::string first = m.errors.substr(0, m.errors.find('\n'));
  return *m.status == 2 ? "refused: " + first.substr(0, 60) : fmt::format("status {}", *m.status);
}

struct Row {
  std::string name;
  std::size_t bytes;
  Measured ours, theirs;
  std::string agreement;
  bool met;
};

Row measure(const fs::path& dir, const pdfweave::testing::hostile::Fixture& fixture,
            const fs::path& pdftotext, std::chrono::seconds timeout) {
  fs::path file = dir / fixture.name;
  std::ofstream(file, std::ios::binary) << fixture.bytes;
  fs::path ours_out = dir / (fixture.name + ".ours.txt"),
           theirs_out = dir / (fixture.name + ".txt");
  std::vector<std::string> ours_args{"--extract", file.string(), ours_out.string()};
  std::vector<std::string> theirs_args{"-q", file.string(), theirs_out.string()};
  Row row{fixture.name, fixture.bytes.size(), {}, {}, "", false};
  row.ours = bench::pdf::run_measured(bench::pdf::self(), ours_args, timeout);
  row.theirs = bench::pdf::run_measured(pdftotext, theirs_args, timeout);
  bool ours_text = row.ours.status == 0, theirs_text = row.theirs.status == 0;
  if (ours_text && theirs_text) {
    row.agreement = bench::pdf::compare_words(bench::pdf::read_file(ours_out),
                                              bench::pdf::read_file(theirs_out));
  } else {
    row.agreement = "-";
  }
  bool refused_fast = row.ours.status == 2 && row.ours.seconds <= 1.0;
  bool as_good =
      ours_text && (row.theirs.timed_out || (row.ours.seconds <= row.theirs.seconds &&
                                             row.ours.peak_mb <= 2 * row.theirs.peak_mb));
  row.met = (refused_fast || as_good) && row.ours.peak_mb < 256;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::pdf::is_measure_call(argc, argv)) return bench::pdf::measure_main(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "--extract") return extract(argv[2], argv[3]);
  if (argc == 3 && std::string_view(argv[1]) == "--write-seeds") return write_seeds(argv[2]);
  auto timeout = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
  fs::path pdftotext = bench::pdf::require_program("pdftotext", "poppler-utils");
  fs::path dir = bench::pdf::scratch_folder("pdf-hostile");
  fmt::print("both sides as processes writing the text to a file; time-out {} s\n",
             timeout.count());
  fmt::print("{:<27} {:>7} | {:>8} {:>7}  {:<22} | {:>8} {:>7}  {:<10} | {:<4} {}\n", "file", "KB",
             "ours s", "MB", "outcome", "pdftotext", "MB", "outcome", "goal", "texts");
  int missed = 0;
  for (const auto& fixture : pdfweave::testing::hostile::full_size()) {
    Row r = measure(dir, fixture, pdftotext, timeout);
    missed += r.met ? 0 : 1;
    fmt::print(
        "{:<27} {:>7.1f} | {:>8.3f} {:>7.1f}  {:<22} | {:>8.3f} {:>7.1f}  {:<10} | {:<4} {}\n",
        r.name, r.bytes / 1024.0, r.ours.seconds, r.ours.peak_mb, outcome(r.ours).substr(0, 22),
        r.theirs.seconds, r.theirs.peak_mb, outcome(r.theirs), r.met ? "met" : "NOT", r.agreement);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  fmt::print(
      "goal (within 2x of pdftotext's memory and no slower, or refused within 1 s; under "
      "256 MB): {}\n",
      missed == 0 ? "met for every file" : fmt::format("missed for {} files", missed));
  return 0;
}
