// Scanner benchmarks over the writer benchmark's 1 M rows (int64 id, int64 source_id, 384-float
// vector) written as a local dataset of 10 fragments of 100,000 rows (file batches of 10,000),
// page cache warm, printed as figures (best of several rounds, the sides alternating):
//   1. the question path end to end: Scanner::nearest with k = 10 run through try_into_stream,
//      the take of the ten rows' id and source_id included, beside flat_search over the same
//      vectors and row ids already in memory, and FAISS IndexFlatL2 over the same vectors;
//      goal: in-memory time over end-to-end time at least 0.8. The three top-10 lists are
//      checked to agree (ids rank by rank, or a near tie) for every query. The time of the scan
//      of the vector column alone is printed beside them, as the floor of the end-to-end side.
//   2. count_rows with a 1% filter (id % 100 = 0) beside the pushdown scan node it plans, run
//      alone with the same settings and its rows counted; goal: node time over count time at
//      least 0.95. The counts are checked equal.
// Usage: [BENCH_SCANNER_BATCH_SIZE=rows] bench_scanner [folder] [queries]   (default: the system
// temp folder, 5 queries; the files are deleted after)
#include <arrow/api.h>
#include <faiss/IndexFlat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/kernels/bench_data.hpp"
#include "bench/writer_rows.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell/io/exec/pushdown_scan.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_core/row_id.hpp"
#include "vrell_index/vector/flat.hpp"
#include "vrell_query/error.hpp"
#include "vrell_query/exec.hpp"

namespace {

namespace fs = std::filesystem;
namespace pq = platform::query;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;
using vrell::dataset::scanner::Scanner;
using DatasetPtr = std::shared_ptr<const Dataset>;

constexpr int kFragments = 10;
constexpr std::int64_t kFragmentRows = 100'000;
constexpr std::int64_t kBatchRows = 10'000;
constexpr int kDim = bench::kWriterDim;
constexpr std::size_t kTopK = 10;
constexpr int kRounds = 3;

struct Hits {
  std::vector<std::int64_t> ids;
  std::vector<float> distances;
};

std::int64_t id_of_row(std::uint64_t row_id) {
  return static_cast<std::int64_t>(vrell_core::row_id_fragment(row_id)) * kFragmentRows +
         vrell_core::row_id_offset(row_id);
}

// Same ids rank by rank, or a near tie at that rank.
bool agree(const Hits& a, const Hits& b) {
  if (a.ids.size() != b.ids.size()) return false;
  for (std::size_t i = 0; i < a.ids.size(); ++i) {
    if (a.ids[i] == b.ids[i]) continue;
    const float tolerance = 1e-4F * std::max(1.0F, std::abs(a.distances[i]));
    if (std::abs(a.distances[i] - b.distances[i]) > tolerance) return false;
  }
  return true;
}

void check(bool same, const std::string& what) {
  if (same) return;
  std::fprintf(stderr, "error: the sides of \"%s\" disagree\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<arrow::FloatArray> key_of(const std::vector<float>& q) {
  return std::make_shared<arrow::FloatArray>(kDim, arrow::Buffer::Wrap(q.data(), q.size()));
}

// ---- 1. the question path -----------------------------------------------------------------

/// Scanner::nearest over the dataset, every value of the result read (id, source_id, vector).
Hits end_to_end(const DatasetPtr& ds, const std::vector<float>& q) {
  Scanner scanner(ds);
  // BENCH_SCANNER_BATCH_SIZE: rows per read of the fragment scan (default: the scanner's).
  if (const char* rows = std::getenv("BENCH_SCANNER_BATCH_SIZE")) {
    scanner.batch_size(static_cast<std::size_t>(std::atoll(rows)));
  }
  must(scanner.nearest("vector", key_of(q), kTopK));
  auto stream = must(scanner.try_into_stream());
  Hits hits;
  double checksum = 0;
  while (auto item = stream->next()) {
    const auto batch = must(std::move(*item));
    const auto& id = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("id"));
    const auto& source =
        static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("source_id"));
    const auto& d = static_cast<const arrow::FloatArray&>(*batch->GetColumnByName("_distance"));
    const auto& list =
        static_cast<const arrow::FixedSizeListArray&>(*batch->GetColumnByName("vector"));
    const auto& values = static_cast<const arrow::FloatArray&>(*list.values());
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      hits.ids.push_back(id.Value(i));
      hits.distances.push_back(d.Value(i));
      checksum += static_cast<double>(source.Value(i)) + values.Value(list.value_offset(i));
    }
  }
  if (checksum == -1) std::printf(" ");  // keeps the reads
  return hits;
}

