// The application's question through the table interface, printed as figures (one run):
// Table::query().nearest_to(q).limit(10) over N rows (id, source_id, 384-float vector) in a local
// folder, page cache warm, no index, every result batch pulled, on two table shapes holding the
// same rows:
//   - written in one call (one fragment at the default 1 M rows per file);
//   - the application's shape: fragments of 250 rows (what appending each slice of 250 chunks
//     makes), written in one call with 250 rows per file, which lays the fragments out the same
//     way as 4,000 appends at a fraction of the time;
// beside
//   1. flat_search over the same batches held in memory (goal: the table's query >= 0.8x of it,
//      and flat_search itself reading >= 50% of the machine's all-core read bandwidth);
//   2. the dataset scanner called directly on the one-fragment table (goal: the interface adds
//      < 5%);
//   3. FAISS IndexFlatL2 holding the same vectors in memory (one query at a time);
//   and the many-fragment shape against the one-fragment one (goal: within 1.2x its time).
// Every side answers the same queries, best of three rounds, the sides alternating. The table,
// scanner and flat_search sides must return the same ten ids with the same distances rank by
// rank (a near tie may swap two ids); FAISS the same ids up to near ties.
// BENCH_VRELLDB_RESULTS=<file>: the first run writes every query's ten ids and distances there,
// later runs check their answers equal those, bit for bit (ties in order aside).
// FAISS workers sleep rather than spin while they wait (OMP_WAIT_POLICY=PASSIVE unless set).
// Usage: bench_vrelldb [rows] [queries]   (defaults 1000000 and 10)

#include <arrow/api.h>
#include <faiss/IndexFlat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/kernels/bench_data.hpp"
#include "bench/machine_limits.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell_index/vector/flat.hpp"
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
constexpr std::uint64_t kSliceRows = 250;
constexpr int kRounds = 3;

struct Hits {
  std::vector<std::int64_t> ids;
  std::vector<float> distances;
};

Hits hits_of(const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches) {
  Hits hits;
  for (const auto& b : batches) {
    const auto& id = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
    const auto& d = static_cast<const arrow::FloatArray&>(*b->GetColumnByName("_distance"));
    for (std::int64_t i = 0; i < id.length(); ++i) {
      hits.ids.push_back(id.Value(i));
      hits.distances.push_back(d.Value(i));
    }
  }
  return hits;
}

bool near(float a, float b) { return std::abs(a - b) <= 1e-4F * std::max(1.0F, std::abs(a)); }

// Same ids and bit-equal distances rank by rank; two ids may trade places at an exact tie.
bool same_answer(const Hits& a, const Hits& b) {
  if (a.ids.size() != b.ids.size() || a.ids.size() != static_cast<std::size_t>(kTopK)) {
    return false;
  }
  for (std::size_t i = 0; i < a.ids.size(); ++i) {
    if (a.distances[i] != b.distances[i]) return false;
  }
  return std::multiset(a.ids.begin(), a.ids.end()) == std::multiset(b.ids.begin(), b.ids.end());
}

// FAISS sums in its own order: the same ids, or a near tie at the rank where they differ.
bool same_as_faiss(const Hits& a, const Hits& faiss) {
  if (a.ids.size() != faiss.ids.size()) return false;
  for (std::size_t i = 0; i < a.ids.size(); ++i) {
    if (a.ids[i] != faiss.ids[i] && !near(a.distances[i], faiss.distances[i])) return false;
  }
  return true;
}

Hits through_table(const vrelldb::table::Table& table, const std::vector<float>& q) {
  auto vq = must(table.query().nearest_to(q));
  auto stream = must(std::move(vq).limit(kTopK).execute());
  return hits_of(must(vrelldb::arrow::collect(*stream)));
}

std::shared_ptr<arrow::FloatArray> key_of(const std::vector<float>& q) {
  return std::make_shared<arrow::FloatArray>(kDim, arrow::Buffer::Wrap(q.data(), q.size()));
}

Hits through_scanner(const vrell::dataset::Dataset& dataset, const std::vector<float>& q) {
  auto scanner = dataset.scan();
  must(scanner.nearest("vector", key_of(q), kTopK));
  auto stream = must(scanner.try_into_stream());
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  while (auto item = stream->next()) batches.push_back(must(std::move(*item)));
  return hits_of(batches);
}

