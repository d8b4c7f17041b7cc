#pragma once
// What the cleanup and compaction tests share: files aged on purpose, versions read back whole
// without asserting (the crash tests count failures themselves), and the rows of a version as a
// multiset.

#include <arrow/api.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/query/stream.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_core/utils/temporal.hpp"
#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/scalar/flat.hpp"
#include "vrell_index/scalar/vrell_format.hpp"

namespace vrell::testing {

/// Sets the modification time of `path` to now - `age` (negative: in the future).
inline bool set_age(const std::filesystem::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

/// Creates `path` (and its folders) holding `bytes` bytes, last modified `age` ago.
inline bool make_file(const std::filesystem::path& path, std::chrono::seconds age,
                      std::size_t bytes = 10) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
  }
  return set_age(path, age);
}

/// Column `column` (int64) of every live row, or an error when any part cannot be read.
inline vrell_core::Result<std::multiset<std::int64_t>> try_rows(const dataset::Dataset& ds,
                                                                const std::string& column) {
  auto scan = ds.scan();
  const std::vector<std::string> columns = {column};
  VRELL_TRY(scan.project(columns));
  VRELL_ASSIGN_OR_RETURN(auto stream, scan.try_into_stream());
  std::multiset<std::int64_t> out;
  while (auto item = stream->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    const auto& values = static_cast<const arrow::Int64Array&>(*(**item)->column(0));
    for (std::int64_t i = 0; i < values.length(); ++i) out.insert(values.Value(i));
  }
  return out;
}

/// (value, row id) of int64 column `column` of every live row of `fragments` (all when none).
inline vrell_core::Result<std::vector<std::pair<std::int64_t, std::uint64_t>>> values_and_ids(
    const dataset::Dataset& ds, const std::string& column,
    std::optional<std::vector<vrell_table::format::fragment::Fragment>> fragments = {}) {
  auto scan = ds.scan();
  const std::vector<std::string> columns = {column};
  VRELL_TRY(scan.project(columns));
  scan.with_row_id();
  if (fragments) scan.with_fragments(std::move(*fragments));
  VRELL_ASSIGN_OR_RETURN(auto stream, scan.try_into_stream());
  std::vector<std::pair<std::int64_t, std::uint64_t>> out;
  while (auto item = stream->next()) {
    if (!item->has_value()) return std::unexpected(std::move(*item).error());
    const auto& values = static_cast<const arrow::Int64Array&>(*(**item)->column(0));
    const auto& ids = static_cast<const arrow::UInt64Array&>(*(**item)->column(1));
    for (std::int64_t i = 0; i < values.length(); ++i)
      out.emplace_back(values.Value(i), ids.Value(i));
  }
  return out;
}

/// Sorted (value, row id) pairs as a B-tree's training source.
class SortedPairs final : public vrell_index::scalar::btree::BtreeTrainingSource {
 public:
  explicit SortedPairs(std::vector<std::pair<std::int64_t, std::uint64_t>> pairs)
      : pairs_(std::move(pairs)) {
    std::ranges::sort(pairs_);
  }
  vrell_core::Result<platform::query::BoxedStream> scan_ordered_chunks(
      std::uint32_t chunk_size) override {
    const auto schema = arrow::schema(
        {arrow::field("values", arrow::int64()), arrow::field("ids", arrow::uint64())});
    std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
    for (std::size_t start = 0; start < pairs_.size(); start += chunk_size) {
      const std::size_t n = std::min<std::size_t>(chunk_size, pairs_.size() - start);
      arrow::Int64Builder values;
      arrow::UInt64Builder ids;
      for (std::size_t i = start; i < start + n; ++i) {
        (void)values.Append(pairs_[i].first);
        (void)ids.Append(pairs_[i].second);
      }
      batches.push_back(
          arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(n),
                                   {values.Finish().ValueOrDie(), ids.Finish().ValueOrDie()}));
    }
    return platform::query::memory_stream(schema, std::move(batches));
  }

 private:
  std::vector<std::pair<std::int64_t, std::uint64_t>> pairs_;
};

