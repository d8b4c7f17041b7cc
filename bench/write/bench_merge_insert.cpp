// Merge-insert, printed as figures (best of three runs each, the two sides alternating): an
// upsert (when matched update all, when not matched insert all, on "id") of 100,000 source rows,
// half of them keys the target has (ids 950,000 to 999,999) and half new ones, into a local
// dataset of 1 M rows of the application's shape (int64 id, int64 source_id, 384-float vector,
// 10 fragments), beside an Acero full-outer hash join on "id" of the same two tables already in
// memory, every output batch consumed (Acero's join cannot carry a fixed-size-list column, so the
// join sees each vector as a 1,536-byte fixed-width binary value over the same bytes). Each of our
// runs works on a fresh copy of the dataset (copied outside the timing) and opens it inside the
// timing. The outputs are checked to agree on their row count: the merged dataset's count_rows
// equals the join's output rows (1,050,000). Usage: bench_merge_insert [folder]   (default: the
// system temp folder; deleted after)

#include <arrow/acero/exec_plan.h>
#include <arrow/acero/options.h>
#include <arrow/api.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/writer_rows.hpp"
#include "platform/query/stream.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/write_merge_insert.hpp"

namespace {

namespace fs = std::filesystem;
namespace acero = arrow::acero;
namespace mi = vrell::dataset::write::merge_insert;
using bench::Clock;
using bench::must;
using bench::seconds_since;
using vrell::dataset::Dataset;
using RecordBatchPtr = std::shared_ptr<arrow::RecordBatch>;

constexpr int kFragments = 10;
constexpr std::int64_t kFragmentRows = 100'000;
constexpr std::int64_t kTargetRows = kFragments * kFragmentRows;
constexpr std::int64_t kSourceRows = 100'000;
constexpr std::int64_t kSourceFirst = kTargetRows - kSourceRows / 2;  // half matched, half new
constexpr std::int64_t kBatchRows = 8'192;
constexpr int kRuns = 3;

/// The source rows, in batches of kBatchRows, with vectors of their own.
std::vector<RecordBatchPtr> source_batches() {
  std::mt19937 random(2);
  std::vector<RecordBatchPtr> batches;
  for (std::int64_t start = 0; start < kSourceRows; start += kBatchRows) {
    batches.push_back(bench::writer_batch(kSourceFirst + start,
                                          std::min(kBatchRows, kSourceRows - start), random));
  }
  return batches;
}

/// Every row of the dataset at `uri`, read into memory.
std::shared_ptr<arrow::Table> read_table(const std::string& uri) {
  const Dataset ds = must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load());
  std::vector<RecordBatchPtr> batches;
  for (const auto& fragment : ds.get_fragments()) {
    auto reader = must(fragment.open(ds.manifest->schema, false));
    for (std::uint32_t b = 0; b < reader.num_batches(); ++b) {
      batches.push_back(must(reader.read_batch(b, vrell_io::ReadBatchParams::full())));
    }
  }
  return must(arrow::Table::FromRecordBatches(bench::writer_schema(), batches));
}

/// `table` with its vector column seen as fixed_size_binary(384 * 4) over the same bytes (no
/// copy): Acero's hash join carries fixed-width binary payloads but not fixed-size lists.
std::shared_ptr<arrow::Table> as_binary_vectors(const arrow::Table& table) {
  const auto type = arrow::fixed_size_binary(bench::kWriterDim * sizeof(float));
  const int column = table.schema()->GetFieldIndex("vector");
  arrow::ArrayVector chunks;
  for (const auto& chunk : table.column(column)->chunks()) {
    const auto& list = static_cast<const arrow::FixedSizeListArray&>(*chunk);
    if (list.null_count() != 0) {
      std::fprintf(stderr, "error: null vectors in the benchmark's rows\n");
      std::exit(1);
    }
    const auto& values = *list.values()->data();
    const std::int64_t first = (values.offset + list.value_offset(0)) * sizeof(float);
    chunks.push_back(std::make_shared<arrow::FixedSizeBinaryArray>(
        type, list.length(),
        arrow::SliceBuffer(values.buffers[1], first, list.length() * type->byte_width())));
  }
  auto field = arrow::field("vector", type, table.schema()->field(column)->nullable());
  return must(table.SetColumn(column, field, std::make_shared<arrow::ChunkedArray>(chunks, type)));
}

