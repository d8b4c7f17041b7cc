// The application's question through the table interface, printed as figures (one run):
// Table::query().nearest_to(q).limit(10) over a table of N rows (id, source_id, 384-float vector)
// in a local folder, page cache warm, no index, every result batch pulled, beside
//   1. FAISS IndexFlatL2 holding the same vectors in memory (queries per second; goal >= 1.0x);
//   2. the dataset scanner called directly with the same query (goal: the interface adds < 5%).
// All three answer the same queries; the benchmark checks that they return the same ten ids
// (ties aside) and reports every disagreement.
// FAISS workers sleep rather than spin while they wait (OMP_WAIT_POLICY=PASSIVE unless set).
// Usage: bench_vrelldb [rows] [queries]   (defaults 1000000 and 10)

#include <arrow/api.h>
#include <faiss/IndexFlat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "bench/bench_util.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/query.hpp"
#include "vrelldb/table/native_table.hpp"
#include "vrelldb/testing/vectors.hpp"

namespace {

using bench::Clock;
using bench::must;
using bench::seconds_since;

constexpr std::int32_t kDim = 384;
constexpr int kTopK = 10;
constexpr std::int64_t kBatchRows = 10000;

using Ids = std::vector<std::int64_t>;

Ids ids_of(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  Ids ids;
  for (const auto& b : batches) {
    const auto& col = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
    for (std::int64_t i = 0; i < col.length(); ++i) ids.push_back(col.Value(i));
  }
  return ids;
}

bool agree(const Ids& a, const Ids& b) {
  return std::set<std::int64_t>(a.begin(), a.end()) == std::set<std::int64_t>(b.begin(), b.end());
}

Ids through_table(const vrelldb::table::Table& table, const std::vector<float>& q) {
  auto vq = must(table.query().nearest_to(q));
  auto stream = must(std::move(vq).limit(kTopK).execute());
  return ids_of(must(vrelldb::arrow::collect(*stream)));
}

Ids through_scanner(const vrell::dataset::Dataset& dataset, const std::vector<float>& q) {
  arrow::FloatBuilder builder;
  (void)builder.AppendValues(q);
  std::shared_ptr<arrow::FloatArray> key;
  (void)builder.Finish(&key);
  auto scanner = dataset.scan();
  must(scanner.nearest("vector", key, kTopK));
  scanner.batch_size(1024);
  auto stream = must(scanner.try_into_stream());
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  while (auto item = stream->next()) batches.push_back(must(std::move(*item)));
  return ids_of(batches);
}

Ids through_faiss(const faiss::IndexFlatL2& index, const std::vector<float>& q) {
  std::vector<float> d(kTopK);
  std::vector<faiss::Index::idx_t> labels(kTopK);
  index.search(1, q.data(), kTopK, d.data(), labels.data());
  return Ids(labels.begin(), labels.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr) setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int queries = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto folder =
      std::filesystem::temp_directory_path() / ("bench-vrelldb-" + std::to_string(::getpid()));

  faiss::IndexFlatL2 faiss_index(kDim);
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (std::int64_t first = 0; first < rows; first += kBatchRows) {
    auto batch = vrelldb::testing::vector_batch(first, std::min(kBatchRows, rows - first), kDim);
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*batch->column(2));
    const auto& values = static_cast<const arrow::FloatArray&>(*list.values());
    faiss_index.add(batch->num_rows(), values.raw_values());
    batches.push_back(std::move(batch));
  }
  auto db = must(vrelldb::connection::connect(folder.string()).execute());
  const auto schema = vrelldb::testing::vector_schema(kDim);
  auto table = must(
      db.create_table("vectordb", vrelldb::arrow::reader_of(schema, std::move(batches))).execute());
  const auto dataset = *must(table.internal()->as_native()->consistency().get());

  std::vector<std::vector<float>> qs;
  for (int i = 0; i < queries; ++i) qs.push_back(vrelldb::testing::vector_of(-1 - i, kDim));
  // One warm-up round brings the files into the page cache for all sides.
  (void)through_table(table, qs[0]);
  (void)through_scanner(dataset, qs[0]);
  (void)through_faiss(faiss_index, qs[0]);

  double t_table = 0, t_scanner = 0, t_faiss = 0;
  int disagree_scanner = 0, disagree_faiss = 0;
  for (const auto& q : qs) {
    auto start = Clock::now();
    const Ids a = through_table(table, q);
    t_table += seconds_since(start);
    start = Clock::now();
    const Ids b = through_scanner(dataset, q);
    t_scanner += seconds_since(start);
    start = Clock::now();
    const Ids c = through_faiss(faiss_index, q);
    t_faiss += seconds_since(start);
    if (!agree(a, b)) ++disagree_scanner;
    if (!agree(a, c)) ++disagree_faiss;
  }
  const double qps_table = queries / t_table;
  const double qps_scanner = queries / t_scanner;
  const double qps_faiss = queries / t_faiss;
  std::printf("nearest 10 of %lld x %d f32 rows, %d queries, threads %ld\n",
              static_cast<long long>(rows), kDim, queries, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("  Table::query().nearest_to   %8.2f q/s\n", qps_table);
  std::printf(
      "  Scanner::nearest directly   %8.2f q/s   interface overhead %+6.2f%%  (goal < 5%%)"
      "   ids agree: %s\n",
      qps_scanner, (t_table / t_scanner - 1.0) * 100.0, disagree_scanner == 0 ? "yes" : "NO");
  std::printf(
      "  FAISS IndexFlatL2           %8.2f q/s   ratio %5.2fx  (goal >= 1.0x)"
      "   ids agree: %s\n",
      qps_faiss, qps_table / qps_faiss, disagree_faiss == 0 ? "yes" : "NO");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return disagree_scanner == 0 && disagree_faiss == 0 ? 0 : 1;
}
