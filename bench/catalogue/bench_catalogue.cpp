// Inserts 100,000 content rows into a fresh catalogue two ways and prints the times and their
// ratio:
//   repository: one insert_content_db call (hash de-duplication, JSON columns, multi-row
//               statements split at the parameter limit, one transaction, file status update);
//   plain loop: one transaction, one prepared single-row INSERT stepped once per row through the
//               SQLite C API, binding the same values.
// ratio = plain time / repository time; the goal is a ratio of at least 0.8.
//
// Usage: bench_catalogue [rows] [repetitions]   (defaults 100000 and 5)

#include <sqlite3.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nollo/models/content.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "platform/sqlite/pool.hpp"

namespace {

using nollo::models::content::Content;
using nollo::models::content::ContentDB;
using Clock = std::chrono::steady_clock;

// Chunks shaped like an extractor's: a few hundred bytes of text, a 64-digit hash.
std::vector<Content> make_chunks(std::size_t rows) {
  static const char* kWords[] = {"catalogue", "chunk", "vector", "folder", "document", "answer",
                                 "thread",    "index", "query",  "status", "embedding", "page"};
  std::vector<Content> chunks;
  chunks.reserve(rows);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < rows; ++i) {
    Content chunk;
    chunk.title = "Benchmark document";
    chunk.header = {"Chapter " + std::to_string(i / 1000), "Section " + std::to_string(i / 50)};
    for (int w = 0; w < 80; ++w) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      chunk.text += kWords[(state >> 33) % 12];
      chunk.text += ' ';
    }
    chunk.file_name = "bench.md";
    chunk.hash = fmt::format("{:016x}{:016x}{:016x}{:016x}", i, state, ~i, state ^ i);
    chunk.metadata = {{"page", std::to_string(i / 40 + 1)}, {"format", "markdown"}};
    chunk.chunk_number = static_cast<std::int64_t>(i);
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Sends standard output to /dev/null for its lifetime.
class Silenced {
 public:
  Silenced() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~Silenced() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

struct Catalogue {
  platform::sqlite::Pool pool;
  std::int64_t file_id;
};

Catalogue open_fresh(const std::filesystem::path& base) {
  auto pool = [&] {
    Silenced quiet;  // opening prints its progress lines
    return nollo::open_catalogue(base);
  }();
  if (!pool) {
    std::fprintf(stderr, "cannot open catalogue: %s\n", pool.error().to_string().c_str());
    std::exit(1);
  }
  nollo::models::files::File file;
  file.path = file.name = file.added_path = "/bench/bench.md";
  file.to_scan = "FileQueued";
  std::vector<nollo::models::files::File> batch = {file};
  if (!nollo::models::files::FileRepository(*pool).batch_insert(batch)) std::exit(1);
  return Catalogue{std::move(*pool), 1};
}

double run_repository(const Catalogue& catalogue, const ContentDB& document) {
  auto started = Clock::now();
  auto stored = nollo::models::content::insert_content_db(catalogue.pool, document);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!stored || *stored != document.contents.size()) {
    std::fprintf(stderr, "repository insert failed\n");
    std::exit(1);
  }
  return seconds;
}

void check(sqlite3* db, int rc, int expected) {
  if (rc != expected) {
    std::fprintf(stderr, "plain loop failed: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

double run_plain(const Catalogue& catalogue, const ContentDB& document) {
  auto connection = catalogue.pool.acquire();
  if (!connection) std::exit(1);
  sqlite3* db = (*connection)->handle();
  auto started = Clock::now();
  check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "INSERT INTO content (hash, title, header, source_id, source_type, "
                           "text, status, chunk_number, metadata, created_at) VALUES "
                           "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                           "ON CONFLICT (hash, source_id, source_type) DO NOTHING",
                           -1, &insert, nullptr),
        SQLITE_OK);
  const std::string created_at = "2024-01-01 00:00:00";
  for (const Content& chunk : document.contents) {
    std::string header = nlohmann::json(chunk.header).dump();
    std::string metadata = nlohmann::json(chunk.metadata).dump();
    auto text = [&](int index, const std::string& value) {
      sqlite3_bind_text(insert, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    text(1, chunk.hash);
    text(2, chunk.title);
    text(3, header);
    sqlite3_bind_int64(insert, 4, document.source_id);
    text(5, document.source_type);
    text(6, chunk.text);
    sqlite3_bind_text(insert, 7, "InitialWrite", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 8, chunk.chunk_number);
    text(9, metadata);
    text(10, created_at);
    check(db, sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 100000;
  const int repetitions = argc > 2 ? std::stoi(argv[2]) : 5;
  std::string pattern = (std::filesystem::temp_directory_path() / "bench-catalogue-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path root = pattern;

  ContentDB document{"files", make_chunks(rows), 1};
  std::vector<double> repository;
  std::vector<double> plain;
  for (int r = 0; r < repetitions; ++r) {
    // Alternate which runs first, so neither always meets a colder file system.
    for (int turn = 0; turn < 2; ++turn) {
      bool repo_turn = (r + turn) % 2 == 0;
      Catalogue catalogue = open_fresh(root / fmt::format("{}-{}", r, turn));
      if (repo_turn) {
        Silenced quiet;  // the insert prints "length N"
        repository.push_back(run_repository(catalogue, document));
      } else {
        plain.push_back(run_plain(catalogue, document));
      }
    }
  }
  std::filesystem::remove_all(root);

  double repo_s = median(repository);
  double plain_s = median(plain);
  double ratio = plain_s / repo_s;
  std::printf("catalogue content insert, %zu rows, median of %d runs\n", rows, repetitions);
  std::printf("  repository (insert_content_db): %8.1f ms  %10.0f rows/s\n", repo_s * 1e3,
              rows / repo_s);
  std::printf("  plain prepared INSERT loop:     %8.1f ms  %10.0f rows/s\n", plain_s * 1e3,
              rows / plain_s);
  std::printf("  ratio (plain time / repository time): %.2f  goal >= 0.80: %s\n", ratio,
              ratio >= 0.8 ? "met" : "NOT met");
  return 0;
}