/// A stream that pulls from `reader` (a read error ends the program).
platform::query::BoxedStream stream_of(std::shared_ptr<arrow::RecordBatchReader> reader) {
  auto schema = reader->schema();
  return platform::query::make_stream(
      schema,
      [reader = std::move(reader)]() -> std::optional<platform::query::Result<RecordBatchPtr>> {
        RecordBatchPtr batch = must(reader->Next());
        if (!batch) return std::nullopt;
        return batch;
      });
}

/// The upsert into the dataset at `uri`; the merged dataset's live rows.
std::uint64_t ours(const std::string& uri, const std::vector<RecordBatchPtr>& source,
                   double& seconds) {
  const auto t = Clock::now();
  auto ds = std::make_shared<const Dataset>(
      must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load()));
  mi::MergeInsertBuilder builder = must(mi::MergeInsertBuilder::try_new(ds, {"id"}));
  builder.when_matched(mi::WhenMatched::update_all()).when_not_matched(true);
  mi::MergeInsertJob job = must(builder.try_build());
  auto reader = must(arrow::RecordBatchReader::Make(source, bench::writer_schema()));
  const std::shared_ptr<Dataset> merged = must(std::move(job).execute(stream_of(reader)));
  seconds = seconds_since(t);
  return must(merged->count_rows());
}

/// The full-outer hash join on "id" of the target (left, probed) and the source (right: Acero
/// builds its hash table on the right input, so on the smaller table; with the sides the other
/// way round it is about four times slower); the rows it gave.
std::int64_t theirs(const std::shared_ptr<arrow::Table>& target,
                    const std::shared_ptr<arrow::Table>& source, double& seconds) {
  const auto t = Clock::now();
  acero::Declaration left{"table_source", acero::TableSourceNodeOptions(target)};
  acero::Declaration right{"table_source", acero::TableSourceNodeOptions(source)};
  acero::HashJoinNodeOptions join(acero::JoinType::FULL_OUTER, {"id"}, {"id"},
                                  arrow::compute::literal(true), "_target", "_source");
  acero::Declaration plan{"hashjoin", {std::move(left), std::move(right)}, std::move(join)};
  auto reader = must(acero::DeclarationToReader(std::move(plan), /*use_threads=*/true));
  std::int64_t rows = 0;
  while (true) {
    RecordBatchPtr batch = must(reader->Next());
    if (!batch) break;
    rows += batch->num_rows();
  }
  must(reader->Close());
  seconds = seconds_since(t);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                        fmt::format("bench_merge_insert_{}", ::getpid());
  fs::create_directories(root);
  const fs::path base = root / "base";
  bench::write_writer_dataset(base.string(), kFragments, kFragmentRows, kBatchRows);
  const auto target = read_table(base.string());
  const auto source_list = source_batches();
  const auto source = must(arrow::Table::FromRecordBatches(bench::writer_schema(), source_list));
  const std::int64_t expected = kTargetRows + kSourceRows / 2;

  const auto target_join = as_binary_vectors(*target);
  const auto source_join = as_binary_vectors(*source);

  double ours_best = 1e30;
  double theirs_best = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path copy = root / fmt::format("run{}", run);
    fs::copy(base, copy, fs::copy_options::recursive);
    double seconds = 0;
    const std::uint64_t merged_rows = ours(copy.string(), source_list, seconds);
    ours_best = std::min(ours_best, seconds);
    fs::remove_all(copy);
    const std::int64_t joined_rows = theirs(target_join, source_join, seconds);
    theirs_best = std::min(theirs_best, seconds);
    if (static_cast<std::int64_t>(merged_rows) != expected || joined_rows != expected) {
      std::fprintf(stderr, "row counts disagree: merged %llu, joined %lld, expected %lld\n",
                   static_cast<unsigned long long>(merged_rows),
                   static_cast<long long>(joined_rows), static_cast<long long>(expected));
      fs::remove_all(root);
      return 1;
    }
  }
  fs::remove_all(root);
  std::printf("upsert of %lld source rows (%lld new keys) into %lld rows, best of %d\n",
              static_cast<long long>(kSourceRows), static_cast<long long>(kSourceRows / 2),
              static_cast<long long>(kTargetRows), kRuns);
  std::printf("  merge-insert (ours):         %8.3f s\n", ours_best);
  std::printf("  Acero full-outer hash join:  %8.3f s\n", theirs_best);
  std::printf("  ratio ours / join:           %8.2f x\n", ours_best / theirs_best);
  std::printf("  rows after merge = join output rows = %lld\n", static_cast<long long>(expected));
  return 0;
}
