// Hostile PDF files (pdfweave/testing/hostile_pdfs.hpp) through this project's text extraction
// and through pdftotext, both as whole processes on the same file, each writing the text to a
// file: wall time and peak memory side by side, and whether the two texts hold the same words.
// Then sparse files of a gibibyte (sparse_files.hpp), beside pdftotext and beside plain reading
// of the same file (cat).
//
//   build/bench/pdf_hostile/bench_pdf_hostile [timeout-seconds=60] [sparse-MiB=1024]
//   build/bench/pdf_hostile/bench_pdf_hostile --write-seeds <folder>   (fuzz seeds, <= 64 KiB)
//
// Goal per file: within 2x of pdftotext's peak memory and no slower, or refused within a
// second; peak memory under 256 MB in every case.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pdf_common/measured_run.hpp"
#include "bench/pdf_hostile/sparse_files.hpp"
#include "pdfglean/extract.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"

namespace {

namespace fs = std::filesystem;
using bench::pdf::Measured;

// The child side: the text of `in` into `out`; status 2 with the error when refused. The file
// is loaded from its path, as the application loads it.
int extract(const char* in, const char* out) {
  auto doc = pdfweave::Document::load(in);
  if (!doc) {
    fmt::print(stderr, "PDF error: {}\n", doc.error().to_string());
    return 2;
  }
  auto text = pdfglean::extract_text(*doc);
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
  std::uint64_t bytes = 0;
  Measured ours, theirs, plain;
  std::string agreement;
  bool met = false;
};

// `file` (already written) through both extractors and through plain reading.
Row measure(const fs::path& dir, const fs::path& file, const fs::path& pdftotext,
            const fs::path& cat, std::chrono::seconds timeout) {
  std::string name = file.filename().string();
  fs::path ours_out = dir / (name + ".ours.txt"), theirs_out = dir / (name + ".txt");
  std::vector<std::string> ours_args{"--extract", file.string(), ours_out.string()};
  std::vector<std::string> theirs_args{"-q", file.string(), theirs_out.string()};
  std::vector<std::string> plain_args{file.string()};
  Row row{name, fs::file_size(file), {}, {}, {}, "", false};
  row.ours = bench::pdf::run_measured(bench::pdf::self(), ours_args, timeout);
  row.theirs = bench::pdf::run_measured(pdftotext, theirs_args, timeout);
  row.plain = bench::pdf::run_measured(cat, plain_args, timeout);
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
  fs::remove(ours_out);
  fs::remove(theirs_out);
  return row;
}

void print_header() {
  fmt::print("{:<30} {:>9} | {:>8} {:>7}  {:<22} | {:>8} {:>7}  {:<10} | {:>6} {:>5} | {:<4} {}\n",
             "file", "KB", "ours s", "MB", "outcome", "pdftotext", "MB", "outcome", "cat s", "MB",
             "goal", "texts");
}

void print_row(const Row& r) {
  fmt::print(
      "{:<30} {:>9.1f} | {:>8.3f} {:>7.1f}  {:<22} | {:>8.3f} {:>7.1f}  {:<10} | {:>6.3f} {:>5.1f} "
      "| {:<4} {}\n",
      r.name, r.bytes / 1024.0, r.ours.seconds, r.ours.peak_mb, outcome(r.ours).substr(0, 22),
      r.theirs.seconds, r.theirs.peak_mb, outcome(r.theirs), r.plain.seconds, r.plain.peak_mb,
      r.met ? "met" : "NOT", r.agreement);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::pdf::is_measure_call(argc, argv)) return bench::pdf::measure_main(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "--extract") return extract(argv[2], argv[3]);
  if (argc == 3 && std::string_view(argv[1]) == "--write-seeds") return write_seeds(argv[2]);
  auto timeout = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
  std::uint64_t sparse_bytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  fs::path pdftotext = bench::pdf::require_program("pdftotext", "poppler-utils");
  fs::path cat = bench::pdf::require_program("cat", "coreutils");
  fs::path dir = bench::pdf::scratch_folder("pdf-hostile");
  fmt::print("both sides as processes writing the text to a file; time-out {} s\n",
             timeout.count());
  print_header();
  int missed = 0;
  for (const auto& fixture : pdfweave::testing::hostile::full_size()) {
    fs::path file = dir / fixture.name;
    std::ofstream(file, std::ios::binary) << fixture.bytes;
    Row r = measure(dir, file, pdftotext, cat, timeout);
    missed += r.met ? 0 : 1;
    print_row(r);
    fs::remove(file);
  }
  fmt::print("\nsparse files of {} MiB (holes that hold no data)\n", sparse_bytes >> 20);
  print_header();
  for (const auto& sparse : bench::pdf_hostile::sparse_files()) {
    fs::path file = dir / sparse.name;
    sparse.write(file, sparse_bytes);
    Row r = measure(dir, file, pdftotext, cat, timeout);
    missed += r.met ? 0 : 1;
    print_row(r);
    fs::remove(file);
  }
  fs::remove_all(dir);
  fmt::print(
      "goal (within 2x of pdftotext's memory and no slower, or refused within 1 s; under "
      "256 MB): {}\n",
      missed == 0 ? "met for every file" : fmt::format("missed for {} files", missed));
  return 0;
}
