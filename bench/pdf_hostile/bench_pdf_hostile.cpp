// Hostile PDF files (pdfweave/testing/hostile_pdfs.hpp) through this project's text extraction
// and through pdftotext, both as whole processes on the same file, each writing the text to a
// file: wall time and peak memory side by side, and whether the two texts hold the same words.
// Then sparse files of a gibibyte (sparse_files.hpp), beside pdftotext and beside plain reading
// of the same file (cat). Last, hostile shapes beside plain input of the same size
// (beside_plain.hpp), both through this project's extraction (or its whole PDF pipeline, for
// the shapes that cost the outline and the headings) as whole processes, each checked to hold
// the text it should.
//
//   build/bench/pdf_hostile/bench_pdf_hostile [timeout-seconds=60] [sparse-MiB=1024] [only]
//   build/bench/pdf_hostile/bench_pdf_hostile --write-seeds <folder>   (fuzz seeds, <= 64 KiB)
//
// `only`, when given, runs just the files whose name holds it.
//
// Goal per file: within 2x of pdftotext's peak memory and no slower, or refused within a
// second; peak memory under 256 MB in every case. Beside plain input: within 4x of the plain
// twin's time and peak memory (each at least 0.05 s and 16 MB, what a process takes to start
// and load a small file), or refused within a second.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pdf_common/measured_run.hpp"
#include "bench/pdf_hostile/beside_plain.hpp"
#include "bench/pdf_hostile/sparse_files.hpp"
#include "nollo/text_process/pdf.hpp"
#include "pdfglean/extract.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"

