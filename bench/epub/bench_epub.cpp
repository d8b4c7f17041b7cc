// Time to extract a generated 5 MB EPUB book (documents read from the archive in parallel,
// clean-up, chunking), without the catalogue write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>

#include "bench/chunker/english_text.hpp"
#include "nollo/text_process/epub.hpp"

namespace {

// Writes a book of `chapters` XHTML chapters holding `bytes` of text in all.
std::filesystem::path write_book(std::size_t bytes, int chapters) {
  // The process id in the name keeps two runs at the same time from writing over each other's
  // book.
  const auto path = std::filesystem::temp_directory_path() /
                    ("zorv-bench-" + std::to_string(::getpid()) + ".epub");
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // zip_source_buffer takes no copy here, and libzip reads the bytes only in zip_close, so the
  // strings have to outlive the loop that makes them.
  static std::vector<std::string> keep;
  keep.clear();
  keep.push_back("application/epub+zip");
  zip_file_add(z, "mimetype", zip_source_buffer(z, keep.back().data(), keep.back().size(), 0), 0);
  for (int c = 0; c < chapters; ++c) {
    // Integer division drops the remainder: 5,242,880 bytes over 50 chapters gives 104,857 each,
    // 30 bytes short in all. The seed c + 1 differs per chapter.
    const std::string text = zorv::bench::english_text(bytes / static_cast<std::size_t>(chapters),
                                                       static_cast<std::uint32_t>(c + 1));
    std::string body =
        "<?xml version=\"1.0\"?><html "
        "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Book</title>"
        "</head><body><h1>Chapter " +
        std::to_string(c + 1) + "</h1><p>";
    // Characters go into the XHTML unescaped, so the generated text must hold no markup
    // characters; each newline starts a new paragraph.
    for (char ch : text) {
      if (ch == '\n') {
        body += "</p>\n<p>";
      } else {
        body += ch;
      }
    }
    body += "</p></body></html>";
    keep.push_back(std::move(body));
    const std::string name = "OEBPS/chapter" + std::to_string(c + 1) + ".xhtml";
    zip_file_add(z, name.c_str(), zip_source_buffer(z, keep.back().data(), keep.back().size(), 0),
                 0);
  }
  zip_close(z);
  return path;
}

void BM_EpubFiveMegabytes(benchmark::State& state) {
  const auto path = write_book(5u << 20, static_cast<int>(state.range(0)));
  std::size_t chunks = 0;
  // Stands in for the catalogue write: it only notes how many chunks arrived, and a later call
  // overwrites the count.
  const nollo::text_process::ContentSink count =
      [&](const nollo::models::content::ContentDB& db) -> platform::sqlite::Result<std::size_t> {
    chunks = db.contents.size();
    return chunks;
  };
  for (auto _ : state) {
    // The extractor's progress lines would drown the report.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    auto done = nollo::text_process::epub::process_epub(path.string(), 1, count,
                                                        [](std::int64_t, std::string_view) {});
    // Flush while stdout still points at /dev/null; lines left in the buffer would otherwise come
    // out in the report after the switch back.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(null);
    ::close(saved);
    if (!done) state.SkipWithError(done.error().to_string().c_str());
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  // Throughput counts the nominal text size, not the markup or the compressed archive.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (5u << 20)));
  std::filesystem::remove(path);
}

}  // namespace

// Same total text as 50 small or 10 large chapters. Wall time is measured because CPU time of the
// calling thread would miss work done on others.
BENCHMARK(BM_EpubFiveMegabytes)->Arg(50)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
