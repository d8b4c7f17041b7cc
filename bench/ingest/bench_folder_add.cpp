// Adding a folder with its files extracted in worker processes beside the same add with every
// file extracted in this process, and what each real document takes of its worker's limits.
//
// Rows (default): a folder of 100 small Markdown files and one of the 20 largest PDFs of the
// corpus (tools/pdf_corpus/fetch; 20 generated PDFs of 60 pages without it). Each add (the
// folder walk and the extraction queue, three files at a time, into a fresh catalogue) runs
// in a fresh process of this program, in process and with workers by turns; the fastest of
// the runs counts. Peak memory is that of the whole run: the resident memory of the run's
// process and of its workers together, sampled every 2 ms, and the run's process alone
// (VmHWM). Checked: both give the same chunks (file, number, hash). Goal: with workers at
// most 1.1 times the time in process on the Markdown folder (starting the workers is the
// cost; each takes file after file).
//
// Then the heading paths' row: a 60 MB Markdown file of six 1 KiB headings (one of each level)
// over distinct prose, beside the same prose without them, each added alone with workers: the
// peak memory of the run's process (VmHWM) and the catalogue's size once the add is over.
// Goal: at most 1.5 and 2 times the plain file's. Checked: both files are stored, none fails.
//
// --limits: every document of the test corpora (the PDF corpus, the PDFs of the nollo,
// pdfweave and pdfglean tests, a generated 5 MB EPUB book) and a plain document at each
// format's text limit (60 MB of text as Markdown, DOCX, EPUB, HTML and a PDF), each in a
// fresh worker: its time and the address space it added, beside the limits the file gets
// (extraction_limits.hpp). Goal: each within half of both.
//
// Usage: bench_folder_add [--runs 3] [--limits | --heading-paths (that row alone)]
//        (the worker program: ZORV_EXTRACT_WORKER, else the one this build made)

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/chunker/english_text.hpp"
#include "bench/ingest/shapes.hpp"
#include "nollo/fileops/hasher.hpp"
#include "nollo/fileops/list_files.hpp"
#include "nollo/ingest/extraction_queue.hpp"
#include "nollo/ingest/worker_extractors.hpp"
#include "nollo/models/content.hpp"
#include "nollo/pool.hpp"
#include "nollo/shared_splitter.hpp"
#include "pdfweave/testing/pdf_writer.hpp"


namespace {

namespace fs = std::filesystem;
using nollo::ingest::WorkerSettings;

constexpr double kMB = 1e6;

std::uint64_t status_bytes(const std::string& file, std::string_view field) {
  std::ifstream status(file);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

WorkerSettings production_workers() {
  WorkerSettings settings;
  if (const char* set = std::getenv("ZORV_EXTRACT_WORKER"); set != nullptr && *set != '\0') {
    settings.program = set;
  } else {
    settings.program = ZORV_EXTRACT_WORKER_PATH;
  }
  settings.resource_dir = ZORV_RESOURCE_DIR;
  return settings;
}

// ---- One add, in a child process ----

// The stored chunks as "<file name>|<chunk number>|<hash>" lines, sorted, and their digest.
std::pair<std::size_t, std::string> chunk_digest(const platform::sqlite::Pool& pool,
                                                 const nollo::models::files::FileRepository& files,
                                                 const fs::path& folder) {
  const auto rows =
      bench::must(nollo::models::content::get_content_by_status(pool, "InitialWrite"));
  std::map<std::int64_t, std::string> names;
  for (const auto& file : bench::must(files.list_under(folder.string())))
    names[file.id] = file.name;
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    lines.push_back(fmt::format("{}|{}|{}", names[row.source_id], row.chunk_number, row.hash));
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return {lines.size(), nollo::fileops::hasher::text_blake3_hash(all)};
}

// Child: adds `folder` to a fresh catalogue under `data` and writes "<seconds> <parent peak>
// <largest worker peak> <failed> <chunks> <digest>" to stderr.
int add_child(const std::string& mode, const fs::path& folder, const fs::path& data) {
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  const auto pool = bench::must(nollo::open_catalogue(data));
  const nollo::models::files::FileRepository files(pool);
  const auto start = bench::Clock::now();
  (void)bench::must(nollo::fileops::list_files::catalogue_folder(files, {}, folder.string()));
  std::size_t failed = 0;
  {
    // The table ends its workers when it goes, before their peaks are read.
    const nollo::ingest::ExtractorTable table =
        mode == "workers" ? nollo::ingest::worker_extractors(pool, production_workers())
                          : nollo::ingest::default_extractors(
                                pool, nollo::shared_splitter_source(ZORV_RESOURCE_DIR));
    failed = bench::must(nollo::ingest::run_extraction_queue(files, table)).failed.size();
  }
  const double seconds = bench::seconds_since(start);
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  // The add's peak, before the check reads every chunk back.
  const std::uint64_t peak = status_bytes("/proc/self/status", "VmHWM:");
  const auto [chunks, digest] = chunk_digest(pool, files, folder);
  std::fprintf(stderr, "%.6f %llu %llu %zu %zu %s\n", seconds,
               static_cast<unsigned long long>(peak),
               static_cast<unsigned long long>(children.ru_maxrss) * 1024, failed, chunks,
               digest.c_str());
  return 0;
}

struct Run {
  double seconds = 0;
  std::uint64_t parent_peak = 0;
  std::uint64_t worker_peak = 0;
  std::uint64_t whole_peak = 0;  // the run's process and its workers together, sampled
  std::size_t failed = 0;
  std::size_t chunks = 0;
  std::string digest;
  std::uint64_t catalogue_bytes = 0;  // the catalogue's files once the add is over
};

// The catalogue's files under `data`, its journal's included.
std::uint64_t catalogue_bytes(const fs::path& data) {
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data / "zorv", error)) {
    if (entry.path().filename().string().starts_with("database.db")) total += entry.file_size();
  }
  return total;
}