namespace {

namespace fs = std::filesystem;
using bench::pdf::Measured;

// Exit status of the child side when the text came with failed pages.
constexpr int kFailedPages = 3;

// The child side: the text of `in` into `out`; status 2 with the error when refused, and
// kFailedPages, after writing the text, when pages failed (the first one on standard error).
// The file is loaded from its path, as the application loads it.
int extract(const char* in, const char* out) {
  auto doc = pdfweave::Document::load(in);
  if (!doc) {
    fmt::print(stderr, "PDF error: {}\n", doc.error().to_string());
    return 2;
  }
  auto text = pdfglean::extract_document_text(*doc);
  if (!text) {
    fmt::print(stderr, "{}\n", text.error().to_string());
    return 2;
  }
  std::ofstream(out, std::ios::binary) << text->text;
  if (text->failed_pages.empty()) return 0;
  const auto& first = text->failed_pages.front();
  fmt::print(stderr, "{} failed; page {}: {}\n", text->failed_pages.size(), first.page,
             first.reason);
  return kFailedPages;
}

// The child side of the whole PDF pipeline: the chunks of `in` (their texts, one a line) into
// `out`, statuses as `extract`'s (kFailedPages when chunks were stored and the file failed).
int process(const char* in, const char* out) {
  std::string text;
  std::size_t chunks = 0;
  const nollo::text_process::ContentSink sink =
      [&](const nollo::models::content::ContentDB& db) -> platform::sqlite::Result<std::size_t> {
    for (const auto& c : db.contents) text += c.text + "\n";
    chunks += db.contents.size();
    return db.contents.size();
  };
  auto done = nollo::text_process::pdf::process_pdf(in, 1, sink, [](std::int64_t, std::string_view) {});
  std::ofstream(out, std::ios::binary) << text;
  if (done) return 0;
  fmt::print(stderr, "{}\n", done.error().message());
  return chunks > 0 ? kFailedPages : 2;
}

bool gave_text(const Measured& m) { return m.status == 0 || m.status == kFailedPages; }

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
  if (*m.status == kFailedPages) return "text, " + first.substr(0, 60);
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
  bool ours_text = gave_text(row.ours), theirs_text = row.theirs.status == 0;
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

// The extraction (or pipeline) of `file` as a process; its text into `text` when given.
Measured extract_measured(const fs::path& dir, const fs::path& file, std::chrono::seconds timeout,
                          bench::pdf_hostile::Reader reader, std::string* text = nullptr) {
  fs::path out = dir / (file.filename().string() + ".txt");
  const char* mode = reader == bench::pdf_hostile::Reader::kPipeline ? "--process" : "--extract";
  std::vector<std::string> args{mode, file.string(), out.string()};
  Measured m = bench::pdf::run_measured(bench::pdf::self(), args, timeout);
  if (text != nullptr && fs::exists(out)) *text = bench::pdf::read_file(out);
  fs::remove(out);
  return m;
}

// Whether the hostile side kept the text it should: "-" when not checked.
std::string text_check(const bench::pdf_hostile::BesidePlain& shape, const Measured& m,
                       const std::string& text) {
  if (shape.expected.empty()) return "-";
  if (!gave_text(m)) return "no text";
  return text.find(shape.expected) != std::string::npos ? "kept" : "LOST";
}

// The hostile side against the plain twin's figures, each at least the floor of a small file.
bool within_plain(const Measured& hostile, const Measured& plain) {
  constexpr double kFloorSeconds = 0.05, kFloorMb = 16;
  if (hostile.status == 2 && hostile.seconds <= 1.0) return true;  // refused at once
  return gave_text(hostile) && gave_text(plain) &&
         hostile.seconds <= 4 * std::max(plain.seconds, kFloorSeconds) &&
         hostile.peak_mb <= 4 * std::max(plain.peak_mb, kFloorMb);
}

// Each hostile shape and its plain twin through this project's extraction; the number missed.
int run_beside_plain(const fs::path& dir, std::uint64_t sparse_bytes,
                     std::chrono::seconds timeout, std::string_view only) {
  fmt::print("\nhostile shapes beside plain input of the same size (sparse holes of {} MiB)\n",
             sparse_bytes >> 20);
  fmt::print("{:<36} {:>9} | {:>8} {:>7}  {:<40} | {:>8} {:>7}  {:<20} | {:<4} {}\n", "file",
             "KB", "ours s", "MB", "outcome", "plain s", "MB", "outcome", "goal", "text");
  int missed = 0;
  for (const auto& shape : bench::pdf_hostile::beside_plain(sparse_bytes)) {
    if (shape.name.find(only) == std::string::npos) continue;
    fs::path file = dir / shape.name, twin = dir / ("plain-" + shape.name);
    shape.write(file);
    std::uint64_t size = fs::file_size(file);
    shape.write_plain(twin, size);
    std::string text;
    Measured hostile = extract_measured(dir, file, timeout, shape.reader, &text);
    fs::remove(file);
    Measured plain = extract_measured(dir, twin, timeout, shape.reader);
    fs::remove(twin);
    std::string kept = text_check(shape, hostile, text);
    bool met = within_plain(hostile, plain) && kept != "LOST";
    missed += met ? 0 : 1;
    fmt::print("{:<36} {:>9.1f} | {:>8.3f} {:>7.1f}  {:<40} | {:>8.3f} {:>7.1f}  {:<20} | {:<4} {}\n",
               shape.name, size / 1024.0, hostile.seconds, hostile.peak_mb,
               outcome(hostile).substr(0, 40), plain.seconds, plain.peak_mb,
               outcome(plain).substr(0, 20), met ? "met" : "NOT", kept);
    std::fflush(stdout);
  }
  return missed;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::pdf::is_measure_call(argc, argv)) return bench::pdf::measure_main(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "--extract") return extract(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--process") return process(argv[2], argv[3]);
  if (argc == 3 && std::string_view(argv[1]) == "--write-seeds") return write_seeds(argv[2]);
  auto timeout = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
  std::uint64_t sparse_bytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
  std::string_view only = argc > 3 ? argv[3] : "";
  fs::path pdftotext = bench::pdf::require_program("pdftotext", "poppler-utils");
  fs::path cat = bench::pdf::require_program("cat", "coreutils");
  fs::path dir = bench::pdf::scratch_folder("pdf-hostile");
  fmt::print("both sides as processes writing the text to a file; time-out {} s\n",
             timeout.count());
  print_header();
  int missed = 0;
  for (const auto& fixture : pdfweave::testing::hostile::full_size()) {
    if (fixture.name.find(only) == std::string::npos) continue;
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
    if (sparse.name.find(only) == std::string::npos) continue;
    fs::path file = dir / sparse.name;
    sparse.write(file, sparse_bytes);
    Row r = measure(dir, file, pdftotext, cat, timeout);
    missed += r.met ? 0 : 1;
    print_row(r);
    fs::remove(file);
  }
  fmt::print(
      "goal (within 2x of pdftotext's memory and no slower, or refused within 1 s; under "
      "256 MB): {}\n",
      missed == 0 ? "met for every file" : fmt::format("missed for {} files", missed));
  int missed_beside = run_beside_plain(dir, sparse_bytes, timeout, only);
  fs::remove_all(dir);
  fmt::print("goal (within 4x of plain input in time and memory, or refused within 1 s): {}\n",
             missed_beside == 0 ? "met for every shape"
                                : fmt::format("missed for {} shapes", missed_beside));
  return 0;
}
