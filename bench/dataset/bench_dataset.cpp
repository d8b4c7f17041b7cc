// Dataset-layer benchmarks, printed as figures (best of three runs each), over a dataset of the
// application's shape (int64 id, int64 source_id, 384-float vector) of 1 M rows in 100
// fragments of 10,000 rows, written in file batches of 1,024 rows:
//   1. reading every row through fragment readers (FileFragment::open, then each batch), beside
//      a plain loop that opens each data file with the data-file reader and reads its batches;
//   2. Dataset::take of 10,000 random row offsets with 10% of the rows deleted, beside a plain
//      loop of data-file-reader takes of the same rows (physical offsets precomputed), put back
//      in request order.
// Each side of a comparison starts from a fresh file-metadata cache, reads every value and sums
// it; the sums (1) and the batches (2) of both sides are checked equal. Goal: plain time over
// dataset time at least 0.9.
// Usage: bench_dataset [folder]   (default: the system temp folder; the files are deleted after)
#include <arrow/api.h>
#include <arrow/compute/api_vector.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/writer_rows.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell_arrow/compute.hpp"
#include "vrell_arrow/status.hpp"
#include "vrell_file/reader.hpp"
#include "vrell_file/writer.hpp"
#include "vrell_table/io/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;
using vrell_core::datatypes::schema::Schema;
using vrell_table::format::fragment::Fragment;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

constexpr int kFragments = 100;
constexpr std::uint32_t kFragmentRows = 10'000;
constexpr std::uint32_t kBatchRows = 1'024;
constexpr int kDim = bench::kWriterDim;
constexpr int kTakeRows = 10'000;
constexpr int kRuns = 3;

using Sums = bench::RowSums;

/// Deletes 10% of every fragment's rows (random offsets) and commits version 2. Returns the
/// deleted offsets per fragment, ascending.
std::vector<std::vector<std::uint32_t>> delete_tenth(const std::string& uri) {
  Dataset ds = must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load());
  std::mt19937 random(2);
  std::vector<std::vector<std::uint32_t>> deleted;
  std::vector<Fragment> fragments;
  for (const auto& fragment : ds.get_fragments()) {
    std::vector<std::uint32_t> all(kFragmentRows);
    std::iota(all.begin(), all.end(), 0);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(kFragmentRows / 10);
    vrell_core::utils::deletion::DeletionVector vector;
    vector.extend(all);
    std::sort(all.begin(), all.end());
    deleted.push_back(all);
    fragments.push_back(must(fragment.write_deletions(vector))->metadata());
  }
  auto next = vrell_table::format::manifest::Manifest::new_from_previous(
      *ds.manifest, ds.manifest->schema,
      std::make_shared<const std::vector<Fragment>>(std::move(fragments)));
  auto committed = vrell::dataset::write_manifest_file(*ds.object_store, *ds.commit_handler,
                                                       ds.base, next, std::nullopt, {});
  if (!committed) std::exit(1);
  return deleted;
}

Dataset open_fresh(const std::string& uri) {
  return must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load());
}

// ---- 1. reading every row ----------------------------------------------------------------

Sums read_through_fragments(const std::string& uri) {
  const Dataset ds = open_fresh(uri);
  Sums sums;
  for (const auto& fragment : ds.get_fragments()) {
    auto reader = must(fragment.open(ds.manifest->schema, false));
    for (std::uint32_t b = 0; b < reader.num_batches(); ++b) {
      sums.add(*must(reader.read_batch(b, vrell_io::ReadBatchParams::full())));
    }
  }
  return sums;
}

Sums read_plain(const std::string& uri) {
  const Dataset ds = open_fresh(uri);
  const vrell_core::cache::FileMetadataCache cache(256);
  Sums sums;
  for (const auto& f : *ds.manifest->fragments) {
    const auto path = ds.data_dir().known_child(f.files[0].path);
    auto reader = must(vrell_file::reader::FileReader::try_new_with_fragment_id(
        *ds.object_store, path, ds.manifest->schema, static_cast<std::uint32_t>(f.id), 0, 3,
        &cache));
    for (std::int32_t b = 0; b < reader.num_batches(); ++b) {
      sums.add(*must(reader.read_batch(b, vrell_io::ReadBatchParams::full(), ds.manifest->schema)));
    }
  }
  return sums;
}

// ---- 2. take ---------------------------------------------------------------------------------

RecordBatchPtr take_through_dataset(const std::string& uri,
                                    const std::vector<std::uint64_t>& offsets) {
  const Dataset ds = open_fresh(uri);
  auto batch = must(ds.take(offsets, ds.manifest->schema));
  Sums sums;
  sums.add(*batch);
  return batch;
}

