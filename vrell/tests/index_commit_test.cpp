// Indexes and the commit protocol: bitmaps an older writer left are recomputed through the
// opened index, a compaction committed meanwhile makes an optimisation fail cleanly, and a
// writer process appending during index creation and optimisation loses nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/testing/assert.hpp"
#include "vrell/dataset/transaction.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/tests/index_fixtures.hpp"
#include "vrell/tests/write_fixtures.hpp"

namespace vrell::testing {
namespace {

using vrell_core::error::ErrorKind;
using vrell_index::optimize::OptimizeOptions;
namespace tx = vrell::dataset::transaction;

vrell_core::utils::roaring::Bitmap fragment_ids(std::initializer_list<std::uint32_t> ids) {
  vrell_core::utils::roaring::Bitmap out;
  for (auto id : ids) out.add(id);
  return out;
}

TEST(IndexCommitTest, BitmapsOfAnOlderWriterAreRecomputedAtTheNextCommit) {
  IndexedTable table;
  dataset::Dataset ds = table.write({id_name_batch(0, 30)}, /*rows_per_file=*/10);
  IndexedTable::btree(ds, "id");
  ASSERT_OK_AND_ASSIGN(auto indices, ds.load_indices());
  // The next version as an older writer left it: no writer identity, a bitmap that is wrong.
  std::vector<dataset::Index> stale = *indices;
  stale[0].fragment_bitmap = fragment_ids({0});
  auto old = dataset::Manifest::new_from_previous(*ds.manifest, ds.manifest->schema,
                                                  ds.manifest->fragments);
  old.writer_version.reset();
  ASSERT_OK_AND_ASSIGN(
      old.transaction_file,
      io::commit::write_transaction_file(
          *ds.object_store, ds.base,
          tx::Transaction::create(ds.manifest->version, tx::operation::Append{}, std::nullopt)));
  ASSERT_OK(
      dataset::write_manifest_file(*ds.object_store, *ds.commit_handler, ds.base, old, stale, {}));
  ASSERT_EQ(table.open().manifest->version, 3u);
  const dataset::Dataset appended = table.write({id_name_batch(30, 5)});
  ASSERT_OK_AND_ASSIGN(auto now, appended.load_indices());
  ASSERT_EQ(now->size(), 1u);
  EXPECT_EQ(*now->front().fragment_bitmap, fragment_ids({0, 1, 2}));  // what the B-tree holds
}

TEST(IndexCommitTest, ACompactionCommittedMeanwhileFailsTheOptimisation) {
  IndexedTable table;
  dataset::Dataset ds = table.write({id_name_batch(0, 20)}, /*rows_per_file=*/10);
  IndexedTable::btree(ds, "id");
  ds = table.write({id_name_batch(20, 10)});
  // Another handle rewrites fragment 0 into a new fragment after `ds` was read.
  dataset::Dataset other = table.open();
  dataset::Fragment moved = (*other.manifest->fragments)[0];
  moved.id = other.manifest->max_fragment_id + 1;
  const auto rewrite = tx::Transaction::create(
      other.manifest->version,
      tx::operation::Rewrite{{tx::RewriteGroup{{(*other.manifest->fragments)[0]}, {moved}}}, {}},
      std::nullopt);
  ASSERT_OK(io::commit::commit_transaction(other, *other.object_store, *other.commit_handler,
                                           rewrite, {}));
  const auto version = ds.manifest->version;
  const auto r = ds.optimize_indices(OptimizeOptions{1});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::CommitConflict) << r.error().to_string();
  EXPECT_EQ(ds.manifest->version, version);
  // The newest version is the compaction's and reads every row.
  const dataset::Dataset latest = table.open();
  EXPECT_EQ(latest.manifest->version, version + 1);
  dataset::scanner::Scanner all(std::make_shared<const dataset::Dataset>(latest));
  EXPECT_EQ(scanned_ids(all).size(), 30u);
}

std::multiset<std::int64_t> logged_rows(const std::filesystem::path& log) {
  std::multiset<std::int64_t> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::int64_t a = 0;
    std::istringstream(line) >> a;
    out.insert({a, a + 1});
  }
  return out;
}

TEST(IndexCommitTest, AWriterAppendingDuringIndexWorkLosesNothing) {
  platform::testing::TempDir dir;
  const std::string path = (dir.path() / "t").string();
  dataset::write::WriteParams params;
  params.max_rows_per_file = 4000;
  const auto initial = abc_batch(0, 12000);
  ASSERT_OK(dataset::Dataset::write(reader_of({initial}, initial->schema()), path, params));
  platform::process::SpawnOptions options;
  options.null_stdin = true;
  options.stderr_path = dir.path() / "w.err";
  const auto log = dir.path() / "w.log";
  const std::vector<std::string> args = {path, "1", "60", log.string()};
  ASSERT_OK_AND_ASSIGN(auto writer,
                       platform::process::spawn(VRELL_WRITE_WRITER_PATH, args, options));

  auto open = [&] { return dataset::builder::DatasetBuilder::from_uri(path).load().value(); };
  // A commit that loses a race retries on the versions the writer added. The writer commits
  // every few milliseconds, so now and then all of an index commit's attempts lose: that is
  // reported as CommitConflict, and the work is done again on the newest version, as the writer
  // does with its own appends.
  auto on_newest = [&](auto&& work) {
    vrell_core::Result<void> done;
    for (int round = 0; round < 5; ++round) {
      dataset::Dataset ds = open();
      done = work(ds);
      if (done.has_value() || done.error().kind() != ErrorKind::CommitConflict) break;
    }
    return done;
  };
  const std::vector<std::string> a{"a"};
  ASSERT_OK(on_newest([&](dataset::Dataset& ds) {
    return ds.create_index(a, vrell_index::IndexType::Scalar, {},
                           vrell::index::scalar::ScalarIndexParams{}, false);
  }));
  ASSERT_OK(on_newest([](dataset::Dataset& ds) { return ds.optimize_indices(OptimizeOptions{1}); }));
  ASSERT_OK_AND_ASSIGN(const int status, writer.wait());
  ASSERT_EQ(status, 0);

  const dataset::Dataset latest = open();
  std::multiset<std::int64_t> expected = logged_rows(log);
  for (std::int64_t i = 0; i < 12000; ++i) expected.insert(i);
  const auto values = dataset_values(latest, "a");
  EXPECT_EQ(std::multiset<std::int64_t>(values.begin(), values.end()), expected);
  // Rows of fragments the index does not cover are found by scanning them.
  dataset::scanner::Scanner filtered(std::make_shared<const dataset::Dataset>(latest));
  ASSERT_OK(filtered.filter("a >= 1000000"));
  ASSERT_OK_AND_ASSIGN(auto plan, filtered.create_plan());
  EXPECT_NE(platform::query::display_tree(*plan).find("MaterializeIndex"), std::string::npos);
  auto stream = filtered.try_into_stream();
  ASSERT_TRUE(stream.has_value());
  std::size_t rows = 0;
  while (auto item = (*stream)->next()) rows += static_cast<std::size_t>((**item)->num_rows());
  EXPECT_EQ(rows, logged_rows(log).size());
}

}  // namespace
}  // namespace vrell::testing
