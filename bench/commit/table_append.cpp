// The application's append as a whole: 250 rows x 384 float32 through the table interface on a
// table of 4,000 fragments (one slice of 250 rows each, one version per append, as the
// application stores them), both as Table::add and as the application's own store (a merge on
// "id" that updates matched rows and inserts the others), beside one manifest write of that size
// (the plain side of bench_commit on a copy of the same table). The table's fragments all name
// one real data file, so the table reads back while the folder stays small; the appended ones are
// real files. Checks: the newest version holds every add's and merge's fragment, the table counts
// every row once, every merged id is there exactly once, and a slice merged again replaces its
// rows instead of adding them.
#include "bench/commit/table_append.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bench/bench_util.hpp"
#include "bench/commit/plain_writer.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/io/commit.hpp"
#include "vrell_table/io/manifest.hpp"
#include "vrelldb/arrow.hpp"
#include "vrelldb/connection.hpp"
#include "vrelldb/table.hpp"
#include "vrelldb/testing/vectors.hpp"

namespace bench::commit {

namespace {

namespace tx = vrell::dataset::transaction;
using vrell_table::format::fragment::Fragment;

constexpr std::int32_t kDim = 384;
constexpr std::int64_t kSliceRows = 250;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void fail_check(const std::string& what) {
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::exit(1);
}

// Ids of the merged slices start here, past every other id of the table.
constexpr std::int64_t kMergedIds = 1'000'000'000;

vrelldb::arrow::RecordBatchReader slice(std::int64_t first) {
  return vrelldb::arrow::reader_of(vrelldb::testing::vector_schema(kDim),
                                   {vrelldb::testing::vector_batch(first, kSliceRows, kDim)});
}

// A table "vectordb" under `folder` in the application's shape after `fragments` appends of one
// slice each: `fragments` versions, the newest holding `fragments` fragments. The first slice is
// written through the table and the other fragments name its data file. Versions 2 to
// fragments - 2 are links to the first version's file (an append reads only the newest version;
// of the others only their names count, and hundreds of megabytes of old manifests would tell
// nothing more); version fragments - 1 is encoded straight to its file, the newest is committed.
std::string make_table(const fs::path& folder, std::size_t fragments) {
  auto db = must(vrelldb::connection::connect(folder.string()).execute());
  (void)must(db.create_table("vectordb", slice(0)).execute());
  const std::string uri = (folder / "vectordb.vrell").string();
  auto dataset = must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load());
  Fragment next = dataset.manifest->fragments->front();
  next.id = 0;
  const fs::path versions = fs::path(uri) / "_versions";
  for (std::uint64_t v = 2; v + 1 < fragments; ++v) {
    fs::create_hard_link(versions / "1.manifest", versions / fmt::format("{}.manifest", v));
  }
  const std::uint64_t before = fragments - 1;
  const auto filled = tx::Transaction::create(
      1, tx::operation::Append{std::vector<Fragment>(before - 1, next)}, {});
  auto built = must(filled.build_manifest(dataset.manifest.get(), {}, "", {}));
  built.manifest.version = before;
  must(built.manifest.update_max_fragment_id());
  must(vrell_table::io::manifest::write_manifest_file(
      *dataset.object_store->inner, built.manifest, std::nullopt,
      vrell_table::io::commit::manifest_path(dataset.base, before)));
  dataset = must(dataset.checkout_version(before));
  const auto t = tx::Transaction::create(before, tx::operation::Append{{next}}, {});
  (void)must(vrell::io::commit::commit_transaction(dataset, *dataset.object_store,
                                                   *dataset.commit_handler, t, {}, {}));
  return uri;
}

// The application's store of one slice: merged on "id", matched rows replaced, new ones inserted.
void merge_slice(const vrelldb::table::Table& table, std::int64_t first) {
  must(table.merge_insert({"id"})
           .when_matched_update_all(std::nullopt)
           .when_not_matched_insert_all()
           .execute(slice(first)));
}

std::uint64_t count_where(const vrelldb::table::Table& table, const std::string& filter) {
  return must(table.count_rows(filter));
}

}  // namespace

void table_append_figures(const fs::path& root, int runs) {
  fmt::print("\n{:>10} {:>16} {:>16} {:>16} {:>9} {:>11}\n", "fragments", "Table::add",
             "merge_insert", "manifest write", "add/write", "merge/write");
  for (const std::size_t fragments : {4000u}) {
    const fs::path folder = root / fmt::format("table_{}", fragments);
    const fs::path plain_dir = root / fmt::format("table_plain_{}", fragments);
    const std::string uri = make_table(folder, fragments);
    fs::create_directories(plain_dir);
    fs::copy(uri, plain_dir, fs::copy_options::recursive);

    auto db = must(vrelldb::connection::connect(folder.string()).execute());
    const auto table = must(db.open_table("vectordb").execute());
    PlainWriter plain(plain_dir);
    std::vector<double> add_times;
    std::vector<double> merge_times;
    std::vector<double> plain_times;
    for (int i = 0; i < runs; ++i) {
      auto start = Clock::now();
      must(table.add(slice((1 + i) * kSliceRows)).execute());
      add_times.push_back(seconds_since(start));
      start = Clock::now();
      merge_slice(table, kMergedIds + i * kSliceRows);
      merge_times.push_back(seconds_since(start));
      start = Clock::now();
      plain.append_one(fmt::format("table-{}.vrell", i));
      plain_times.push_back(seconds_since(start));
    }

    // A slice stored again (as after a failed status update) replaces its rows: its old fragment
    // is wholly deleted and so dropped, the new one takes its place, and no row is added.
    merge_slice(table, kMergedIds);

    const auto latest = must(vrell::dataset::builder::DatasetBuilder::from_uri(uri).load());
    if (latest.manifest->fragments->size() != fragments + 2 * runs) {
      fail_check("table: fragments");
    }
    const auto merged_rows = static_cast<std::uint64_t>(runs * kSliceRows);
    if (must(table.count_rows(std::nullopt)) !=
        static_cast<std::uint64_t>((fragments + runs) * kSliceRows) + merged_rows) {
      fail_check("table: rows");
    }
    if (count_where(table, fmt::format("id >= {}", kMergedIds)) != merged_rows) {
      fail_check("merge: rows");
    }
    for (const std::int64_t id : {kMergedIds, kMergedIds + kSliceRows - 1,
                                  kMergedIds + static_cast<std::int64_t>(merged_rows) - 1}) {
      if (count_where(table, fmt::format("id = {}", id)) != 1) fail_check("merge: one row an id");
    }
    const double a = median(add_times);
    const double m = median(merge_times);
    const double p = median(plain_times);
    fmt::print("{:>10} {:>13.3f} ms {:>13.3f} ms {:>13.3f} ms {:>9.2f} {:>11.2f}\n", fragments,
               a * 1e3, m * 1e3, p * 1e3, a / p, m / p);
    std::fflush(stdout);
    fs::remove_all(folder);
    fs::remove_all(plain_dir);
  }
}

}  // namespace bench::commit
