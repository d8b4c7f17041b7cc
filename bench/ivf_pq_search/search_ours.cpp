// Our side of the search benchmark: a local dataset, its IVF_PQ index built by the build driver
// and committed, searched through IVFIndex::search and through Scanner::nearest.

#include <arrow/api.h>
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <cstdlib>

#include "bench/bench_util.hpp"
#include "bench/ivf_pq_search/search.hpp"
#include "bench/ivfpq_models/bench_data.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/index/vector/builder.hpp"
#include "vrell/index/vector/open.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/testing/index_commit.hpp"
#include "vrell_table/format/uuid.hpp"

namespace bench::ivf_pq_search {

namespace {

// Writes the vectors to a local dataset, builds and commits an IVF_PQ index over them, and times
// one query at a time either straight through the index or through a scanner. The constructor does
// the writing, or picks up a kept dataset by its uuid file, then reopens the dataset from its uri
// and opens the index on it. Both search paths report plain row positions in the input: the bare
// one converts row ids through a table of fragment starts, the scanner one reads the stored id
// column. The warm-up search has to run before the timed ones, or they also pay for loading
// partitions.
constexpr std::size_t kRowsPerFile = 100'000;
constexpr std::size_t kBatchRows = 10'000;
constexpr const char* kColumn = "vec";

std::shared_ptr<arrow::Schema> table_schema() {
  return arrow::schema(
      {arrow::field("id", arrow::int64(), false),
       arrow::field("vec", arrow::fixed_size_list(arrow::field("item", arrow::float32()),
                                                  bench::ivfpq::kDim))});
}

// The rows as batches of kBatchRows; the vectors borrow `data`.
std::shared_ptr<arrow::RecordBatchReader> batches_of(const std::vector<float>& data,
                                                     std::size_t rows) {
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
  // The last batch takes what is left: 25,000 rows give batches of 10,000, 10,000 and 5,000.
  for (std::size_t first = 0; first < rows; first += kBatchRows) {
    const std::size_t n = std::min(kBatchRows, rows - first);
    arrow::Int64Builder ids;
    // The id is the row's position in `data`, so ids read back by a scan compare directly with the
    // exact neighbours.
    for (std::size_t i = 0; i < n; ++i) (void)ids.Append(static_cast<std::int64_t>(first + i));
    batches.push_back(arrow::RecordBatch::Make(
        table_schema(), static_cast<std::int64_t>(n),
        {ids.Finish().ValueOrDie(), bench::ivfpq::as_list(data, first, n)}));
  }
  return arrow::RecordBatchReader::Make(std::move(batches), table_schema()).ValueOrDie();
}

// The array wraps the floats of query q in place without owning them, so `queries` must outlive
// the key. With 384 floats per vector, query 2 starts at float 768.
std::shared_ptr<arrow::FloatArray> key_of(const std::vector<float>& queries, std::size_t q) {
  auto buffer = arrow::Buffer::Wrap(queries.data() + q * bench::ivfpq::kDim, bench::ivfpq::kDim);
  return std::make_shared<arrow::FloatArray>(bench::ivfpq::kDim, buffer);
}

void commit_index(vrell::dataset::Dataset& ds, const vrell_table::format::uuid::Uuid& uuid) {
  must(vrell::testing::commit_index_entry(ds, uuid, "vec_idx", kColumn));
}

// The uuid kept beside a dataset built by an earlier run, or nothing.
std::optional<std::string> kept_uuid(const std::string& dir) {
  // A missing or empty uuid file both count as no earlier run.
  std::FILE* in = std::fopen((dir + "/index_uuid").c_str(), "r");
  if (!in) return std::nullopt;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, in) != nullptr;
  std::fclose(in);
  if (!read) return std::nullopt;
  return std::string(text);
}

}  // namespace

