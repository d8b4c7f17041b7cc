// Query-node benchmarks, printed as figures (best of several rounds, the two sides alternating),
// over the writer benchmark's 1 M rows (int64 id, int64 source_id, 384-float vector) written as
// a dataset of 10 fragments of 100,000 rows in file batches of 10,000:
//   1. the unordered fragment scan node (read size 8,192, 16 reads and 4 fragments ahead) run
//      with execute_plan, beside a plain parallel loop of the same fragment reads (the same
//      pieces of the same fragment readers, 16 at once on the same pool); goal: plain time over
//      node time at least 0.9;
//   2. a 1% filter by the pushdown scan node, beside the query engine's filter over a scan node
//      with the same settings, for a filter that statistics cannot prune (id % 100 = 0) and one
//      they can (id < 10000); goal: at least 2x;
//   3. the same comparison on a second dataset of 1 M rows (int64 id, float64 f = id) in the
//      same fragments and batches, for filters on f beside the same filters on id: float page
//      bounds leave NaN out, so they can rule a batch out (f < 10000) but never prove every row
//      of it passes (f >= 10000, which an int64 bound folds to true); goal for f < 10000: at
//      least 2x. The figures show what the float filters cost beside the integer ones.
// Both sides of a comparison open the dataset afresh (new caches), read every value they get and
// add it up (floats as raw bits, so the sums do not depend on the order); the sums are checked
// equal before anything is timed.
// Usage: bench_query_nodes [folder]   (default: the system temp folder; files deleted after)
#include <arrow/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/writer_rows.hpp"
#include "platform/query/filter.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/io/exec/planner.hpp"
#include "vrell/io/exec/pushdown_scan.hpp"
#include "vrell/io/exec/scan.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_core/utils/fan_out.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_query/exec.hpp"
#include "vrell_table/io/manifest.hpp"

namespace {

namespace fs = std::filesystem;
namespace pq = platform::query;
namespace exec = vrell::io::exec;
namespace fan_out = vrell_core::utils::fan_out;
namespace runtime = vrell_core::utils::runtime;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;
using vrell_core::datatypes::schema::Schema;
using vrell_table::format::fragment::Fragment;
using DatasetPtr = std::shared_ptr<const Dataset>;

constexpr int kFragments = 10;
constexpr std::int64_t kFragmentRows = 100'000;
constexpr std::int64_t kBatchRows = 10'000;
constexpr int kDim = bench::kWriterDim;
constexpr std::size_t kReadSize = 8192;
constexpr std::size_t kBatchReadahead = 16;
constexpr std::size_t kFragmentReadahead = 4;
constexpr int kRounds = 5;

using Sums = bench::RowSums;

DatasetPtr open_fresh(const std::string& uri) {
  return std::make_shared<const Dataset>(
      must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load()));
}

template <typename S = Sums>
S drain(const pq::PlanPtr& plan) {
  auto stream = must(vrell_query::exec::execute_plan(plan, {}));
  S sums;
  while (auto item = stream->next()) {
    // Not through must(): GCC 12 warns of an uninitialised shared_ptr in the moved Result.
    if (!item->has_value()) {
      std::fprintf(stderr, "error: %s\n", item->error().to_string().c_str());
      std::exit(1);
    }
    sums.add(***item);
  }
  return sums;
}

exec::scan::ScanOptions scan_options(const DatasetPtr& ds, bool ordered) {
  exec::scan::ScanOptions o;
  o.dataset = ds;
  o.fragments = ds->manifest->fragments;
  o.projection = std::make_shared<const Schema>(ds->manifest->schema);
  o.read_size = kReadSize;
  o.batch_readahead = kBatchReadahead;
  o.fragment_readahead = kFragmentReadahead;
  o.ordered_output = ordered;
  return o;
}

// ---- 1. unordered scan --------------------------------------------------------------------

Sums scan_node(const std::string& uri) {
  return drain(exec::scan::VrellScanExec::make(scan_options(open_fresh(uri), false)));
}

