// Text extraction beside poppler's pdftotext on the same files: both run as whole processes
// that read the file and write its text to a file. Prints the median wall time of several runs
// of each and their ratio, and how far the texts agree.
//
//   build/bench/pdf_text/bench_pdf_text [runs=5]
//
// Generated files: the two texts must hold the same words; goal on 20,000 one-line pages: no
// slower than pdftotext (ratio <= 1).
// The PDF corpus (tools/pdf_corpus/fetch), when present: per file the bag-of-words F1 of
// lower-cased words (characters for CJK text). Goals: median agreement >= 0.99, every
// text-bearing file >= 0.95, total time <= 0.5 of pdftotext's.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pdf_common/measured_run.hpp"
#include "pdfglean/extract.hpp"
#include "pdfweave/testing/hostile_pdfs.hpp"
#include "pdfweave/testing/pdf_writer.hpp"
#include "pdfweave/testing/text_agreement.hpp"

namespace {

namespace fs = std::filesystem;

// The program times itself by starting its own binary again with --extract; that child reads one
// PDF and writes its text to a file. The parent measures two PDFs built in memory, then the corpus
// folder if there is one, and compares the two text files outside the timed runs. Each input's
// outputs overwrite the last ones in a shared scratch folder. Differing words in a generated file
// or a missed corpus goal make the exit status 1.
const char* kWords[] = {
    "extraction", "of",    "text",   "from",    "documents",   "keeps",  "every", "word",    "in",
    "reading",    "order", "the",    "quick",   "brown",       "fox",    "jumps", "over",    "lazy",
    "dog",        "while", "seven",  "wizards", "judge",       "boxing", "match", "numbers", "such",
    "as",         "2026",  "appear", "beside",  "punctuation", "and",    "office"};

// One page: a heading and 48 lines of words, kerned with TJ arrays, in two fonts.
std::string page_content(int page) {
  std::string s = fmt::format("BT /F1 16 Tf 72 750 Td (Chapter {}) Tj ET\n", page);
  // Seeding from the page number varies the words between pages, yet gives the same file on every
  // run. Unsigned arithmetic wraps, so the overflow here and in the step below is well defined.
  unsigned seed = static_cast<unsigned>(page) * 2654435761u;
  for (int line = 0; line < 48; ++line) {
    // Every seventh line uses the second font. Baselines step down 13 points from 720, so the last
    // line, 47, lands at 720 - 611 = 109, still on the page.
    s += fmt::format("BT /F{} 10 Tf 72 {} Td [", line % 7 == 6 ? 2 : 1, 720 - line * 13);
    for (int w = 0; w < 12; ++w) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat with short periods, so higher ones pick the word.
      // The words hold no bracket or backslash, which would need escaping in a PDF string.
      s += fmt::format("({}{})", kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)],
                       w < 11 ? " " : "");
      // A number in a TJ array is subtracted in thousandths of the font size, so -15 at 10 points
      // widens the gap by 0.15 points, here after words 1, 4, 7 and 10.
      if (w % 3 == 1) s += " -15 ";
    }
    s += "] TJ ET\n";
  }
  return s;
}

std::string kerned_pages(int pages) {
  pdfweave::testing::PdfWriter w;
  std::uint32_t f1 =
      w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::uint32_t f2 = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  // Each page names its parent, but the page tree lists all the pages, so its number is reserved
  // first and its body is put in after the loop.
  std::uint32_t tree = w.reserve();
  std::string kids;
  for (int p = 1; p <= pages; ++p) {
    std::uint32_t content = w.add_deflated("", page_content(p));
    std::uint32_t page = w.add(fmt::format(
        "<< /Type /Page /Parent {} /MediaBox [0 0 612 792] /Resources << /Font << /F1 {} /F2 {} "
        ">> >> /Contents {} >>",
        pdfweave::testing::ref(tree), pdfweave::testing::ref(f1), pdfweave::testing::ref(f2),
        pdfweave::testing::ref(content)));
    kids += pdfweave::testing::ref(page) + " ";
  }
  w.put(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  return w.build(
      w.add(fmt::format("<< /Type /Catalog /Pages {} >>", pdfweave::testing::ref(tree))));
}

// The child side: the text of `in` into `out`.
int extract(const char* in, const char* out) {
  auto text = pdfglean::extract_text_from_mem(bench::pdf::read_file(in));
  if (!text) {
    fmt::print(stderr, "{}\n", text.error().to_string());
    return 2;
  }
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // status is returned.
  std::ofstream(out, std::ios::binary) << *text;
  return 0;
}

// Median seconds of `runs` runs of `program`; exits when a run fails.
double timed(const fs::path& program, const std::vector<std::string>& args, int runs) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    auto m = bench::pdf::run_measured(program, args, std::chrono::seconds(600));
    if (m.status != 0) {
      fmt::print(stderr, "{} failed: {}\n", program.string(), m.errors);
      std::exit(1);
    }
    seconds.push_back(m.seconds);
  }
  return bench::pdf::median(seconds);
}

