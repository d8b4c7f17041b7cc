// Dataset maintenance, printed as figures, one run each, on a local dataset of the application's
// shape (int64 id, int64 source_id, 384-float vector) built by appends of 250 rows (4,000
// fragments, 1 M rows, one version per append) with 10% of the rows then deleted:
// 1. compact_files (default options: one task of every fragment) beside a plain loop that scans
//    the same fragments and writes them with write_fragments_internal under the same write
//    parameters; rows per second of both, goal ratio (ours / plain) >= 0.8. Both outputs are read
//    back and their sums (every id, source id and float) checked equal.
// 2. The same compaction of a hard-linked copy of the dataset with an IVF_PQ index on the vector
//    column (256 partitions, 48 sub-vectors of 8 bits), built before the deletions so that it
//    covers every fragment: the share of the compaction time spent remapping the index (goal
//    <= 20%). Nearest-neighbour ids of a few queries are checked equal before and after.
// 3. cleanup_old_versions (age 0: every version before the compacted one, and the files only
//    they referenced) beside listing the same dataset (a hard-linked copy) through the store and
//    deleting the same files through remove_stream; goal ratio (plain time / cleanup time)
//    >= 0.5. Both leave the same files behind, checked.
// Usage: bench_maintenance [--fragments 4000] [--rows 250] [--partitions 256] [--folder DIR]
//   (default folder: the system temp folder; everything is deleted after)

#include <arrow/api.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/writer_rows.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/cleanup/cleanup.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/index/remapper.hpp"
#include "vrell/dataset/optimize/compaction.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/write_fragments.hpp"
#include "vrell/index/vector/params.hpp"

namespace {

namespace fs = std::filesystem;
namespace opt = vrell::dataset::optimize;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;
using vrell::dataset::write::WriteMode;
using vrell::dataset::write::WriteParams;

struct Args {
  int fragments = 4000;
  std::int64_t rows = 250;
  std::size_t partitions = 256;
  fs::path folder = fs::temp_directory_path();
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--fragments") a.fragments = std::stoi(argv[i + 1]);
    if (flag == "--rows") a.rows = std::stoll(argv[i + 1]);
    if (flag == "--partitions") a.partitions = std::stoul(argv[i + 1]);
    if (flag == "--folder") a.folder = argv[i + 1];
  }
  return a;
}

Dataset open(const std::string& uri) {
  return must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load());
}

/// One append per fragment (the deletion of every tenth row follows separately).
void build(const std::string& uri, const Args& a) {
  std::mt19937 random(7);
  const auto start = Clock::now();
  for (int f = 0; f < a.fragments; ++f) {
    WriteParams params;
    params.mode = f == 0 ? WriteMode::Create : WriteMode::Append;
    auto batch = bench::writer_batch(f * a.rows, a.rows, random);
    auto reader = must(arrow::RecordBatchReader::Make({batch}, bench::writer_schema()));
    must(Dataset::write(reader, uri, params));
  }
  std::printf("built %d fragments of %lld rows by appends: %.1f s\n", a.fragments,
              static_cast<long long>(a.rows), seconds_since(start));
}

void delete_tenth(const std::string& uri) {
  Dataset ds = open(uri);
  must(ds.delete_rows("id % 10 = 3"));
}

/// Times the remapping of the dataset's own remapper.
class TimedRemapper final : public opt::IndexRemapper {
 public:
  TimedRemapper(std::unique_ptr<opt::IndexRemapper> inner, double& seconds)
      : inner_(std::move(inner)), seconds_(seconds) {}
  vrell_core::Result<std::vector<vrell::dataset::transaction::RewrittenIndex>> remap_indices(
      opt::RowIdMap map, const std::vector<std::uint64_t>& affected) override {
    const auto start = Clock::now();
    auto out = inner_->remap_indices(std::move(map), affected);
    seconds_ += seconds_since(start);
    return out;
  }

 private:
  std::unique_ptr<opt::IndexRemapper> inner_;
  double& seconds_;
};

