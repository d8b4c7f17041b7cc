// The vector table's folder over indexing runs, as the application makes them: the indexing
// command's body (add_parent_folder) over the process's catalogue, vector table and executor, in
// a temporary application-data folder, with a generated one-layer model of the application's
// width. First a folder of Markdown files is added, then one file after another is changed and
// resynced alone (the documents screen's Resync of that file). After each run: the table
// folder's bytes, its files, and its version manifests with their bytes.
// Checked after every run: the table holds exactly one vector per embedded chunk of the
// catalogue, and no chunk waits.
//
// Usage: bench_vector_table [files=60] [resyncs=10] [pause seconds between resyncs=0]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "bench/answer/bench_common.hpp"
#include "bench/bench_util.hpp"
#include "nollo/dag_executor.hpp"
#include "nollo/ingest/indexing.hpp"
#include "nollo/models/files.hpp"
#include "nollo/pool.hpp"
#include "nollo/resources.hpp"
#include "nollo/semantic_service.hpp"
#include "nollo/tests/catalogue_sql.hpp"
#include "vrelldb/arrow.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/table.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kTopics[] = {"harbour", "lighthouse", "glacier", "volcano", "orchard",
                               "library", "railway",    "market",  "meadow",  "observatory"};

std::string document(std::size_t n, int edits) {
  std::string text = "# Notes " + std::to_string(n) + "\n\n";
  for (int section = 0; section < 6; ++section) {
    const std::string topic = kTopics[(n + static_cast<std::size_t>(section)) % 10];
    text += "## " + topic + " " + std::to_string(section) + "\n\n";
    for (int i = 0; i < 12; ++i) {
      text += "The " + topic + " of file " + std::to_string(n) + " keeps record " +
              std::to_string(section * 100 + i) + ". ";
    }
    text += "\n\n";
  }
  for (int e = 0; e < edits; ++e) text += "Edit " + std::to_string(e) + " of this file.\n\n";
  return text;
}

struct Folder {
  std::uintmax_t bytes = 0;
  std::size_t files = 0;
  std::size_t manifests = 0;
  std::uintmax_t manifest_bytes = 0;
};

Folder measure(const fs::path& table) {
  Folder f;
  for (const auto& entry : fs::recursive_directory_iterator(table)) {
    if (!entry.is_regular_file()) continue;
    ++f.files;
    f.bytes += entry.file_size();
    const std::string rel = fs::relative(entry.path(), table).string();
    if (rel.starts_with("_versions/") && rel.ends_with(".manifest") &&
        !rel.ends_with("_latest.manifest")) {
      ++f.manifests;
      f.manifest_bytes += entry.file_size();
    }
  }
  return f;
}

// One vector per embedded chunk, and nothing left waiting; returns the rows.
std::size_t check(const platform::sqlite::Pool& pool, const vrelldb::table::Table& table) {
  auto stream = bench::must(table.query().execute());
  auto batches = bench::must(vrelldb::arrow::collect(*stream));
  std::set<std::int64_t> ids;
  std::size_t rows = 0;
  for (const auto& batch : batches) {
    const auto column = std::static_pointer_cast<arrow::Int64Array>(batch->GetColumnByName("id"));
    for (std::int64_t i = 0; i < column->length(); ++i) ids.insert(column->Value(i));
    rows += static_cast<std::size_t>(batch->num_rows());
  }
  const auto embedded = nollo::testing::scalar_sql(
      pool, "SELECT count(*) AS n FROM content WHERE status = 'ContentEmbedded'");
  const auto waiting =
      nollo::testing::scalar_sql(pool,
                                 "SELECT count(*) AS n FROM content WHERE status != "
                                 "'ContentEmbedded'");
  if (rows != ids.size() || static_cast<std::int64_t>(rows) != embedded || waiting != 0) {
    std::fprintf(stderr, "the table holds %zu rows (%zu ids) for %lld embedded chunks, %lld wait\n",
                 rows, ids.size(), static_cast<long long>(embedded),
                 static_cast<long long>(waiting));
    std::exit(1);
  }
  return rows;
}

void run(const std::string& chosen) {
  bench_answer::Silenced quiet;  // the runs print every chunk they embed
  const auto* executor = bench::must(nollo::get_dag_executor());
  const auto* pool = bench::must(nollo::get_pool());
  auto added = nollo::ingest::add_parent_folder(
      *executor, nollo::models::files::FileRepository(*pool), chosen);
  if (!added) {
    std::fprintf(stderr, "the run failed: %s\n", added.error().to_string().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 60;
  const int resyncs = argc > 2 ? std::stoi(argv[2]) : 10;
  const int pause = argc > 3 ? std::stoi(argv[3]) : 0;
  bench::TempDir work("bench-vector-table");
  fs::create_directories(work.path / "res");
  fs::copy(fs::path(ZORV_BUILD_DIR) / "resources", work.path / "res" / "resources",
           fs::copy_options::recursive);
  bench_answer::write_model(work.path / "res", /*layers=*/1);
  ::setenv("XDG_DATA_HOME", (work.path / "data").c_str(), 1);
  if (!nollo::RESOURCE_PATH.set(work.path / "res")) return 1;
  const fs::path docs = work.path / "docs";
  fs::create_directories(docs);
  auto file = [&](std::size_t n) { return docs / ("notes" + std::to_string(n) + ".md"); };
  for (std::size_t n = 0; n < files; ++n) std::ofstream(file(n)) << document(n, 0);

  const fs::path table = work.path / "data" / "zorv" / "vectordb.vrell";
  std::printf("%-22s %8s %12s %8s %10s %15s\n", "after", "rows", "table bytes", "files",
              "manifests", "manifest bytes");
  auto report = [&](const std::string& label) {
    const std::size_t rows =
        check(*bench::must(nollo::get_pool()), *bench::must(nollo::get_vector_table()));
    const Folder f = measure(table);
    std::printf("%-22s %8zu %12ju %8zu %10zu %15ju\n", label.c_str(), rows, f.bytes, f.files,
                f.manifests, f.manifest_bytes);
  };
  run(docs.string());
  report("add of " + std::to_string(files) + " files");
  for (int r = 0; r < resyncs; ++r) {
    std::this_thread::sleep_for(std::chrono::seconds(pause));
    const std::size_t n = static_cast<std::size_t>(r) % files;
    std::ofstream(file(n)) << document(n, r + 1);
    run(file(n).string());
    report("resync " + std::to_string(r + 1));
  }
  return 0;
}