/// The same pieces of the same fragment readers, read 16 at once on the CPU pool (the pool the
/// plans run on), summed as each finishes.
Sums scan_plain(const std::string& uri) {
  const DatasetPtr ds = open_fresh(uri);
  struct Piece {
    exec::scan::ReaderPtr reader;
    exec::scan::ReadItem item;
  };
  std::vector<Piece> pieces;
  for (const auto& fragment : ds->get_fragments()) {
    auto reader = std::make_shared<const vrell::dataset::fragment::FragmentReader>(
        must(fragment.open(ds->manifest->schema, false)));
    for (const auto& item : exec::scan::scan_batches(*reader, kReadSize)) {
      pieces.push_back({reader, item});
    }
  }
  Sums sums;
  fan_out::as_completed(
      runtime::cpu_pool(), pieces.size(), kBatchReadahead,
      [&](std::size_t i) {
        const Piece& p = pieces[i];
        return p.reader->read_row_range(p.item.batch, p.item.start, p.item.end);
      },
      [&](std::size_t, vrell_core::Result<std::shared_ptr<arrow::RecordBatch>> batch) {
        sums.add(*must(std::move(batch)));
        return true;
      });
  return sums;
}

// ---- 2. a 1% filter -----------------------------------------------------------------------

pq::Expr parse(const DatasetPtr& ds, const std::string& filter) {
  const exec::planner::Planner planner(ds->manifest->schema.to_arrow());
  return must(planner.optimize_expr(must(planner.parse_filter(filter))));
}

template <typename S = Sums>
S pushdown(const std::string& uri, const std::string& filter) {
  const DatasetPtr ds = open_fresh(uri);
  exec::pushdown_scan::ScanConfig config;
  config.batch_readahead = kBatchReadahead;
  config.fragment_readahead = kFragmentReadahead;
  config.ordered_output = false;
  auto node = exec::pushdown_scan::VrellPushdownScanExec::try_new(
      ds, ds->manifest->fragments, std::make_shared<const Schema>(ds->manifest->schema),
      parse(ds, filter), config);
  if (!node) {
    std::fprintf(stderr, "error: %s\n", node.error().to_string().c_str());
    std::exit(1);
  }
  return drain<S>(*node);
}

template <typename S = Sums>
S scan_and_filter(const std::string& uri, const std::string& filter) {
  const DatasetPtr ds = open_fresh(uri);
  auto scan = exec::scan::VrellScanExec::make(scan_options(ds, false));
  auto predicate = must(pq::PhysicalExpr::make(parse(ds, filter), scan->schema()));
  return drain<S>(must(pq::FilterExec::make(predicate, scan)));
}

// ---- 3. float statistics ------------------------------------------------------------------

/// Rows, ids and the bits of f added up.
struct IdFloatSums {
  std::int64_t rows = 0;
  std::uint64_t ids = 0;
  std::uint64_t float_bits = 0;
  void add(const arrow::RecordBatch& b) {
    const auto& id = static_cast<const arrow::Int64Array&>(*b.GetColumnByName("id"));
    const auto& f = static_cast<const arrow::DoubleArray&>(*b.GetColumnByName("f"));
    for (std::int64_t i = 0; i < b.num_rows(); ++i) {
      ids += static_cast<std::uint64_t>(id.Value(i));
      std::uint64_t bits = 0;
      const double v = f.Value(i);
      std::memcpy(&bits, &v, sizeof bits);
      float_bits += bits;
    }
    rows += b.num_rows();
  }
  bool operator==(const IdFloatSums&) const = default;
};