/// flat_search over the vectors and row ids held in memory.
Hits in_memory(const std::shared_ptr<arrow::Schema>& schema,
               const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
               const std::vector<float>& q) {
  vrell_index::vector::Query query;
  query.column = "vector";
  query.key = key_of(q);
  query.k = kTopK;
  bench::kernels::BatchStream stream(schema, batches);
  const auto result = must(vrell_index::vector::flat::flat_search(stream, query));
  const auto& ids = static_cast<const arrow::UInt64Array&>(*result->GetColumnByName("_rowid"));
  const auto& d = static_cast<const arrow::FloatArray&>(*result->GetColumnByName("_distance"));
  Hits hits;
  for (std::int64_t i = 0; i < result->num_rows(); ++i) {
    hits.ids.push_back(id_of_row(ids.Value(i)));
    hits.distances.push_back(d.Value(i));
  }
  return hits;
}

Hits with_faiss(const faiss::IndexFlatL2& index, const std::vector<std::int64_t>& ids,
                const std::vector<float>& q) {
  std::vector<float> d(kTopK);
  std::vector<faiss::Index::idx_t> labels(kTopK);
  index.search(1, q.data(), kTopK, d.data(), labels.data());
  Hits hits;
  for (std::size_t i = 0; i < kTopK; ++i) {
    hits.ids.push_back(ids[static_cast<std::size_t>(labels[i])]);
    hits.distances.push_back(d[i]);
  }
  return hits;
}

void question_path(const std::string& uri, int queries) {
  const DatasetPtr ds = std::make_shared<const Dataset>(
      must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load()));
  // The in-memory side's rows: the vector column and the row ids, read once, not timed.
  Scanner load(ds);
  must(load.project(std::vector<std::string>{"vector"}));
  load.with_row_id();
  auto stream = must(load.try_into_stream());
  const auto schema = stream->schema();
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  faiss::IndexFlatL2 index(kDim);
  std::vector<std::int64_t> faiss_ids;
  while (auto item = stream->next()) {
    auto batch = must(std::move(*item));
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*batch->column(0));
    const auto& values = static_cast<const arrow::FloatArray&>(*list.values());
    index.add(batch->num_rows(), values.raw_values() + list.value_offset(0));
    const auto& rows = static_cast<const arrow::UInt64Array&>(*batch->column(1));
    for (std::int64_t i = 0; i < rows.length(); ++i) faiss_ids.push_back(id_of_row(rows.Value(i)));
    batches.push_back(std::move(batch));
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1, 1);
  double best_scanner = 0;
  double best_memory = 0;
  double best_faiss = 0;
  for (int round = 0; round < kRounds; ++round) {
    double scanner_s = 0;
    double memory_s = 0;
    double faiss_s = 0;
    for (int i = 0; i < queries; ++i) {
      std::vector<float> q(kDim);
      for (auto& x : q) x = value(random);
      auto start = Clock::now();
      const Hits a = end_to_end(ds, q);
      scanner_s += seconds_since(start);
      start = Clock::now();
      const Hits b = in_memory(schema, batches, q);
      memory_s += seconds_since(start);
      start = Clock::now();
      const Hits c = with_faiss(index, faiss_ids, q);
      faiss_s += seconds_since(start);
      check(a.ids.size() == kTopK && agree(a, b) && agree(b, c), "top-10 by brute force");
    }
    if (round == 0 || scanner_s < best_scanner) best_scanner = scanner_s;
    if (round == 0 || memory_s < best_memory) best_memory = memory_s;
    if (round == 0 || faiss_s < best_faiss) best_faiss = faiss_s;
  }
  // What the end-to-end side cannot avoid: the search's own input, the scan node of the vector
  // column with row ids (deleted rows as nulls, unordered), run alone.
  double best_scan = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    Scanner scan(ds);
    const auto projection = std::make_shared<const vrell_core::datatypes::schema::Schema>(
        must(ds->manifest->schema.project(std::vector<std::string>{"vector"})));
    must(scan.nearest("vector", key_of(std::vector<float>(kDim, 0.0F)), kTopK));
    auto rows = must(vrell_query::exec::execute_plan(scan.scan(true, true, projection), {}));
    std::int64_t n = 0;
    while (auto item = rows->next()) {
      n += must(vrell_query::from_query_result(std::move(*item)))->num_rows();
    }
    best_scan = std::min(best_scan, seconds_since(start));
    check(n == kFragments * kFragmentRows, "scan of the vector column");
  }
  const double per = 1000.0 / queries;
  std::printf(
      "%-34s end to end %8.1f ms   in memory %8.1f ms   FAISS IndexFlatL2 %8.1f ms   ratio "
      "%.3f (goal >= 0.8)\n",
      "nearest k=10 over 1 M rows", best_scanner * per, best_memory * per, best_faiss * per,
      best_memory / best_scanner);
  std::printf("%-34s %8.1f ms (the end-to-end side reads these rows once per query)\n",
              "  scan of vector and _rowid alone", best_scan * 1000);
}