bool compare(const fs::path& dir, const std::string& label, const std::string& bytes, int runs,
             const fs::path& pdftotext, bool goal) {
  fs::path file = dir / "input.pdf", ours = dir / "ours.txt", theirs = dir / "theirs.txt";
  std::ofstream(file, std::ios::binary) << bytes;
  double a = timed(bench::pdf::self(), {"--extract", file.string(), ours.string()}, runs);
  double b = timed(pdftotext, {"-q", file.string(), theirs.string()}, runs);
  std::string agreement =
      bench::pdf::compare_words(bench::pdf::read_file(ours), bench::pdf::read_file(theirs));
  fmt::print(
      "{:<34} {:>8.1f} KB  ours {:>8.1f} ms  pdftotext {:>8.1f} ms  ratio {:.3f}{}  texts: {}\n",
      label, bytes.size() / 1024.0, a * 1000, b * 1000, a / b,
      goal ? (a <= b ? " (goal <= 1: met)" : " (goal <= 1: NOT met)") : "", agreement);
  // Only the words decide the result: the speed goal is printed but not returned. The test relies
  // on compare_words starting its answer with "same" when the texts match.
  return agreement.starts_with("same");
}

// The corpus table; false when a goal is missed.
bool corpus(const fs::path& dir, const fs::path& scratch, int runs, const fs::path& pdftotext) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the table's rows in the same order between runs.
  std::sort(files.begin(), files.end());
  fs::path ours = scratch / "ours.txt", theirs = scratch / "theirs.txt";
  double total_ours = 0, total_theirs = 0;
  std::vector<double> scores;
  bool each = true;
  fmt::print("\ncorpus {} ({} files)\n{:<30} {:>8} {:>10} {:>10} {:>7} {:>7}\n", dir.string(),
             files.size(), "file", "KB", "ours ms", "pdftotext", "ratio", "F1");
  for (const fs::path& file : files) {
    double a = timed(bench::pdf::self(), {"--extract", file.string(), ours.string()}, runs);
    double b = timed(pdftotext, {"-q", "-enc", "UTF-8", file.string(), theirs.string()}, runs);
    auto agreement = pdfweave::testing::text_agreement(bench::pdf::read_file(ours),
                                                       bench::pdf::read_file(theirs));
    total_ours += a;
    total_theirs += b;
    // A file in which pdftotext finds no text passes the agreement goal and stays out of the
    // median, but its times still count in the totals.
    bool text_bearing = agreement.their_units > 0;
    if (text_bearing) scores.push_back(agreement.f1);
    bool ok = !text_bearing || agreement.f1 >= 0.95;
    each = each && ok;
    fmt::print("{:<30} {:>8.1f} {:>10.1f} {:>10.1f} {:>7.3f} {:>7}{}{}\n", file.filename().string(),
               fs::file_size(file) / 1024.0, a * 1000, b * 1000, a / b,
               text_bearing ? fmt::format("{:.4f}", agreement.f1) : std::string("-"),
               agreement.by_characters ? " (characters)" : "",
               ok ? "" : " (goal >= 0.95: NOT met)");
  }
  std::sort(scores.begin(), scores.end());
  // An even count takes the upper of the two middle scores: of four, index 2, the third. With no
  // scores the median is 1.0 and its goal is met.
  double median = scores.empty() ? 1.0 : scores[scores.size() / 2];
  // Dividing totals gives slow files more weight than a mean of ratios would: 10 against 40 ms and
  // 300 against 400 ms give 310 / 440 = 0.70, not 0.50.
  double ratio = total_ours / total_theirs;
  fmt::print("total: ours {:.1f} ms, pdftotext {:.1f} ms, ratio {:.3f} (goal <= 0.5: {})\n",
             total_ours * 1000, total_theirs * 1000, ratio, ratio <= 0.5 ? "met" : "NOT met");
  fmt::print("median agreement {:.4f} (goal >= 0.99: {}); every text-bearing file >= 0.95: {}\n",
             median, median >= 0.99 ? "met" : "NOT met", each ? "met" : "NOT met");
  return ratio <= 0.5 && median >= 0.99 && each;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::pdf::is_measure_call(argc, argv)) return bench::pdf::measure_main(argc, argv);
  // Tested before the run count is read, since atoi would turn "--extract" into 0 runs.
  if (argc == 4 && std::string_view(argv[1]) == "--extract") return extract(argv[2], argv[3]);
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path pdftotext = bench::pdf::require_program("pdftotext", "poppler-utils");
  fs::path dir = bench::pdf::scratch_folder("pdf-text");
  fmt::print("median of {} runs; both sides are processes that read the file and write its text\n",
             runs);
  bool same =
      compare(dir, "20,000 one-line pages", pdfweave::testing::hostile::one_line_pages(20000), runs,
              pdftotext, /*goal=*/true);
  // The call stands left of && so that it still runs and prints its line after an earlier
  // mismatch; the corpus call below does the same.
  same = compare(dir, "200 pages of kerned lines", kerned_pages(200), runs, pdftotext,
                 /*goal=*/false) &&
         same;
  if (auto folder = pdfweave::testing::pdf_corpus_folder()) {
    same = corpus(*folder, dir, runs, pdftotext) && same;
  } else {
    fmt::print("\nthe PDF corpus is absent (tools/pdf_corpus/fetch): its table is skipped\n");
  }
  fs::remove_all(dir);
  return same ? 0 : 1;
}