inline vrell_io::client::Path index_dir(const dataset::Dataset& ds,
                                        const vrell_table::format::uuid::Uuid& id) {
  return ds.base.known_child("_indices").known_child(id.to_string());
}

/// Trains a B-tree over int64 column `column` of the fragments `covered` (ids; all when none)
/// into a new index directory and answers its entry, named `name`; commits nothing.
inline vrell_core::Result<vrell_table::format::index::Index> train_btree(
    const dataset::Dataset& ds, const std::string& column, const std::string& name,
    std::optional<std::vector<std::uint64_t>> covered = {}) {
  std::vector<vrell_table::format::fragment::Fragment> fragments;
  for (const auto& f : *ds.manifest->fragments) {
    if (!covered || std::ranges::find(*covered, f.id) != covered->end()) fragments.push_back(f);
  }
  VRELL_ASSIGN_OR_RETURN(auto pairs, values_and_ids(ds, column, fragments));
  vrell_table::format::index::Index index;
  VRELL_ASSIGN_OR_RETURN(index.uuid, vrell_table::format::uuid::Uuid::new_v4());
  VRELL_ASSIGN_OR_RETURN(const std::int32_t field, ds.manifest->schema.field_id(column));
  index.fields = {field};
  index.name = name;
  index.dataset_version = ds.manifest->version;
  index.fragment_bitmap.emplace();
  for (const auto& f : fragments) index.fragment_bitmap->add(static_cast<std::uint32_t>(f.id));
  SortedPairs source(std::move(pairs));
  const vrell_index::scalar::vrell_format::VrellIndexStore store(*ds.object_store,
                                                                 index_dir(ds, index.uuid));
  VRELL_TRY(vrell_index::scalar::btree::train_btree_index(
      source, vrell_index::scalar::flat::FlatIndexMetadata(arrow::int64()), store));
  return index;
}

/// train_btree, then a CreateIndex commit (replacing an index of that name); `ds` moves to the
/// committed version.
inline vrell_core::Result<vrell_table::format::index::Index> commit_btree(
    dataset::Dataset& ds, const std::string& column, const std::string& name,
    std::optional<std::vector<std::uint64_t>> covered = {}) {
  VRELL_ASSIGN_OR_RETURN(auto index, train_btree(ds, column, name, std::move(covered)));
  const auto t = dataset::transaction::Transaction::create(
      ds.manifest->version, dataset::transaction::operation::CreateIndex{{index}, {}},
      std::nullopt);
  VRELL_ASSIGN_OR_RETURN(auto committed, vrell::io::commit::commit_transaction(
                                             ds, *ds.object_store, *ds.commit_handler, t, {}));
  ds.manifest =
      std::make_shared<const vrell_table::format::manifest::Manifest>(std::move(committed));
  return index;
}

/// Column `column` of the live rows the B-tree named `name` finds in [low, high).
inline vrell_core::Result<std::multiset<std::int64_t>> btree_search(const dataset::Dataset& ds,
                                                                    const std::string& name,
                                                                    const std::string& column,
                                                                    std::int64_t low,
                                                                    std::int64_t high) {
  namespace sc = vrell_index::scalar;
  VRELL_ASSIGN_OR_RETURN(const auto entries, ds.load_indices_by_name(name));
  if (entries.size() != 1) return std::unexpected(vrell_core::Error::internal("no single index"));
  auto store = std::make_shared<sc::vrell_format::VrellIndexStore>(*ds.object_store,
                                                                   index_dir(ds, entries[0].uuid));
  VRELL_ASSIGN_OR_RETURN(const auto index, sc::btree::BTreeIndex::load(store));
  VRELL_ASSIGN_OR_RETURN(const auto ids, index->search(sc::ScalarQuery::range(
                                             sc::Bound::included(arrow::MakeScalar(low)),
                                             sc::Bound::excluded(arrow::MakeScalar(high)))));
  std::vector<std::uint64_t> wanted(ids->raw_values(), ids->raw_values() + ids->length());
  VRELL_ASSIGN_OR_RETURN(const auto projection, ds.manifest->schema.project(std::vector{column}));
  VRELL_ASSIGN_OR_RETURN(const auto batch, ds.take_rows(wanted, projection));
  std::multiset<std::int64_t> out;
  const auto& values = static_cast<const arrow::Int64Array&>(*batch->column(0));
  for (std::int64_t i = 0; i < values.length(); ++i) out.insert(values.Value(i));
  return out;
}