// ---- 2. counting a 1% filter --------------------------------------------------------------

std::uint64_t count_with_scanner(const DatasetPtr& ds, const std::string& filter) {
  Scanner scanner(ds);
  must(scanner.filter(filter));
  return must(scanner.count_rows());
}

/// The pushdown scan node the count plans, with the scanner's settings, run alone.
std::uint64_t count_with_node(const DatasetPtr& ds, const std::string& filter) {
  Scanner scanner(ds);
  must(scanner.filter(filter));
  auto node = must(scanner.pushdown_scan(/*make_deletions_null=*/false, *scanner.get_filter()));
  auto stream = must(vrell_query::exec::execute_plan(node, {}));
  std::uint64_t rows = 0;
  while (auto item = stream->next())
    rows += static_cast<std::uint64_t>(
        must(vrell_query::from_query_result(std::move(*item)))->num_rows());
  return rows;
}

void count_path(const std::string& uri) {
  const std::string filter = "id % 100 = 0";
  const auto open = [&] {
    return std::make_shared<const Dataset>(
        must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load()));
  };
  const std::uint64_t expected = kFragments * kFragmentRows / 100;
  check(
      count_with_scanner(open(), filter) == expected && count_with_node(open(), filter) == expected,
      "count of a 1% filter");
  double best_count = 1e300;
  double best_node = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    count_with_scanner(open(), filter);
    best_count = std::min(best_count, seconds_since(start));
    start = Clock::now();
    count_with_node(open(), filter);
    best_node = std::min(best_node, seconds_since(start));
  }
  std::printf(
      "%-34s count_rows %8.1f ms   pushdown node alone %8.1f ms   ratio %.3f (goal >= 0.95)\n",
      "count_rows, 1% filter", best_count * 1000, best_node * 1000, best_node / best_count);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int queries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path dir = folder / fmt::format("bench_scanner_{}", ::getpid());
  const std::string uri = (dir / "t").string();
  (void)vrell_arrow::ensure_compute_initialized();
  std::printf("writing %d fragments of %lld rows (%d-float vectors) under %s\n", kFragments,
              static_cast<long long>(kFragmentRows), kDim, dir.c_str());
  bench::write_writer_dataset(uri, kFragments, kFragmentRows, kBatchRows);
  question_path(uri, queries);
  count_path(uri);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
