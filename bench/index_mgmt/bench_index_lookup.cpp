// Two index-management costs, one timed run each, ratios printed:
//   lookups: Dataset::load_indices with a warm session cache (formatting the key of base path,
//            version and commit time, one lookup in the bounded concurrent cache, a shared list handed out),
//            beside formatting the same key and one std::unordered_map lookup of the same list.
//            Both look the list up `lookups` times and must hand out the same list. Goal: ours at
//            most 3x the plain lookup.
//   btree:   create_index of a B-tree on the `id` column of a local dataset (sorted scan, pages,
//            lookup file, commit), beside reading the same column with its row ids through the
//            same scanner, Arrow's sort_indices, a take, and writing the sorted pairs as a data
//            file in 4096-row batches. Both produce the column in ascending order with its row
//            ids; the benchmark checks the B-tree's pages hold exactly that sequence. Goal: ours
//            at most 2x.
// Usage: bench_index_lookup [rows (1000000)] [lookups (1000000)]

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_util.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/index/open.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell_index/scalar/btree.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::must;
using bench::seconds_since;

template <typename T>
T ok_or_exit(arrow::Result<T> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "arrow: %s\n", r.status().ToString().c_str());
    std::exit(1);
  }
  return *std::move(r);
}

// `rows` ids 0..rows-1 in a shuffled order, 250,000 rows per fragment.
vrell::dataset::Dataset write_ids(std::size_t rows, const fs::path& where) {
  std::vector<std::int64_t> ids(rows);
  std::iota(ids.begin(), ids.end(), 0);
  std::mt19937_64 gen(11);
  std::shuffle(ids.begin(), ids.end(), gen);
  arrow::Int64Builder b;
  (void)b.AppendValues(ids);
  const auto schema = arrow::schema({arrow::field("id", arrow::int64())});
  auto batch =
      arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(rows), {ok_or_exit(b.Finish())});
  auto reader = ok_or_exit(arrow::RecordBatchReader::Make({batch}, schema));
  vrell::dataset::write::WriteParams params;
  params.max_rows_per_file = 250'000;
  return must(vrell::dataset::Dataset::write(reader, where.string(), params));
}

void run_lookups(const vrell::dataset::Dataset& dataset, std::size_t lookups) {
  const auto warm = must(dataset.load_indices());
  std::unordered_map<std::string, std::shared_ptr<const std::vector<vrell::dataset::Index>>> map;
  map.emplace(vrell::index::cache::metadata_key(dataset.base, *dataset.manifest), warm);
  std::size_t same = 0;
  auto start = Clock::now();
  for (std::size_t i = 0; i < lookups; ++i) same += must(dataset.load_indices()) == warm;
  const double ours = seconds_since(start);
  std::size_t plain_same = 0;
  start = Clock::now();
  for (std::size_t i = 0; i < lookups; ++i) {
    const std::string key =
        vrell::index::cache::metadata_key(dataset.base, *dataset.manifest);
    const auto it = map.find(key);
    plain_same += it != map.end() && it->second == warm;
  }
  const double plain = seconds_since(start);
  const bool agree = same == lookups && plain_same == lookups;
  std::printf("lookups: %zu warm load_indices %.1f ns each, key + unordered_map %.1f ns each\n",
              lookups, ours * 1e9 / static_cast<double>(lookups),
              plain * 1e9 / static_cast<double>(lookups));
  std::printf("  ours / plain = %.2f (goal <= 3) -> %s; lists %s\n", ours / plain,
              ours / plain <= 3 ? "met" : "MISSED", agree ? "agree" : "DISAGREE");
}