class TimedRemapperOptions final : public opt::IndexRemapperOptions {
 public:
  explicit TimedRemapperOptions(double& seconds) : seconds_(seconds) {}
  vrell_core::Result<std::unique_ptr<opt::IndexRemapper>> create_remapper(
      const Dataset& dataset) const override {
    VRELL_ASSIGN_OR_RETURN(
        auto inner, vrell::dataset::index::DatasetIndexRemapperOptions().create_remapper(dataset));
    return std::make_unique<TimedRemapper>(std::move(inner), seconds_);
  }

 private:
  double& seconds_;
};

/// The ids of the 10 nearest rows to a few stored vectors, every partition probed.
std::vector<std::set<std::int64_t>> nearest(const Dataset& ds, std::size_t partitions) {
  std::vector<std::set<std::int64_t>> out;
  for (int q = 0; q < 5; ++q) {
    vrell::dataset::scanner::Scanner s(std::make_shared<const Dataset>(ds));
    const std::vector<std::string> columns{"id", "vector"};
    must(s.project(columns));
    must(s.filter(fmt::format("id = {}", q * 1000 + 1)));
    auto stream = must(s.try_into_stream());
    auto batch = must(std::move(*stream->next()));
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*batch->column(1));
    auto key = std::static_pointer_cast<arrow::FloatArray>(list.value_slice(0));
    vrell::dataset::scanner::Scanner n(std::make_shared<const Dataset>(ds));
    const std::vector<std::string> ids{"id"};
    must(n.project(ids));
    must(n.nearest("vector", key, 10));
    n.mutable_nearest()->nprobes = partitions;
    auto found = must(n.try_into_stream());
    std::set<std::int64_t> set;
    while (auto item = found->next()) {
      const auto b = must(std::move(*item));
      const auto& col = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
      for (std::int64_t i = 0; i < b->num_rows(); ++i) set.insert(col.Value(i));
    }
    out.push_back(std::move(set));
  }
  return out;
}

void indexed_compaction(const std::string& uri, std::size_t partitions) {
  Dataset ds = open(uri);
  auto start = Clock::now();
  const std::vector<std::string> column = {"vector"};
  must(ds.create_index(column, vrell_index::IndexType::Vector, std::nullopt,
                       vrell::index::vector::VectorIndexParams::ivf_pq(
                           partitions, 8, 48, false, vrell_linalg::distance::DistanceType::L2, 10),
                       false));
  std::printf("IVF_PQ index built: %.1f s\n", seconds_since(start));
  must(ds.delete_rows("id % 10 = 3"));
  const auto before = nearest(ds, partitions);
  double remap = 0;
  const auto options = std::make_shared<const TimedRemapperOptions>(remap);
  start = Clock::now();
  const auto stats = must(opt::compact_files(ds, opt::CompactionOptions::defaults(), options));
  const double total = seconds_since(start);
  if (nearest(ds, partitions) != before) {
    std::fprintf(stderr, "error: nearest neighbours differ after the compaction\n");
    std::exit(1);
  }
  std::printf(
      "compact_files with an IVF_PQ index: %llu fragments in %.2f s, of which remapping %.2f s: "
      "%.1f%% (goal <= 20%%)\n",
      static_cast<unsigned long long>(stats.fragments_removed), total, remap,
      100.0 * remap / total);
}

bench::RowSums sums_of(const Dataset& ds,
                       std::optional<std::vector<vrell::dataset::Fragment>> only) {
  auto scan = ds.scan();
  if (only) scan.with_fragments(std::move(*only));
  auto stream = must(scan.try_into_stream());
  bench::RowSums sums;
  while (auto item = stream->next()) sums.add(*must(std::move(*item)));
  return sums;
}