Hits in_memory(const std::shared_ptr<arrow::Schema>& schema,
               const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches,
               const std::vector<float>& q) {
  vrell_index::vector::Query query;
  query.column = "vector";
  query.key = key_of(q);
  query.k = kTopK;
  bench::kernels::BatchStream stream(schema, batches);
  return hits_of({must(vrell_index::vector::flat::flat_search(stream, query))});
}

Hits through_faiss(const faiss::IndexFlatL2& index, const std::vector<float>& q) {
  std::vector<float> d(kTopK);
  std::vector<faiss::Index::idx_t> labels(kTopK);
  index.search(1, q.data(), kTopK, d.data(), labels.data());
  Hits hits;
  hits.ids.assign(labels.begin(), labels.end());
  // Table distances are squared L2 as FAISS's are.
  hits.distances = d;
  return hits;
}

void fail(const char* what) {
  std::fprintf(stderr, "error: %s\n", what);
  std::exit(1);
}

// The recorded answers: one line a query, "id:distance" ten times, distances as hex floats.
std::string line_of(const Hits& h) {
  std::ostringstream out;
  char text[64];
  for (std::size_t i = 0; i < h.ids.size(); ++i) {
    std::snprintf(text, sizeof text, "%lld:%a ", static_cast<long long>(h.ids[i]),
                  static_cast<double>(h.distances[i]));
    out << text;
  }
  return out.str();
}

Hits hits_of_line(const std::string& line) {
  Hits h;
  std::istringstream in(line);
  std::string item;
  while (in >> item) {
    const auto colon = item.find(':');
    h.ids.push_back(std::atoll(item.substr(0, colon).c_str()));
    h.distances.push_back(static_cast<float>(std::strtod(item.c_str() + colon + 1, nullptr)));
  }
  return h;
}