// The resident memory of `pid` and of every process below it.
std::uint64_t tree_rss(pid_t pid) {
  std::uint64_t total = status_bytes(fmt::format("/proc/{}/status", pid), "VmRSS:");
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) total += tree_rss(child);
  }
  return total;
}

Run run_add(const std::string& mode, const fs::path& folder, const fs::path& scratch) {
  const fs::path data = scratch / "data";
  fs::remove_all(data);
  fs::create_directories(data);
  const fs::path report = scratch / "report";
  const pid_t pid = bench::spawn_self({"--add", mode, folder.string(), data.string()}, report);
  Run run;
  for (int status = 0;;) {
    run.whole_peak = std::max(run.whole_peak, tree_rss(pid));
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::ifstream in(report);
      std::string line;
      std::getline(in, line);
      std::istringstream fields(line);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
          !(fields >> run.seconds >> run.parent_peak >> run.worker_peak >> run.failed >>
            run.chunks >> run.digest)) {
        std::fprintf(stderr, "the %s add of %s failed: %s\n", mode.c_str(), folder.c_str(),
                     line.c_str());
        std::exit(1);
      }
      run.catalogue_bytes = catalogue_bytes(data);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ---- The folders ----

std::string prose(int seed, std::size_t bytes) {
  static const char* words[] = {"harbour", "tide", "lighthouse", "keeper",  "storm", "rope",
                                "anchor",  "gull", "evening",    "lantern", "shore", "boat"};
  std::string text = fmt::format("# Notes {}\n\n", seed);
  unsigned state = static_cast<unsigned>(seed) * 2654435761u;
  for (int sentence = 0; text.size() < bytes; ++sentence) {
    if (sentence % 12 == 11) text += fmt::format("\n\n## Part {}\n\n", sentence / 12);
    for (int w = 0; w < 9; ++w) {
      state = state * 1103515245u + 12345u;
      text += words[(state >> 16) % 12];
      text += w < 8 ? " " : ". ";
    }
  }
  return text;
}

void write_markdown_folder(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < 100; ++i) {
    std::ofstream(folder / fmt::format("note{:03}.md", i)) << prose(i, 3000 + 60 * i);
  }
}

