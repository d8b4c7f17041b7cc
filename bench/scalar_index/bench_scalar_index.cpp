// The B-tree scalar index over 10 M random Int64 values (row ids 0..N-1) beside SQLite, both on
// files in one folder, the page cache warm, one timed run each:
//   build:   Arrow's sort of (value, row id) and B-tree training into "page_data.vrell" and
//            "page_lookup.vrell", beside SQLite's CREATE INDEX on a table already holding the
//            same rows (synchronous=OFF: neither side forces its files to the disk);
//   equals:  row ids of 10,000 random Equals of values present in the column, beside a prepared
//            "SELECT rowid ... WHERE v = ?" and std::equal_range over the sorted pairs in memory;
//   ranges:  row ids of 1,000 ranges each 0.1 % of the value domain wide, beside a prepared
//            "WHERE v >= ? AND v < ?" and the same std::equal_range floor.
// Every side collects every row id; the row-id sets of the three are checked equal per query.
// Ratios are SQLite time / index time. Goals: build >= 1.0, ranges >= 1.0, equals >= 0.1 (a
// lookup reads whole 4096-row pages by design).
//
// Usage: bench_scalar_index [rows] [folder]   (defaults 10000000 and the temp folder)

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/scalar/flat.hpp"
#include "vrell_index/scalar/vrell_format.hpp"
#include "vrell_query/chunker.hpp"

namespace {

namespace fs = std::filesystem;
namespace btree = vrell_index::scalar::btree;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell_index::scalar::Bound;
using vrell_index::scalar::ScalarQuery;
using Ids = std::vector<std::uint64_t>;

// Values lie in [0, 2^40). As a power of two it divides the generator's 64-bit span evenly, so the
// remainder taken in make_data stays uniform.
constexpr std::int64_t kDomain = std::int64_t{1} << 40;

// The expected code is a parameter because success differs by call: SQLITE_OK for open, exec and
// prepare, SQLITE_DONE for a step that returns no row. A mismatch ends the process.
void check(sqlite3* db, int rc, int expected) {
  if (rc != expected) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

template <typename T>
T ok_or_exit(arrow::Result<T> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "arrow: %s\n", r.status().ToString().c_str());
    std::exit(1);
  }
  return *std::move(r);
}

// A training source over one sorted batch, cut into chunks.
class SortedSource final : public btree::BtreeTrainingSource {
 public:
  explicit SortedSource(std::shared_ptr<arrow::RecordBatch> batch) : batch_(std::move(batch)) {}
  // Serves one call only: the batch is moved into the stream and batch_ is left null. The schema
  // is therefore taken first, in a statement of its own. The rows must already be ascending by
  // value, since nothing here sorts them.
  vrell_core::Result<platform::query::BoxedStream> scan_ordered_chunks(std::uint32_t n) override {
    auto schema = batch_->schema();
    return vrell_query::chunker::chunk_concat_stream(
        platform::query::memory_stream(
            schema, std::vector<std::shared_ptr<arrow::RecordBatch>>{std::move(batch_)}),
        n);
  }

 private:
  std::shared_ptr<arrow::RecordBatch> batch_;
};

// One column in two forms: `values` feeds SQLite and the in-memory pairs, the Arrow arrays feed
// the index. Position i is row id i in both, which is what lets the three result sets be compared.
struct Data {
  std::vector<std::int64_t> values;
  std::shared_ptr<arrow::Array> value_array;
  std::shared_ptr<arrow::Array> id_array;
};

Data make_data(std::size_t rows) {
  Data d;
  // The fixed seed gives the same column on every run with the same row count.
  std::mt19937_64 random(20240611);
  d.values.resize(rows);
  for (auto& v : d.values) v = static_cast<std::int64_t>(random() % kDomain);
  arrow::Int64Builder values;
  arrow::UInt64Builder ids;
  must(vrell_arrow::to_result(values.AppendValues(d.values)));
  for (std::size_t i = 0; i < rows; ++i) must(vrell_arrow::to_result(ids.Append(i)));
  d.value_array = ok_or_exit(values.Finish());
  d.id_array = ok_or_exit(ids.Finish());
  return d;
}