/// Physical (fragment, offset) of every requested row offset, computed before timing.
std::vector<std::pair<std::size_t, std::uint32_t>> physical_rows(
    const std::vector<std::uint64_t>& offsets,
    const std::vector<std::vector<std::uint32_t>>& deleted) {
  std::vector<std::vector<std::uint32_t>> live(deleted.size());
  for (std::size_t f = 0; f < deleted.size(); ++f) {
    for (std::uint32_t o = 0; o < kFragmentRows; ++o) {
      if (!std::binary_search(deleted[f].begin(), deleted[f].end(), o)) live[f].push_back(o);
    }
  }
  std::vector<std::pair<std::size_t, std::uint32_t>> out;
  for (std::uint64_t o : offsets) {
    std::size_t f = 0;
    while (o >= live[f].size()) o -= live[f++].size();
    out.emplace_back(f, live[f][o]);
  }
  return out;
}

RecordBatchPtr take_plain(const std::string& uri,
                          const std::vector<std::pair<std::size_t, std::uint32_t>>& rows) {
  const Dataset ds = open_fresh(uri);
  const vrell_core::cache::FileMetadataCache cache(256);
  std::map<std::size_t, std::vector<std::uint32_t>> by_fragment;
  for (const auto& [f, o] : rows) by_fragment[f].push_back(o);
  std::vector<RecordBatchPtr> batches;
  std::map<std::pair<std::size_t, std::uint32_t>, std::uint64_t> position;
  std::uint64_t at = 0;
  for (auto& [f, offsets] : by_fragment) {
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const auto& meta = (*ds.manifest->fragments)[f];
    auto reader = must(vrell_file::reader::FileReader::try_new_with_fragment_id(
        *ds.object_store, ds.data_dir().known_child(meta.files[0].path), ds.manifest->schema,
        static_cast<std::uint32_t>(meta.id), 0, 3, &cache));
    batches.push_back(must(reader.take(offsets, ds.manifest->schema)));
    for (const auto o : offsets) position[{f, o}] = at++;
  }
  arrow::UInt64Builder indices;
  for (const auto& row : rows) (void)indices.Append(position.at(row));
  auto table = must(arrow::Table::FromRecordBatches(batches));
  auto taken = must(arrow::compute::Take(table, must(indices.Finish())));
  auto batch = must(taken.table()->CombineChunksToBatch());
  Sums sums;
  sums.add(*batch);
  return batch;
}

template <typename F>
double best_of(F&& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

void report(const char* what, double plain, double ours) {
  std::printf("%-44s plain %8.3f s   dataset %8.3f s   ratio %.3f (goal >= 0.9)\n", what, plain,
              ours, plain / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path dir = folder / fmt::format("bench_dataset_{}", ::getpid());
  const std::string uri = (dir / "t").string();
  (void)vrell_arrow::ensure_compute_initialized();
  std::printf("writing %d fragments of %u rows (%d-float vectors) under %s\n", kFragments,
              kFragmentRows, kDim, dir.c_str());
  bench::write_writer_dataset(uri, kFragments, kFragmentRows, kBatchRows);

  const Sums plain_sums = read_plain(uri);
  const Sums fragment_sums = read_through_fragments(uri);
  if (!(plain_sums == fragment_sums) || plain_sums.rows != kFragments * kFragmentRows) {
    std::fprintf(stderr, "error: the two full reads disagree\n");
    return 1;
  }
  const double plain_read = best_of([&] { read_plain(uri); });
  const double fragment_read = best_of([&] { read_through_fragments(uri); });
  report("read 1 M rows in 100 fragments", plain_read, fragment_read);

  const auto deleted = delete_tenth(uri);
  std::mt19937_64 random(3);
  const std::uint64_t live = std::uint64_t{kFragments} * kFragmentRows * 9 / 10;
  std::uniform_int_distribution<std::uint64_t> any(0, live - 1);
  std::vector<std::uint64_t> offsets(kTakeRows);
  for (auto& o : offsets) o = any(random);
  const auto rows = physical_rows(offsets, deleted);
  if (!take_plain(uri, rows)->Equals(*take_through_dataset(uri, offsets))) {
    std::fprintf(stderr, "error: the two takes disagree\n");
    return 1;
  }
  const double plain_take = best_of([&] { take_plain(uri, rows); });
  const double dataset_take = best_of([&] { take_through_dataset(uri, offsets); });
  report("take 10,000 random rows, 10% deleted", plain_take, dataset_take);

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