// Writes the answers when `path` does not exist, else checks them against it.
void check_recorded(const char* path, const std::vector<Hits>& answers) {
  if (path == nullptr) return;
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path);
    for (const auto& h : answers) out << line_of(h) << "\n";
    std::printf("  answers recorded in %s\n", path);
    return;
  }
  std::ifstream in(path);
  std::string line;
  std::size_t i = 0;
  int differ = 0;
  while (std::getline(in, line) && i < answers.size()) {
    if (!same_answer(hits_of_line(line), answers[i++])) ++differ;
  }
  if (i != answers.size()) fail("the recorded answers are for fewer queries");
  std::printf("  answers equal the recorded ones in %s: %s\n", path, differ == 0 ? "yes" : "NO");
  if (differ != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") == nullptr) setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int queries = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const bench::TempDir folder("bench-vrelldb");
  const auto cores = std::thread::hardware_concurrency();
  const auto machine = bench::measure_machine(cores, 3);

  faiss::IndexFlatL2 faiss_index(kDim);
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (std::int64_t first = 0; first < rows; first += kBatchRows) {
    auto batch = vrelldb::testing::vector_batch(first, std::min(kBatchRows, rows - first), kDim);
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*batch->column(2));
    const auto& values = static_cast<const arrow::FloatArray&>(*list.values());
    faiss_index.add(batch->num_rows(), values.raw_values());
    batches.push_back(std::move(batch));
  }
  const auto schema = vrelldb::testing::vector_schema(kDim);
  auto db = must(vrelldb::connection::connect(folder.path.string()).execute());
  auto one = must(db.create_table("one", vrelldb::arrow::reader_of(schema, batches)).execute());
  const auto build_start = Clock::now();
  auto slices = db.create_table("slices", vrelldb::arrow::reader_of(schema, batches));
  vrell::dataset::write::WriteParams sliced;
  sliced.max_rows_per_file = kSliceRows;
  slices.write_options.write_params = sliced;
  auto many = must(std::move(slices).execute());
  const double build_s = seconds_since(build_start);
  const auto dataset = *must(one.internal()->as_native()->consistency().get());
  const auto fragments =
      (*must(many.internal()->as_native()->consistency().get())).manifest->fragments->size();

  std::vector<std::vector<float>> qs;
  for (int i = 0; i < queries; ++i) qs.push_back(vrelldb::testing::vector_of(-1 - i, kDim));
  // One warm-up round brings the files into the page cache for all sides.
  (void)through_table(one, qs[0]);
  (void)through_table(many, qs[0]);
  (void)through_scanner(dataset, qs[0]);
  (void)in_memory(schema, batches, qs[0]);
  (void)through_faiss(faiss_index, qs[0]);

  // BENCH_VRELLDB_PROFILE=many: only the sliced table's query, 20 times each (for a profiler).
  if (const char* only = std::getenv("BENCH_VRELLDB_PROFILE"); only && std::string(only) == "many") {
    const auto start = Clock::now();
    for (int r = 0; r < 20; ++r) {
      for (const auto& q : qs) (void)through_table(many, q);
    }
    std::printf("sliced table: %.1f ms a query\n", seconds_since(start) * 1000 / (20.0 * queries));
    return 0;
  }
  enum Side { kOne, kMany, kScanner, kMemory, kFaiss, kSides };
  double best[kSides];
  std::fill(std::begin(best), std::end(best), 1e300);
  std::vector<Hits> answers(static_cast<std::size_t>(queries));
  for (int round = 0; round < kRounds; ++round) {
    double t[kSides] = {};
    for (int i = 0; i < queries; ++i) {
      const auto& q = qs[static_cast<std::size_t>(i)];
      Hits h[kSides];
      auto start = Clock::now();
      h[kOne] = through_table(one, q);
      t[kOne] += seconds_since(start);
      start = Clock::now();
      h[kMany] = through_table(many, q);
      t[kMany] += seconds_since(start);
      start = Clock::now();
      h[kScanner] = through_scanner(dataset, q);
      t[kScanner] += seconds_since(start);
      start = Clock::now();
      h[kMemory] = in_memory(schema, batches, q);
      t[kMemory] += seconds_since(start);
      start = Clock::now();
      h[kFaiss] = through_faiss(faiss_index, q);
      t[kFaiss] += seconds_since(start);
      if (!same_answer(h[kOne], h[kMemory])) fail("the one-fragment table and flat_search differ");
      if (!same_answer(h[kMany], h[kMemory])) fail("the sliced table and flat_search differ");
      if (!same_answer(h[kScanner], h[kMemory])) fail("the scanner and flat_search differ");
      if (!same_as_faiss(h[kMemory], h[kFaiss])) fail("flat_search and FAISS differ");
      answers[static_cast<std::size_t>(i)] = h[kOne];
    }
    for (int s = 0; s < kSides; ++s) best[s] = std::min(best[s], t[s]);
  }
  const auto ms = [&](Side s) { return best[s] * 1000.0 / queries; };
  const auto qps = [&](Side s) { return queries / best[s]; };
  const double bytes = static_cast<double>(rows) * kDim * sizeof(float);
  const double flat_gbs = bytes * queries / best[kMemory] / 1e9;
  std::printf("nearest 10 of %lld x %d f32 rows, %d queries, best of %d, threads %u\n",
              static_cast<long long>(rows), kDim, queries, kRounds, cores);
  std::printf("  machine: all-core read %.1f GB/s, one core %.1f GB/s\n",
              machine.read_all_cores_gbs, machine.read_one_core_gbs);
  std::printf("  flat_search in memory          %8.2f q/s %8.1f ms  %.1f GB/s = %.2f of all-core "
              "read (goal >= 0.50)\n",
              qps(kMemory), ms(kMemory), flat_gbs, flat_gbs / machine.read_all_cores_gbs);
  std::printf("  table, 1 fragment              %8.2f q/s %8.1f ms  %.2fx flat_search (goal >= "
              "0.8x)\n",
              qps(kOne), ms(kOne), best[kMemory] / best[kOne]);
  std::printf("  table, %zu fragments of %llu   %8.2f q/s %8.1f ms  %.2fx flat_search; %.2fx the "
              "1-fragment time (goal <= 1.2x); written in %.1f s\n",
              fragments, static_cast<unsigned long long>(kSliceRows), qps(kMany), ms(kMany),
              best[kMemory] / best[kMany], best[kMany] / best[kOne], build_s);
  std::printf("  Scanner::nearest directly      %8.2f q/s %8.1f ms  interface overhead %+6.2f%% "
              "(goal < 5%%)\n",
              qps(kScanner), ms(kScanner), (best[kOne] / best[kScanner] - 1.0) * 100.0);
  std::printf("  FAISS IndexFlatL2 one query    %8.2f q/s %8.1f ms  table %.2fx of it\n",
              qps(kFaiss), ms(kFaiss), best[kFaiss] / best[kOne]);
  std::printf("  answers agree (ids and distances): yes\n");
  check_recorded(std::getenv("BENCH_VRELLDB_RESULTS"), answers);
  return 0;
}