// The returned time covers the sort, both takes and the training, because SQLite's CREATE INDEX
// has to sort as well. The index files go to `store`, from which main loads them afterwards.
double build_index(const Data& d, const vrell_index::scalar::IndexStore& store) {
  namespace cp = arrow::compute;
  const auto start = Clock::now();
  const auto order = ok_or_exit(cp::SortIndices(
      *d.value_array, cp::ArraySortOptions(cp::SortOrder::Ascending, cp::NullPlacement::AtStart)));
  // The same permutation is applied to both arrays, so each value keeps its row id. Values 30, 10,
  // 20 give the order 1, 2, 0, then values 10, 20, 30 with ids 1, 2, 0.
  auto values = ok_or_exit(cp::Take(d.value_array, order)).make_array();
  auto ids = ok_or_exit(cp::Take(d.id_array, order)).make_array();
  auto schema =
      arrow::schema({arrow::field("v", arrow::int64()), arrow::field("_rowid", arrow::uint64())});
  SortedSource source(arrow::RecordBatch::Make(schema, values->length(), {values, ids}));
  const vrell_index::scalar::flat::FlatIndexMetadata sub_index(arrow::int64());
  must(btree::train_btree_index(source, sub_index, store));
  return seconds_since(start);
}

// Returns the open connection, which the caller must close. main runs CREATE INDEX on this same
// connection because the synchronous setting belongs to a connection and is not stored in the
// file.
sqlite3* fill_sqlite(const Data& d, const fs::path& file) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open(file.c_str(), &db), SQLITE_OK);
  check(db,
        sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE t(v INTEGER)", nullptr, nullptr,
                     nullptr),
        SQLITE_OK);
  // One transaction around all inserts; without it each row would be committed on its own.
  check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  // The rowid is given explicitly so that it equals the position in `values`; SQLite's own
  // numbering would start at 1.
  check(db, sqlite3_prepare_v2(db, "INSERT INTO t(rowid, v) VALUES (?, ?)", -1, &insert, nullptr),
        SQLITE_OK);
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_int64(insert, 2, d.values[i]);
    check(db, sqlite3_step(insert), SQLITE_DONE);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  return db;
}

struct Query {
  std::int64_t low;
  std::int64_t high;  ///< exclusive; low + 1 for an Equals
};

struct Timed {
  double seconds = 0;
  std::vector<Ids> results;
};

// The result at position i belongs to queries[i], as in the other two runs; check_agree pairs them
// by position. The time includes building the query scalars and copying the ids out.
Timed run_index(const btree::BTreeIndex& index, const std::vector<Query>& queries, bool equals) {
  Timed t;
  t.results.reserve(queries.size());
  const auto start = Clock::now();
  for (const Query& q : queries) {
    const auto query =
        equals ? ScalarQuery::equals(std::make_shared<arrow::Int64Scalar>(q.low))
               : ScalarQuery::range(Bound::included(std::make_shared<arrow::Int64Scalar>(q.low)),
                                    Bound::excluded(std::make_shared<arrow::Int64Scalar>(q.high)));
    const auto found = must(index.search(query));
    t.results.emplace_back(found->raw_values(), found->raw_values() + found->length());
  }
  t.seconds = seconds_since(start);
  return t;
}

Timed run_sqlite(sqlite3* db, const std::vector<Query>& queries, bool equals) {
  Timed t;
  sqlite3_stmt* select = nullptr;
  const char* sql =
      equals ? "SELECT rowid FROM t WHERE v = ?1" : "SELECT rowid FROM t WHERE v >= ?1 AND v < ?2";
  // Prepared before the clock starts, so the time holds binding, stepping and collecting but no
  // SQL parsing.
  check(db, sqlite3_prepare_v2(db, sql, -1, &select, nullptr), SQLITE_OK);
  const auto start = Clock::now();
  for (const Query& q : queries) {
    sqlite3_bind_int64(select, 1, q.low);
    // The Equals statement has only the parameter ?1, so there is no second one to bind.
    if (!equals) sqlite3_bind_int64(select, 2, q.high);
    Ids ids;
    while (sqlite3_step(select) == SQLITE_ROW) {
      ids.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(select, 0)));
    }
    sqlite3_reset(select);
    t.results.push_back(std::move(ids));
  }
  t.seconds = seconds_since(start);
  sqlite3_finalize(select);
  return t;
}

// `pairs` must be sorted by value and then row id, or the binary searches are meaningless.
Timed run_floor(const std::vector<std::pair<std::int64_t, std::uint64_t>>& pairs,
                const std::vector<Query>& queries) {
  Timed t;
  const auto start = Clock::now();
  for (const Query& q : queries) {
    // Row id 0 is the smallest, so each search stops at the first pair whose value is not below
    // its bound. For low 5 and high 6 over (5,2), (5,9), (6,0) the span is the first two pairs,
    // giving ids 2 and 9; high itself stays out.
    const auto from =
        std::lower_bound(pairs.begin(), pairs.end(), std::pair{q.low, std::uint64_t{0}});
    const auto to = std::lower_bound(from, pairs.end(), std::pair{q.high, std::uint64_t{0}});
    Ids ids;
    ids.reserve(static_cast<std::size_t>(to - from));
    for (auto it = from; it != to; ++it) ids.push_back(it->second);
    t.results.push_back(std::move(ids));
  }
  t.seconds = seconds_since(start);
  return t;
}