void write_id_float_dataset(const std::string& uri) {
  const auto schema = arrow::schema(
      {arrow::field("id", arrow::int64(), false), arrow::field("f", arrow::float64(), false)});
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  for (std::int64_t start = 0; start < kFragments * kFragmentRows; start += kBatchRows) {
    arrow::Int64Builder id;
    arrow::DoubleBuilder f;
    for (std::int64_t i = start; i < start + kBatchRows; ++i) {
      must(id.Append(i));
      must(f.Append(static_cast<double>(i)));
    }
    batches.push_back(
        arrow::RecordBatch::Make(schema, kBatchRows, {must(id.Finish()), must(f.Finish())}));
  }
  vrell::dataset::write::WriteParams params;
  params.max_rows_per_file = kFragmentRows;
  params.max_rows_per_group = kBatchRows;
  must(Dataset::write(must(arrow::RecordBatchReader::Make(batches, schema)), uri, params));
}

/// The best time of each side over kRounds rounds, the sides alternating.
template <typename A, typename B>
std::pair<double, double> best_of(A&& a, B&& b) {
  double best_a = 1e300;
  double best_b = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    a();
    best_a = std::min(best_a, seconds_since(start));
    start = Clock::now();
    b();
    best_b = std::min(best_b, seconds_since(start));
  }
  return {best_a, best_b};
}

void check(bool same, const char* what) {
  if (same) return;
  std::fprintf(stderr, "error: the two sides of \"%s\" disagree\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path dir = folder / fmt::format("bench_query_nodes_{}", ::getpid());
  const std::string uri = (dir / "t").string();
  (void)vrell_arrow::ensure_compute_initialized();
  std::printf("writing %d fragments of %lld rows (%d-float vectors) under %s\n", kFragments,
              static_cast<long long>(kFragmentRows), kDim, dir.c_str());
  bench::write_writer_dataset(uri, kFragments, kFragmentRows, kBatchRows);

  const Sums all = scan_plain(uri);
  check(all.rows == kFragments * kFragmentRows && scan_node(uri) == all, "unordered scan");
  const auto [plain, node] = best_of([&] { scan_plain(uri); }, [&] { scan_node(uri); });
  std::printf("%-40s plain loop %7.3f s   scan node %7.3f s   ratio %.3f (goal >= 0.9)\n",
              "unordered scan of 1 M rows", plain, node, plain / node);

  for (const std::string filter : {"id % 100 = 0", "id < 10000"}) {
    const Sums filtered = pushdown(uri, filter);
    check(filtered.rows == kFragments * kFragmentRows / 100 &&
              scan_and_filter(uri, filter) == filtered,
          filter.c_str());
    const auto [scan_filter, pushed] =
        best_of([&] { scan_and_filter(uri, filter); }, [&] { pushdown(uri, filter); });
    std::printf("%-40s scan+filter %7.3f s   pushdown %7.3f s   ratio %.2fx (goal >= 2x)\n",
                ("1% filter: " + filter).c_str(), scan_filter, pushed, scan_filter / pushed);
  }

  const std::string floats = (dir / "f").string();
  write_id_float_dataset(floats);
  struct FloatCase {
    std::string filter;
    std::int64_t rows;
    bool goal;
  };
  for (const FloatCase& c : {FloatCase{"id < 10000", 10'000, false},
                             FloatCase{"f < 10000", 10'000, true},
                             FloatCase{"id >= 10000", 990'000, false},
                             FloatCase{"f >= 10000", 990'000, false}}) {
    const auto filtered = pushdown<IdFloatSums>(floats, c.filter);
    check(filtered.rows == c.rows && scan_and_filter<IdFloatSums>(floats, c.filter) == filtered,
          c.filter.c_str());
    const auto [scan_filter, pushed] =
        best_of([&] { scan_and_filter<IdFloatSums>(floats, c.filter); },
                [&] { pushdown<IdFloatSums>(floats, c.filter); });
    std::printf("%-40s scan+filter %7.3f s   pushdown %7.3f s   ratio %.2fx%s\n",
                ("float statistics: " + c.filter).c_str(), scan_filter, pushed,
                scan_filter / pushed, c.goal ? " (goal >= 2x)" : "");
  }

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
