// Extraction throughput and peak memory of the Markdown, DOCX and EPUB extractors at 1, 16 and
// 60 MB of text (the largest size under the extractors' 64 MiB text budget) in three shapes (one line, one paragraph, many paragraphs), and peak memory on
// two hostile packages (a DOCX of 250 MB of empty paragraphs, a 1 GB EPUB of empty markup).
//
// Every extraction runs in a fresh process of this program, which reports its own time and peak
// resident memory (VmHWM), so one case's memory never shows in another's. The chunks go to a
// counting sink, not the catalogue. Goals: each size step's time within 1.2 times of linear
// (judged on the process's CPU time, which a shared machine disturbs less than the wall clock;
// both are printed; steps from under 0.2 s are shown, not judged); peak memory at most 4 times
// the extracted text plus a constant (the peak on a 1 KB document; judged from 10 MB of text,
// below which the allocator's slack decides); the hostile packages under 512 MiB.
//
// Usage: bench_ingest [--sizes 1,16,60] [--formats markdown,docx,epub] [--repeat 2]
//                     [--no-hostile | --only-hostile]

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/ingest/shapes.hpp"
#include "nollo/shared_splitter.hpp"
#include "nollo/text_process/docx.hpp"
#include "nollo/text_process/epub.hpp"
#include "nollo/text_process/markdown.hpp"


namespace {

namespace fs = std::filesystem;
using zorv::bench::ingest::Format;
using zorv::bench::ingest::Shape;

constexpr double kMB = 1e6;

std::uint64_t peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Child: extracts one file and writes "<seconds> <cpu seconds> <text bytes> <chunks> <peak
// bytes>" to stderr.
int extract_child(const std::string& format, const std::string& path) {
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  std::size_t text_bytes = 0, chunks = 0;
  const nollo::text_process::ContentSink count =
      [&](const nollo::models::content::ContentDB& db) -> platform::sqlite::Result<std::size_t> {
    for (const auto& c : db.contents) text_bytes += c.text.size();
    chunks = db.contents.size();
    return chunks;
  };
  const auto splitter = bench::must(nollo::load_textcleave(ZORV_RESOURCE_DIR));
  const auto start = bench::Clock::now();
  const double cpu_start = cpu_seconds();
  nollo::Result<void> done;
  if (format == "markdown") {
    done = nollo::text_process::markdown::process_markdown(path, 1, *splitter, count);
  } else if (format == "docx") {
    done = nollo::text_process::docx::process_docx(path, 1, *splitter, count);
  } else {
    done = nollo::text_process::epub::process_epub(path, 1, count,
                                                   [](std::int64_t, std::string_view) {});
  }
  const double seconds = bench::seconds_since(start);
  const double cpu = cpu_seconds() - cpu_start;
  if (!done) {
    std::fprintf(stderr, "error %s\n", done.error().to_string().c_str());
    return 1;
  }
  std::fprintf(stderr, "%.6f %.6f %zu %zu %llu\n", seconds, cpu, text_bytes, chunks,
               static_cast<unsigned long long>(peak_rss_bytes()));
  return 0;
}

struct Run {
  double seconds = 0;
  double cpu = 0;
  std::size_t text_bytes = 0;
  std::size_t chunks = 0;
  std::uint64_t peak = 0;
};

// Runs this program as a child on one file and reads its report.
Run run_child(const std::string& format, const fs::path& file, const fs::path& report) {
  const pid_t pid = bench::spawn_self({"--extract", format, file.string()}, report);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  Run run;
  std::istringstream fields(line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !(fields >> run.seconds >> run.cpu >> run.text_bytes >> run.chunks >> run.peak)) {
    std::fprintf(stderr, "%s extraction of %s failed: %s\n", format.c_str(), file.c_str(),
                 line.c_str());
    std::exit(1);
  }
  return run;
}

struct Options {
  std::vector<std::size_t> sizes_mb = {1, 16, 60};
  std::vector<Format> formats = {Format::kMarkdown, Format::kDocx, Format::kEpub};
  bool hostile = true;
  int repeat = 2;  // runs per case; the fastest counts (the machine is shared)
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto list = [&](auto&& each) {
      if (i + 1 >= argc) return;
      std::stringstream items(argv[++i]);
      for (std::string item; std::getline(items, item, ',');) each(item);
    };
    if (arg == "--sizes") {
      o.sizes_mb.clear();
      list([&](const std::string& s) { o.sizes_mb.push_back(std::stoul(s)); });
    } else if (arg == "--formats") {
      o.formats.clear();
      list([&](const std::string& s) {
        o.formats.push_back(s == "docx"   ? Format::kDocx
                            : s == "epub" ? Format::kEpub
                                          : Format::kMarkdown);
      });
    } else if (arg == "--no-hostile") {
      o.hostile = false;
    } else if (arg == "--only-hostile") {
      o.formats.clear();
    } else if (arg == "--repeat" && i + 1 < argc) {
      o.repeat = std::max(1, std::atoi(argv[++i]));
    }
  }
  return o;
}