/// A dataset of columns a, b, c at <temporary folder>/t, written through Dataset::write, and the
/// programs the tests start beside it (standard error kept in <folder>/<name>.err).
class LocalDatasetTest : public ::testing::Test {
 protected:
  LocalDatasetTest() : path_((dir_.path() / "t").string()) {}

  /// Rows [first, first + n) of columns a, b, c, written in `mode`.
  void write(std::int64_t first, std::int64_t n, dataset::write::WriteMode mode) {
    dataset::write::WriteParams params;
    params.mode = mode;
    auto batch = abc_batch(first, n);
    ASSERT_OK(dataset::Dataset::write(reader_of({batch}, batch->schema()), path_, params));
  }
  dataset::Dataset open() const {
    auto ds = dataset::builder::DatasetBuilder::from_uri(path_).load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : dataset::Dataset{};
  }
  platform::process::Child spawn(const char* program, const std::vector<std::string>& args,
                                 const std::string& name) {
    platform::process::SpawnOptions options;
    options.null_stdin = true;
    options.stderr_path = dir_.path() / (name + ".err");
    auto child = platform::process::spawn(program, args, options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    return std::move(*child);
  }
  std::string errors(const std::string& name) const {
    std::ifstream in(dir_.path() / (name + ".err"));
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::filesystem::path root() const { return dir_.path() / "t"; }

  platform::testing::TempDir dir_;
  std::string path_;
};

/// A nearest-neighbour answer compared so that ties at its last distance cannot tell two equal
/// answers apart (rows with equal codes have equal distances, in any order): the distances, and
/// the ids of the rows nearer than the last.
struct Neighbours {
  std::vector<float> distances;
  std::set<std::int64_t> nearer;
  bool operator==(const Neighbours&) const = default;
};

/// The `k` nearest rows (column "id") to `key` in vector column `column`, `nprobes` partitions.
inline Neighbours nearest_rows(const dataset::Dataset& ds, const std::string& column,
                               std::shared_ptr<arrow::FloatArray> key, std::size_t k,
                               std::size_t nprobes) {
  dataset::scanner::Scanner s(std::make_shared<const dataset::Dataset>(ds));
  const std::vector<std::string> columns{"id"};
  EXPECT_OK(s.project(columns));
  EXPECT_OK(s.nearest(column, std::move(key), k));
  s.mutable_nearest()->nprobes = nprobes;
  std::vector<std::pair<float, std::int64_t>> hits;
  auto stream = s.try_into_stream();
  EXPECT_TRUE(stream.has_value()) << platform::testing::describe_result(stream);
  if (!stream) return {};
  while (auto item = (*stream)->next()) {
    EXPECT_TRUE(item->has_value()) << platform::testing::describe_result(*item);
    if (!item->has_value()) return {};
    const auto& b = **item;
    const auto& ids = static_cast<const arrow::Int64Array&>(*b->GetColumnByName("id"));
    const auto& d = static_cast<const arrow::FloatArray&>(*b->GetColumnByName("_distance"));
    for (std::int64_t i = 0; i < b->num_rows(); ++i) hits.emplace_back(d.Value(i), ids.Value(i));
  }
  Neighbours out;
  for (const auto& [distance, id] : hits) out.distances.push_back(distance);
  std::ranges::sort(out.distances);
  for (const auto& [distance, id] : hits) {
    if (distance < out.distances.back()) out.nearer.insert(id);
  }
  return out;
}

}  // namespace vrell::testing