// A PDF of `pages` pages of words, deflated, with one outline entry per ten pages.
std::string plain_pdf(int pages, int seed) {
  pdfweave::testing::PdfWriter w;
  const std::uint32_t font =
      w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const std::uint32_t tree = w.reserve();
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    std::string content = fmt::format("BT /F1 14 Tf 72 760 Td (Chapter {}) Tj ET\n", p + 1);
    const std::string lines = prose(seed * 1000 + p, 2600);
    std::size_t at = 0;
    for (int line = 0; line < 50 && at < lines.size(); ++line) {
      std::string piece = lines.substr(at, 80);
      at += 80;
      std::erase_if(
          piece, [](char c) { return c == '(' || c == ')' || c == '\\' || c == '\n' || c == '#'; });
      content += fmt::format("BT /F1 10 Tf 72 {} Td ({}) Tj ET\n", 740 - line * 13, piece);
    }
    const std::uint32_t stream = w.add_deflated("", content);
    kids += pdfweave::testing::ref(w.add(fmt::format(
                "<< /Type /Page /Parent {} /MediaBox [0 0 612 792] /Contents {} /Resources << "
                "/Font << /F1 {} >> >> >>",
                pdfweave::testing::ref(tree), pdfweave::testing::ref(stream),
                pdfweave::testing::ref(font)))) +
            " ";
  }
  w.put(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  const std::uint32_t root =
      w.add(fmt::format("<< /Type /Catalog /Pages {} >>", pdfweave::testing::ref(tree)));
  return w.build(root);
}

std::vector<fs::path> corpus_pdfs() {
  std::vector<fs::path> found;
  const char* set = std::getenv("ZORV_PDF_CORPUS");
  const char* home = std::getenv("HOME");
  const fs::path corpus = set != nullptr
                              ? fs::path(set)
                              : fs::path(home != nullptr ? home : "/") / ".cache/zorv/pdf-corpus";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(corpus, error)) {
    if (entry.path().extension() == ".pdf") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The 20 largest PDFs of the corpus, or 20 generated ones.
std::string write_pdf_folder(const fs::path& folder) {
  fs::create_directories(folder);
  auto pdfs = corpus_pdfs();
  if (pdfs.size() >= 20) {
    std::sort(pdfs.begin(), pdfs.end(), [](const fs::path& a, const fs::path& b) {
      return fs::file_size(a) > fs::file_size(b);
    });
    for (int i = 0; i < 20; ++i) fs::copy_file(pdfs[i], folder / pdfs[i].filename());
    return "the 20 largest PDFs of the corpus";
  }
  for (int i = 0; i < 20; ++i)
    std::ofstream(folder / fmt::format("paper{:02}.pdf", i)) << plain_pdf(60, i);
  return "20 generated PDFs of 60 pages (no corpus)";
}

void compare_adds(const std::string& label, const fs::path& folder, const fs::path& scratch,
                  int runs, bool judged, bool& all_met) {
  std::optional<Run> in_process, workers;
  for (int r = 0; r < runs; ++r) {
    // By turns, so that the machine's load falls on both alike.
    for (const char* mode : {"process", "workers"}) {
      const Run run = run_add(mode, folder, scratch);
      auto& best = std::string(mode) == "process" ? in_process : workers;
      if (!best || run.seconds < best->seconds) {
        const std::uint64_t whole = std::max(run.whole_peak, best ? best->whole_peak : 0);
        best = run;
        best->whole_peak = whole;
      }
    }
  }
  const bool agree = in_process->digest == workers->digest && in_process->failed == workers->failed;
  const double ratio = workers->seconds / in_process->seconds;
  const bool met = agree && (!judged || ratio <= 1.1);
  all_met = all_met && met;
  std::printf("%s: %zu chunks, %zu failed, outputs %s\n", label.c_str(), in_process->chunks,
              in_process->failed, agree ? "agree" : "DIFFER");
  for (const auto& [name, run] :
       {std::pair{"in process", *in_process}, std::pair{"workers", *workers}}) {
    std::printf(
        "  %-10s %8.3f s   whole run peak %7.1f MB   its process %7.1f MB   largest "
        "worker %6.1f MB\n",
        name, run.seconds, static_cast<double>(run.whole_peak) / kMB,
        static_cast<double>(run.parent_peak) / kMB, static_cast<double>(run.worker_peak) / kMB);
  }
  std::printf("  workers / in process: %.3f%s\n", ratio,
              judged ? (ratio <= 1.1 ? " (goal <= 1.1) ok" : " (goal <= 1.1) MISSED") : "");
  std::fflush(stdout);
}

// ---- Heading paths ----

void compare_heading_paths(const fs::path& scratch, bool& all_met) {
  constexpr std::size_t kProse = 60'000'000;
  const std::string prose = zorv::bench::english_text(kProse, 17);
  std::string headings;
  for (int level = 1; level <= 6; ++level) {
    std::string title = fmt::format("Heading of level {} ", level);
    while (title.size() < 1024) title += "words of a long title ";
    title.resize(1024);
    headings += std::string(static_cast<std::size_t>(level), '#') + " " + title + "\n\n";
  }
  std::map<std::string, Run> runs;
  for (const auto& [name, text] : {std::pair{"headed", headings + prose}, std::pair{"plain", prose}}) {
    const fs::path folder = scratch / ("paths-" + std::string(name));
    fs::create_directories(folder);
    std::ofstream(folder / "document.md") << text;
    runs[name] = run_add("workers", folder, scratch);
    fs::remove_all(folder);
  }
  const Run& headed = runs["headed"];
  const Run& plain = runs["plain"];
  const double peak_ratio =
      static_cast<double>(headed.parent_peak) / static_cast<double>(plain.parent_peak);
  const double size_ratio =
      static_cast<double>(headed.catalogue_bytes) / static_cast<double>(plain.catalogue_bytes);
  const bool stored = headed.failed == 0 && plain.failed == 0 && headed.chunks > 0 &&
                      plain.chunks > 0;
  all_met = all_met && stored && peak_ratio <= 1.5 && size_ratio <= 2;
  std::printf("60 MB of Markdown prose under six 1 KiB headings, beside the same prose without them "
              "(with workers): %s\n",
              stored ? "both stored" : "NOT BOTH STORED");
  for (const auto& [name, run] : {std::pair{"headed", headed}, std::pair{"plain", plain}}) {
    std::printf("  %-7s %8.3f s   its process %7.1f MB   largest worker %7.1f MB   catalogue "
                "%7.1f MB   %zu chunks\n",
                name, run.seconds, static_cast<double>(run.parent_peak) / kMB,
                static_cast<double>(run.worker_peak) / kMB,
                static_cast<double>(run.catalogue_bytes) / kMB, run.chunks);
  }
  std::printf("  headed / plain: its process's peak %.2f (goal <= 1.5) %s, catalogue %.2f (goal <= 2) "
              "%s\n",
              peak_ratio, peak_ratio <= 1.5 ? "ok" : "MISSED", size_ratio,
              size_ratio <= 2 ? "ok" : "MISSED");
  std::fflush(stdout);
}

// ---- --limits ----

struct Document {
  fs::path path;
  std::string mime;
};

std::string mime_of(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".md" || ext == ".markdown") return "text/markdown";
  if (ext == ".epub") return "application/epub+zip";
  if (ext == ".html") return "text/html";
  return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
}