// Takes copies because it sorts them: the sides may return ids in different orders, and report
// passes `ours` twice. Duplicates are kept, so an id returned twice by one side counts as a
// disagreement. Both lists must hold one entry per query.
std::size_t check_agree(std::vector<Ids> a, std::vector<Ids> b, const char* what) {
  std::size_t rows = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::sort(a[i].begin(), a[i].end());
    std::sort(b[i].begin(), b[i].end());
    if (a[i] != b[i]) {
      std::fprintf(stderr, "%s: query %zu disagrees (%zu and %zu rows)\n", what, i, a[i].size(),
                   b[i].size());
      std::exit(1);
    }
    rows += a[i].size();
  }
  return rows;
}

void report(const char* name, const std::vector<Query>& queries, const Timed& ours,
            const Timed& sqlite, const Timed& floor, double goal) {
  // Comparing the index with each of the other two is enough to show that all three agree.
  const std::size_t rows = check_agree(ours.results, sqlite.results, name);
  check_agree(ours.results, floor.results, name);
  const double ratio = sqlite.seconds / ours.seconds;
  std::printf(
      "%-7s %6zu queries, %9zu rows: index %8.3f s (%7.1f us/query), sqlite %8.3f s, "
      "equal_range %8.4f s; sqlite/index %.2f (goal >= %.1f: %s)\n",
      name, queries.size(), rows, ours.seconds, 1e6 * ours.seconds / queries.size(), sqlite.seconds,
      floor.seconds, ratio, goal, ratio >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 10'000'000;
  // The process id keeps runs that share a parent folder apart.
  const fs::path dir = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                       ("bench-scalar-index-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  must(vrell_arrow::to_result(vrell_arrow::ensure_compute_initialized()));
  const Data data = make_data(rows);

  auto [objects, base] = must(vrell_io::object_store::ObjectStore::from_path(dir.string()));
  auto store = std::make_shared<vrell_index::scalar::vrell_format::VrellIndexStore>(
      objects, must(base.child("btree")));
  const double ours = build_index(data, *store);
  // The table is filled before the clock starts, so only CREATE INDEX is timed.
  sqlite3* db = fill_sqlite(data, dir / "sqlite.db");
  const auto sqlite_start = Clock::now();
  check(db, sqlite3_exec(db, "CREATE INDEX t_v ON t(v)", nullptr, nullptr, nullptr), SQLITE_OK);
  const double theirs = seconds_since(sqlite_start);
  std::printf(
      "build   %zu rows: index %.3f s, sqlite CREATE INDEX %.3f s; sqlite/index %.2f "
      "(goal >= 1.0: %s)\n",
      rows, ours, theirs, theirs / ours, theirs >= ours ? "met" : "NOT met");

  const auto index = must(btree::BTreeIndex::load(store));
  std::vector<std::pair<std::int64_t, std::uint64_t>> pairs(rows);
  for (std::size_t i = 0; i < rows; ++i) pairs[i] = {data.values[i], i};
  std::sort(pairs.begin(), pairs.end());

  std::mt19937_64 random(7);
  std::vector<Query> equals(10'000);
  for (auto& q : equals) {
    // Drawn from the column itself, so each Equals finds at least one row.
    const std::int64_t v = data.values[random() % rows];
    q = {v, v + 1};
  }
  std::vector<Query> ranges(1'000);
  for (auto& q : ranges) {
    // Low stays below the domain's end minus one width, so no range is cut short. The width is
    // 2^40 / 1000 = 1,099,511,627, which over 10 million rows matches about 10,000 rows per range.
    const std::int64_t low = static_cast<std::int64_t>(random() % (kDomain - kDomain / 1000));
    q = {low, low + kDomain / 1000};
  }
  // C++ leaves the order of these three runs open, so none may rely on another having run first;
  // each keeps its own clock.
  report("equals", equals, run_index(*index, equals, true), run_sqlite(db, equals, true),
         run_floor(pairs, equals), 0.1);
  report("ranges", ranges, run_index(*index, ranges, false), run_sqlite(db, ranges, false),
         run_floor(pairs, ranges), 1.0);
  // The connection is closed before its database file is removed with the folder.
  sqlite3_close(db);
  // Setting BENCH_KEEP to anything, even an empty value, keeps the folder.
  if (std::getenv("BENCH_KEEP") == nullptr)
    fs::remove_all(dir);
  else
    std::printf("kept %s\n", dir.c_str());
  return 0;
}