/// The plain loop: scan the fragments, write them as new data files; answers the fragments.
std::vector<vrell::dataset::Fragment> plain_rewrite(const Dataset& ds,
                                                    const opt::CompactionOptions& options) {
  auto scan = ds.scan();
  scan.with_fragments(*ds.manifest->fragments);
  auto stream = must(scan.try_into_stream());
  WriteParams params;
  params.max_rows_per_file = options.target_rows_per_fragment;
  params.max_rows_per_group = options.max_rows_per_group;
  params.mode = WriteMode::Append;
  return must(vrell::dataset::write::write_fragments_internal(
      ds.object_store, ds.base, ds.manifest->schema, std::move(*stream).into_query_stream(),
      std::move(params)));
}

void compaction(const std::string& uri) {
  const Dataset before = open(uri);
  const auto rows = must(before.count_rows());
  const auto options = opt::CompactionOptions::defaults();
  sums_of(before, std::nullopt);  // both sides start with the data in the page cache

  auto start = Clock::now();
  const auto written = plain_rewrite(before, options);
  const double plain = seconds_since(start);

  Dataset ds = before;
  start = Clock::now();
  const auto stats = must(opt::compact_files(ds, options));
  const double ours = seconds_since(start);

  const auto expected = sums_of(before, std::nullopt);
  if (!(sums_of(ds, std::nullopt) == expected) || !(sums_of(before, written) == expected)) {
    std::fprintf(stderr, "error: the outputs disagree\n");
    std::exit(1);
  }
  std::printf(
      "compact_files: %llu fragments into %llu, %.0f rows/s; plain scan + "
      "write_fragments_internal: %.0f rows/s; ratio %.2f (goal >= 0.8)\n",
      static_cast<unsigned long long>(stats.fragments_removed),
      static_cast<unsigned long long>(stats.fragments_added), rows / ours, rows / plain,
      plain / ours);
}

std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  }
  return out;
}

void cleanup(const std::string& uri, const fs::path& copy) {
  const fs::path root(uri);
  fs::copy(root, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  const auto before = files_below(root);
  const Dataset ds = open(uri);

  auto start = Clock::now();
  const auto stats = must(ds.cleanup_old_versions(std::chrono::seconds(0), std::nullopt));
  const double ours = seconds_since(start);

  const auto after = files_below(root);
  std::set<std::string> removed;
  for (const auto& f : before) {
    if (!after.contains(f)) removed.insert(f);
  }
  const auto [store, base] = must(vrell_io::object_store::ObjectStore::from_uri(copy.string()));
  start = Clock::now();
  std::vector<vrell_core::Result<vrell_io::client::Path>> doomed;
  auto listing = store.read_dir_all(base, std::nullopt);
  const std::size_t prefix = base.to_string().size() + 1;
  while (auto item = listing->next()) {
    const auto meta = must(std::move(*item));
    if (removed.contains(meta.location.to_string().substr(prefix)))
      doomed.emplace_back(meta.location);
  }
  auto deleted = store.remove_stream(vrell_core::utils::stream::from_vector(std::move(doomed)));
  while (auto item = deleted->next()) must(std::move(*item));
  const double plain = seconds_since(start);

  if (files_below(copy) != after) {
    std::fprintf(stderr, "error: the two sides left different files\n");
    std::exit(1);
  }
  std::printf(
      "cleanup_old_versions: %llu versions, %zu files, %.1f MB removed in %.2f s; listing and "
      "deleting them through the store: %.2f s; ratio %.2f (goal >= 0.5)\n",
      static_cast<unsigned long long>(stats.versions_removed), removed.size(),
      stats.bytes_removed / 1e6, ours, plain, plain / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  const fs::path dir = args.folder / fmt::format("bench_maintenance_{}", ::getpid());
  fs::create_directories(dir);
  const std::string uri = (dir / "ds").string();
  build(uri, args);
  const fs::path indexed = dir / "indexed";
  fs::copy(uri, indexed, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  delete_tenth(uri);
  compaction(uri);
  if (args.partitions > 0) indexed_compaction(indexed.string(), args.partitions);
  cleanup(uri, dir / "copy");
  fs::remove_all(dir);
  return 0;
}