std::vector<Document> limit_documents(const fs::path& scratch) {
  std::vector<Document> docs;
  for (const auto& pdf : corpus_pdfs()) docs.push_back({pdf, "application/pdf"});
  for (const char* dir : {"nollo/tests/data", "pdfweave/tests/data", "pdfglean/tests/data"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(ZORV_SOURCE_DIR) / dir)) {
      if (entry.path().extension() == ".pdf") docs.push_back({entry.path(), "application/pdf"});
    }
  }
  using zorv::bench::ingest::Format;
  using zorv::bench::ingest::Shape;
  const fs::path book = scratch / "book.epub";
  zorv::bench::ingest::write_document(book, Format::kEpub, Shape::kParagraphs, 5'000'000);
  docs.push_back({book, "application/epub+zip"});
  // At the text limit: 60 MB of text, under the 64 MiB every format allows.
  constexpr std::size_t kText = 60'000'000;
  for (Format format : {Format::kMarkdown, Format::kDocx, Format::kEpub}) {
    const fs::path file =
        scratch / ("limit." + std::string(zorv::bench::ingest::format_name(format)));
    zorv::bench::ingest::write_document(file, format, Shape::kParagraphs, kText);
    docs.push_back({file, mime_of(file)});
  }
  {
    std::ofstream html(scratch / "limit.html");
    html << "<html><head><title>Limit</title></head><body>";
    for (const auto& line : zorv::bench::ingest::text_lines(kText, Shape::kParagraphs)) {
      html << "<p>" << line << "</p>\n";
    }
    html << "</body></html>";
  }
  docs.push_back({scratch / "limit.html", "text/html"});
  std::ofstream(scratch / "limit.pdf") << plain_pdf(24'000, 7);  // about 60 MB of text
  docs.push_back({scratch / "limit.pdf", "application/pdf"});
  return docs;
}