// The plain side: the column and its row ids read through the scanner, sorted, written.
std::shared_ptr<arrow::RecordBatch> sort_and_write(const vrell::dataset::Dataset& dataset,
                                                   const fs::path& where) {
  vrell::dataset::scanner::Scanner scanner(
      std::make_shared<const vrell::dataset::Dataset>(dataset));
  scanner.with_row_id();
  const std::vector<std::string> columns{"id"};
  must(scanner.project(columns));
  auto stream = must(scanner.try_into_stream());
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  while (auto item = stream->next()) batches.push_back(must(std::move(*item)));
  auto table = ok_or_exit(arrow::Table::FromRecordBatches(batches));
  auto combined = ok_or_exit(table->CombineChunksToBatch());
  auto order = ok_or_exit(arrow::compute::SortIndices(*combined->column(0)));
  auto sorted = ok_or_exit(arrow::compute::Take(combined, order)).record_batch();
  const vrell_index::scalar::vrell_format::VrellIndexStore store(
      *dataset.object_store, *vrell_io::client::Path::from_filesystem_path(where));
  auto writer = must(store.new_index_file("sorted.vrell", sorted->schema()));
  for (std::int64_t at = 0; at < sorted->num_rows(); at += 4096) {
    must(writer->write_record_batch(
        sorted->Slice(at, std::min<std::int64_t>(4096, sorted->num_rows() - at))));
  }
  must(writer->finish());
  return sorted;
}

// The B-tree's pages back to back.
std::pair<std::vector<std::int64_t>, std::vector<std::uint64_t>> btree_pairs(
    const vrell::dataset::Dataset& dataset) {
  const auto entry = must(dataset.load_indices())->back();
  auto store = must(vrell::index::index_store(dataset, entry.uuid.to_string()));
  auto pages = must(store->open_index_file(vrell_index::scalar::btree::kPageDataFile));
  std::pair<std::vector<std::int64_t>, std::vector<std::uint64_t>> out;
  for (std::uint32_t p = 0; p < pages->num_batches(); ++p) {
    auto page = must(pages->read_record_batch(p));
    const auto& v = static_cast<const arrow::Int64Array&>(*page->column(0));
    const auto& r = static_cast<const arrow::UInt64Array&>(*page->column(1));
    out.first.insert(out.first.end(), v.raw_values(), v.raw_values() + v.length());
    out.second.insert(out.second.end(), r.raw_values(), r.raw_values() + r.length());
  }
  return out;
}

void run_btree(vrell::dataset::Dataset dataset, const fs::path& dir) {
  const std::vector<std::string> columns{"id"};
  auto start = Clock::now();
  must(dataset.create_index(columns, vrell_index::IndexType::Scalar, std::nullopt,
                            vrell::index::scalar::ScalarIndexParams{}, false));
  const double ours = seconds_since(start);
  start = Clock::now();
  const auto sorted = sort_and_write(dataset, dir / "plain");
  const double plain = seconds_since(start);
  const auto [values, row_ids] = btree_pairs(dataset);
  const auto& want_values = static_cast<const arrow::Int64Array&>(*sorted->column(0));
  const auto& want_ids = static_cast<const arrow::UInt64Array&>(*sorted->column(1));
  const bool agree = static_cast<std::int64_t>(values.size()) == want_values.length() &&
                     std::equal(values.begin(), values.end(), want_values.raw_values()) &&
                     std::equal(row_ids.begin(), row_ids.end(), want_ids.raw_values());
  std::printf("btree: create_index %.3f s, scan + sort_indices + take + write %.3f s\n", ours,
              plain);
  std::printf("  ours / plain = %.2f (goal <= 2) -> %s; sorted pairs %s\n", ours / plain,
              ours / plain <= 2 ? "met" : "MISSED", agree ? "agree" : "DISAGREE");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::size_t lookups = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  bench::TempDir dir("bench-index-mgmt");
  auto dataset = write_ids(rows, dir.path / "ids");
  std::printf("%zu rows of id\n", rows);
  run_btree(dataset, dir.path);
  auto indexed =
      must(vrell::dataset::builder::DatasetBuilder::from_uri((dir.path / "ids").string()).load());
  run_lookups(indexed, lookups);
  return 0;
}