Ours::Ours(const Setup& setup, const std::vector<float>& data) : setup_(setup) {
  const std::string uri = setup.dir + "/vectors";
  std::string uuid_text;
  // Both conditions are needed: without `keep`, a uuid file found in the directory is ignored and
  // the dataset is built anew.
  if (auto kept = kept_uuid(setup.dir); kept && setup.keep) {
    uuid_text = *kept;
    std::printf("  ours: the dataset and index of an earlier run, in %s\n", setup.dir.c_str());
  } else {
    auto start = Clock::now();
    vrell::dataset::write::WriteParams params;
    // With 1,000,000 rows this asks for 10 files, each of 10 groups of 10,000 rows.
    params.max_rows_per_file = kRowsPerFile;
    params.max_rows_per_group = kBatchRows;
    auto ds = must(vrell::dataset::Dataset::write(batches_of(data, setup.rows), uri, params));
    std::printf("  ours: dataset of %zu fragments written in %.1f s\n",
                ds.manifest->fragments->size(), seconds_since(start));
    start = Clock::now();
    // One uuid ties the steps together: the index is built under it, committed under it and later
    // opened by it.
    const auto uuid = must(vrell_table::format::uuid::Uuid::new_v4());
    must(vrell::index::vector::build_vector_index(
        ds, kColumn, "vec_idx", uuid.to_string(),
        vrell::index::vector::VectorIndexParams::ivf_pq(
            setup.partitions, 8, bench::ivfpq::kSubVectors, false,
            vrell_linalg::distance::DistanceType::L2, setup.iterations)));
    std::printf("  ours: index built in %.1f s\n", seconds_since(start));
    commit_index(ds, uuid);
    uuid_text = uuid.to_string();
    // Written only after the build and the commit, since both stop the run on failure before a
    // uuid is recorded for later runs.
    if (setup.keep) {
      if (std::FILE* out = std::fopen((setup.dir + "/index_uuid").c_str(), "w")) {
        std::fputs(uuid_text.c_str(), out);
        std::fclose(out);
      }
    }
  }
  // Every partition stays cached: the cache (split into shards) holds twice the partitions.
  vrell::dataset::ReadParams read;
  // For 1,000 partitions this is 2,016 entries.
  read.index_cache_size = 2 * setup.partitions + 16;
  // The dataset is loaded again from its uri so that a fresh build and a kept one go through the
  // same path, both with the enlarged cache.
  auto opened =
      must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).with_read_params(read).load());
  dataset_ = std::make_shared<const vrell::dataset::Dataset>(std::move(opened));
  index_ = must(vrell::index::open_vector_index(*dataset_, kColumn, uuid_text));
  std::int64_t first = 0;
  for (const auto& f : *dataset_->manifest->fragments) {
    // Fragment ids may have gaps; their slots hold -1 and the table grows to the largest id seen.
    if (fragment_first_row_.size() <= f.id) fragment_first_row_.resize(f.id + 1, -1);
    fragment_first_row_[f.id] = first;
    first += static_cast<std::int64_t>(f.physical_rows.value_or(0));
  }
}

// The high 32 bits of a row id are the fragment id and the low 32 bits the offset in it. With
// fragments of 100,000 rows, fragment 3 and offset 25 give 300,025. A fragment id beyond the table
// throws.
std::int64_t Ours::row_number(std::uint64_t row_id) const {
  return fragment_first_row_.at(row_id >> 32) + static_cast<std::int64_t>(row_id & 0xFFFFFFFFu);
}

double Ours::bare_search(const std::vector<float>& queries, std::size_t nprobes,
                         Found& found) const {
  // A query that returns fewer than k rows keeps -1 and distance 0 in its unused slots.
  found.ids.assign(setup_.queries * kTopK, -1);
  found.distances.assign(setup_.queries * kTopK, 0.0f);
  vrell_index::vector::Query query;
  query.column = kColumn;
  query.k = kTopK;
  query.nprobes = nprobes;
  const auto start = Clock::now();
  for (std::size_t q = 0; q < setup_.queries; ++q) {
    query.key = key_of(queries, q);
    const auto batch = must(index_->search(query, nullptr));
    // The index answers with distances in column 0 and row ids in column 1.
    const auto& distances = static_cast<const arrow::FloatArray&>(*batch->column(0));
    const auto& ids = static_cast<const arrow::UInt64Array&>(*batch->column(1));
    for (std::int64_t i = 0; i < ids.length() && i < static_cast<std::int64_t>(kTopK); ++i) {
      found.ids[q * kTopK + i] = row_number(ids.Value(i));
      found.distances[q * kTopK + i] = distances.Value(i);
    }
  }
  return seconds_since(start);
}

void Ours::warm_up(const std::vector<float>& queries) const {
  vrell_index::vector::Query query;
  query.column = kColumn;
  query.k = kTopK;
  // Probing as many partitions as the index has makes a single query reach them all.
  query.nprobes = setup_.partitions;
  query.key = key_of(queries, 0);
  (void)must(index_->search(query, nullptr));
}

double Ours::scanner_search(const std::vector<float>& queries, std::size_t nprobes,
                            std::optional<std::uint32_t> refine_factor, Found& found) const {
  found.ids.assign(setup_.queries * kTopK, -1);
  found.distances.assign(setup_.queries * kTopK, 0.0f);
  const std::vector<std::string> columns{"id"};
  // The time covers building the scanner, planning and draining the stream for each query, not
  // just the index search.
  const auto start = Clock::now();
  for (std::size_t q = 0; q < setup_.queries; ++q) {
    vrell::dataset::scanner::Scanner scanner(dataset_);
    must(scanner.project(columns));
    must(scanner.nearest(kColumn, key_of(queries, q), kTopK));
    scanner.mutable_nearest()->nprobes = nprobes;
    scanner.mutable_nearest()->refine_factor = refine_factor;
    auto stream = must(scanner.try_into_stream());
    // Counts rows across the batches of one query, so an answer split over several batches still
    // fills consecutive slots.
    std::size_t at = 0;
    while (auto item = stream->next()) {
      const auto batch = must(std::move(*item));
      const auto& ids = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("id"));
      const auto distances = batch->GetColumnByName("_distance");
      if (!distances) {
        std::fprintf(stderr, "the nearest rows come without _distance\n");
        std::exit(1);
      }
      const auto& d = static_cast<const arrow::FloatArray&>(*distances);
      for (std::int64_t i = 0; i < ids.length() && at < kTopK; ++i, ++at) {
        found.ids[q * kTopK + at] = ids.Value(i);
        found.distances[q * kTopK + at] = d.Value(i);
      }
    }
  }
  return seconds_since(start);
}

}  // namespace bench::ivf_pq_search