void measure_limits(const fs::path& scratch, bool& all_met, std::FILE* out) {
  const WorkerSettings settings = production_workers();
  const nollo::ingest::WorkerCommand command = nollo::ingest::worker_command(settings);
  std::fprintf(out, "%-34s %9s %8s %9s %6s %10s %10s %6s %s\n", "document", "size MB", "seconds",
               "limit s", "share", "added MiB", "limit MiB", "share", "outcome");
  double worst_time = 0, worst_memory = 0;
  for (const Document& doc : limit_documents(scratch)) {
    const std::uint64_t size = fs::file_size(doc.path);
    const auto limit_time = settings.limits.time_for(size);
    const auto limit_memory = settings.limits.memory_for(size);
    auto worker = bench::must(nollo::ingest::ExtractionWorker::start(command));
    std::size_t chunks = 0;
    const nollo::text_process::SliceSink count =
        [&](const nollo::models::content::ContentDB& db,
            nollo::models::content::SlicePlace) -> platform::sqlite::Result<std::size_t> {
      chunks += db.contents.size();
      return db.contents.size();
    };
    // Measured with room to spare, so that a document over its limit shows by how much.
    const nollo::ingest::WorkerJob job{1, doc.path.string(), doc.mime,
                                       settings.limits.memory_ceiling, limit_time * 4};
    const auto start = bench::Clock::now();
    const auto run = worker->extract(job, count, {});
    const double seconds = bench::seconds_since(start);
    const double added =
        static_cast<double>(run.peak_address_space - worker->start_address_space());
    const double time_share = seconds * 1000 / static_cast<double>(limit_time.count());
    const double memory_share = added / static_cast<double>(limit_memory);
    worst_time = std::max(worst_time, time_share);
    worst_memory = std::max(worst_memory, memory_share);
    const bool met = time_share <= 0.5 && memory_share <= 0.5 &&
                     run.end != nollo::ingest::WorkerEnd::kTimeLimit &&
                     run.end != nollo::ingest::WorkerEnd::kMemoryLimit &&
                     run.end != nollo::ingest::WorkerEnd::kSignal;
    all_met = all_met && met;
    const auto result = nollo::ingest::run_result(run, job);
    std::fprintf(
        out, "%-34s %9.2f %8.2f %9.1f %6.2f %10.1f %10.1f %6.2f %s%s\n",
        doc.path.filename().string().substr(0, 34).c_str(), static_cast<double>(size) / kMB,
        seconds, static_cast<double>(limit_time.count()) / 1000, time_share, added / (1 << 20),
        static_cast<double>(limit_memory) / (1 << 20), memory_share,
        result ? fmt::format("{} chunks", chunks).c_str() : result.error().message().c_str(),
        met ? "" : "  MISSED");
    std::fflush(out);
  }
  std::fprintf(out,
               "largest share of the time limit %.2f, of the memory limit %.2f (goal <= 0.5)\n",
               worst_time, worst_memory);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--add") return add_child(argv[2], argv[3], argv[4]);
  int runs = 3;
  bool limits = false;
  bool paths_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (arg == "--limits") limits = true;
    if (arg == "--heading-paths") paths_only = true;
  }
  bench::TempDir scratch("zorv-bench-folder-add");
  bool all_met = true;
  if (limits) {
    // The workers print the libraries' diagnostics on the standard output they inherit.
    std::fflush(stdout);
    const int table = ::dup(STDOUT_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(quiet, STDOUT_FILENO);
    ::close(quiet);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    std::FILE* out = ::fdopen(table, "w");
    measure_limits(scratch.path, all_met, out);
    std::fprintf(out, "%s\n", all_met ? "all goals met" : "some goals missed");
    return 0;
  } else if (paths_only) {
    compare_heading_paths(scratch.path, all_met);
  } else {
    const fs::path notes = scratch.path / "notes";
    write_markdown_folder(notes);
    compare_adds("100 small Markdown files (3 to 9 KB)", notes, scratch.path, runs,
                 /*judged=*/true, all_met);
    const fs::path papers = scratch.path / "papers";
    const std::string which = write_pdf_folder(papers);
    compare_adds(which, papers, scratch.path, runs, /*judged=*/false, all_met);
    compare_heading_paths(scratch.path, all_met);
  }
  std::printf("%s\n", all_met ? "all goals met" : "some goals missed");
  return 0;
}