std::string verdict(bool met) { return met ? "ok" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--extract") return extract_child(argv[2], argv[3]);
  const Options options = parse(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "zorv-bench-ingest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path report = dir / "report";
  bool all_met = true;

  // peak/text: (peak - the constant) / extracted text; growth: the peak's growth from the
  // previous size over the text's.
  std::printf("%-9s %-14s %5s %8s %8s %7s %12s %8s %12s %8s\n", "format", "shape", "MB", "seconds",
              "cpu s", "MB/s", "cpu/linear", "peak MB", "peak/text", "growth");
  for (Format format : options.formats) {
    const std::string name = zorv::bench::ingest::format_name(format);
    const fs::path tiny = dir / ("tiny." + name);
    zorv::bench::ingest::write_document(tiny, format, Shape::kParagraphs, 1000);
    const Run base = run_child(name, tiny, report);
    std::printf("%-9s %-14s %5s %8s %8s %7s %12s %8.1f %12s %8s\n", name.c_str(), "(constant)", "-",
                "-", "-", "-", "-", static_cast<double>(base.peak) / kMB, "-", "-");
    for (Shape shape : {Shape::kOneLine, Shape::kOneParagraph, Shape::kParagraphs}) {
      std::optional<std::pair<std::size_t, Run>> previous;
      for (std::size_t mb : options.sizes_mb) {
        const fs::path file = dir / ("doc." + name);
        zorv::bench::ingest::write_document(file, format, shape, mb * 1'000'000);
        Run run = run_child(name, file, report);
        for (int r = 1; r < options.repeat; ++r) {
          const Run again = run_child(name, file, report);
          if (again.cpu < run.cpu) run = again;
        }
        fs::remove(file);
        // Nearly all of the text must come out (clean-up and trimming take a little).
        const bool complete = run.text_bytes >= mb * 1'000'000 * 9 / 10;
        const double extra = run.peak > base.peak ? static_cast<double>(run.peak - base.peak) : 0.0;
        const double per_text =
            extra / static_cast<double>(std::max<std::size_t>(run.text_bytes, 1));
        // Below these, process noise and the allocator's slack decide the figures: shown, not
        // judged.
        constexpr double kJudgedCpu = 0.2;
        constexpr std::size_t kJudgedText = 10'000'000;
        const bool judged_memory = run.text_bytes >= kJudgedText;
        const bool lean = !judged_memory || per_text <= 4.0;
        std::string ratio = "-", growth = "-";
        bool linear = true;
        if (previous) {
          const Run& p = previous->second;
          const double r = (run.cpu / p.cpu) / (static_cast<double>(mb) / previous->first);
          linear = p.cpu < kJudgedCpu || r <= 1.2;
          ratio = fmt::format("{:.2f} {}", r, p.cpu < kJudgedCpu ? "short" : verdict(linear));
          growth = fmt::format(
              "{:.2f}",
              (static_cast<double>(run.peak) - static_cast<double>(p.peak)) /
                  static_cast<double>(std::max<std::size_t>(run.text_bytes - p.text_bytes, 1)));
        }
        all_met = all_met && linear && lean && complete;
        std::printf("%-9s %-14s %5zu %8.2f %8.2f %7.1f %12s %8.1f %5.2f %-6s %8s%s\n", name.c_str(),
                    zorv::bench::ingest::shape_name(shape), mb, run.seconds, run.cpu,
                    static_cast<double>(mb) / run.seconds, ratio.c_str(),
                    static_cast<double>(run.peak) / kMB, per_text,
                    judged_memory ? verdict(lean).c_str() : "small", growth.c_str(),
                    complete ? "" : " (text missing)");
        std::fflush(stdout);
        previous = {mb, run};
      }
    }
    fs::remove(tiny);
  }

  if (options.hostile) {
    const struct {
      const char* label;
      const char* format;
      bool (*write)(const fs::path&);
    } hostile[] = {{"docx, 250 MB of <w:p/>", "docx", zorv::bench::ingest::write_hostile_docx},
                   {"epub, 4 x 250 MB of markup", "epub", zorv::bench::ingest::write_hostile_epub}};
    for (const auto& h : hostile) {
      const fs::path file = dir / (std::string("hostile.") + h.format);
      if (!h.write(file)) return 1;
      const Run run = run_child(h.format, file, report);
      const bool met = run.peak < 512ull << 20;
      all_met = all_met && met;
      std::printf("%-30s %9.2f s  peak %7.1f MB (goal < 512 MiB) %s, %zu chunks, package %.1f MB\n",
                  h.label, run.seconds, static_cast<double>(run.peak) / kMB, verdict(met).c_str(),
                  run.chunks, static_cast<double>(fs::file_size(file)) / kMB);
      fs::remove(file);
    }
  }
  fs::remove_all(dir);
  std::printf("%s\n", all_met ? "all goals met" : "some goals missed");
  return 0;
}
