// Datasets on every store: created, appended to, read, scanned and queried the same way on a
// local folder and on S3, S3 with DynamoDB commits, Azure and GCS locations; and appends from
// several threads at once on the stores whose commits are atomic.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/testing/assert.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/cloud_locations.hpp"
#include "vrell/tests/scanner_fixtures.hpp"

namespace vrell::testing {
namespace {

using dataset::Dataset;
using dataset::write::WriteMode;
using dataset::write::WriteParams;
using vrell_core::error::ErrorKind;

// Fixture shared by the suites below. PlaceTest opens a fresh `location_` before a test, and both
// helpers go through its URI and store parameters, so one test body runs unchanged on each store.
class CloudDatasetTest : public PlaceTest {
 protected:
  // Errors come back in the Result, so a test can also expect a refusal. The racing test calls
  // this from several threads at once, so it must only read `location_`.
  vrell_core::Result<Dataset> write(std::vector<RecordBatchPtr> batches, WriteMode mode) {
    WriteParams params;
    params.mode = mode;
    params.store_params = location_.params;
    params.max_rows_per_file = 64;  // several files, so reads cross file boundaries
    return Dataset::write(
        arrow::RecordBatchReader::Make(std::move(batches), vector_table_schema()).ValueOrDie(),
        location_.uri, params);
  }
  // Loads the dataset anew from its location, so what a test sees has to have reached the store.
  // On failure it records a non-fatal failure and returns null; callers must check the pointer
  // before using it.
  std::shared_ptr<const Dataset> open() {
    dataset::ReadParams read;
    read.store_options = location_.params;
    auto opened =
        dataset::builder::DatasetBuilder::from_uri(location_.uri).with_read_params(read).load();
    EXPECT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
    return opened ? std::make_shared<const Dataset>(std::move(*opened)) : nullptr;
  }
  // Lets a test compare ids without relying on scan order. Duplicates are kept, so a row returned
  // twice still fails the comparison.
  static std::vector<std::int64_t> sorted(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Consecutive ids, end excluded: range(1000, 50) gives 1000 to 1049. `n` must not be negative,
  // as it is cast to an unsigned size.
  static std::vector<std::int64_t> range(std::int64_t first, std::int64_t n) {
    std::vector<std::int64_t> out(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = first + i;
    return out;
  }
};

TEST_P(CloudDatasetTest, CreateAppendReadScanAndQuery) {
  // 100 rows against the cap of 64 rows a file need at least two files. They carry ids 0 to 99;
  // the append below adds 1000 to 1049.
  ASSERT_OK_AND_ASSIGN(auto created,
                       write({vector_rows(0, 0, 70), vector_rows(0, 70, 30)}, WriteMode::Create));
  EXPECT_EQ(created.manifest->version, 1u);
  ASSERT_OK_AND_ASSIGN(auto appended, write({vector_rows(1, 0, 50)}, WriteMode::Append));
  EXPECT_EQ(appended.manifest->version, 2u);

  const auto ds = open();
  ASSERT_TRUE(ds);
  EXPECT_EQ(ds->manifest->version, 2u);
  ASSERT_OK_AND_ASSIGN(auto rows, ds->count_rows());
  EXPECT_EQ(rows, 150u);

  // A full scan returns every row once, with its values.
  auto all = range(0, 100);
  const auto more = range(1000, 50);
  // Still ascending after the append, since 1000 follows 99, so `all` can be compared with sorted
  // ids as it is.
  all.insert(all.end(), more.begin(), more.end());
  const auto everything = collect(dataset::scanner::Scanner(ds));
  EXPECT_EQ(sorted(ids_of(everything)), all);
  for (const auto& batch : everything) {
    const auto& sources =
        static_cast<const arrow::StringArray&>(*batch->GetColumnByName("source_id"));
    const auto ids = int64s(batch, "id");
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      // Ties each row's source to its own id, which catches columns that are each complete but out
      // of step with one another.
      ASSERT_EQ(sources.GetString(i), source_of(ids[static_cast<std::size_t>(i)]));
    }
  }

  // A filtered, projected scan.
  dataset::scanner::Scanner filtered(ds);
  // The id range spans both writes: 90 to 99 from the create and 1000 to 1004 from the append,
  // before the source condition thins them.
  ASSERT_OK(filtered.filter("id >= 90 AND id < 1005 AND source_id != 's0'"));
  const std::vector<std::string> columns{"id"};
  // `source_id` is filtered on but not projected, so the scan has to use a column that it leaves
  // out of its output.
  ASSERT_OK(filtered.project(columns));
  const auto picked = collect(filtered);
  ASSERT_FALSE(picked.empty());
  EXPECT_EQ(column_names(picked[0]), columns);
  std::vector<std::int64_t> expected;
  for (const auto id : all) {
    // The same condition as the filter string above; change the two together.
    if (id >= 90 && id < 1005 && source_of(id) != "s0") expected.push_back(id);
  }
  EXPECT_EQ(sorted(ids_of(picked)), expected);

  // The nearest rows to a question, against a brute-force ranking.
  const auto query = vector_of(1017);
  std::vector<std::pair<float, std::int64_t>> ranked;
  for (const auto id : all) {
    const auto v = vector_of(id);
    float d = 0;
    // Squared distance is enough, because leaving out the square root does not change the ranking.
    for (int k = 0; k < kDim; ++k) d += (v[k] - query[k]) * (v[k] - query[k]);
    ranked.emplace_back(d, id);
  }
  // Pairs sort by distance first and then by id, so equal distances put the lower id first.
  std::sort(ranked.begin(), ranked.end());
  dataset::scanner::Scanner nearest(ds);
  ASSERT_OK(nearest.nearest("vector", float_array(query), 5));
  std::vector<std::int64_t> top;
  for (int i = 0; i < 5; ++i) top.push_back(ranked[static_cast<std::size_t>(i)].second);
  // Compared without sorting: the scan must return the five nearest in order of distance.
  EXPECT_EQ(ids_of(collect(nearest)), top);

  // Rows by offset, and the first version as it was.
  const std::vector<std::uint64_t> offsets{0, 99, 100, 149};
  ASSERT_OK_AND_ASSIGN(auto taken, ds->take(offsets, ds->manifest->schema));
  // Offsets run on across the two writes: 99 is the last created row, and 100 is the first
  // appended one, with id 1000.
  EXPECT_EQ(int64s(taken, "id"), (std::vector<std::int64_t>{0, 99, 1000, 1049}));
  ASSERT_OK_AND_ASSIGN(auto first, ds->checkout_version(1));
  ASSERT_OK_AND_ASSIGN(auto first_rows, first.count_rows());
  EXPECT_EQ(first_rows, 100u);
  ASSERT_OK_AND_ASSIGN(auto latest_id, ds->latest_version_id());
  EXPECT_EQ(latest_id, 2u);
}

TEST_P(CloudDatasetTest, DeleteOverwriteAndTheOldVersionsStayReadable) {
  ASSERT_OK(write({vector_rows(0, 0, 40)}, WriteMode::Create));
  // Creating again where a dataset is refuses.
  EXPECT_ERROR_CODE(write({vector_rows(0, 0, 1)}, WriteMode::Create),
                    ErrorKind::DatasetAlreadyExists);
  auto ds = open();
  ASSERT_TRUE(ds);
  // `ds` points to a const dataset, so the delete works on a copy, whose manifest then moves to
  // the new version.
  Dataset deleting = *ds;
  ASSERT_OK(deleting.delete_rows("id < 10"));
  // Version 2 directly after the create: the refused second create used up no version number.
  EXPECT_EQ(deleting.manifest->version, 2u);
  ASSERT_OK_AND_ASSIGN(auto overwritten, write({vector_rows(3, 0, 5)}, WriteMode::Overwrite));
  EXPECT_EQ(overwritten.manifest->version, 3u);

  const auto latest = open();
  ASSERT_TRUE(latest);
  EXPECT_EQ(sorted(ids_of(collect(dataset::scanner::Scanner(latest)))), range(3000, 5));
  // Version 2 holds the 40 created rows less ids 0 to 9, so 10 to 39, untouched by the overwrite.
  ASSERT_OK_AND_ASSIGN(auto second, latest->checkout_version(2));
  EXPECT_EQ(sorted(ids_of(collect(
                dataset::scanner::Scanner(std::make_shared<const Dataset>(std::move(second)))))),
            range(10, 30));
  auto missing = latest->checkout_version(4);
  ASSERT_FALSE(missing.has_value());
  // The end of the versions, as the commit loop knows it.
  EXPECT_TRUE(missing.error().kind() == ErrorKind::NotFound ||
              missing.error().kind() == ErrorKind::DatasetNotFound)
      << missing.error().to_string();
}

// On the local place there are no storage options, hence no secrets to look for, and these checks
// pass trivially. TearDown searches the captured log lines in the same way.
TEST_P(CloudDatasetTest, NoSecretInDebugFormsOrErrors) {
  ASSERT_OK(write({vector_rows(0, 0, 3)}, WriteMode::Create));
  const auto ds = open();
  ASSERT_TRUE(ds);
  location_.expect_no_secret(ds->debug(), "the dataset's debug form");
  location_.expect_no_secret(ds->object_store->inner->debug(), "the store's debug form");
  location_.expect_no_secret(ds->object_store->inner->display(), "the store's display form");
  location_.expect_no_secret(ds->commit_handler->debug(), "the commit handler's debug form");
  location_.expect_no_secret(
      location_.params.storage_options
          ? vrell_io::object_store::StorageOptions(*location_.params.storage_options).debug()
          : "",
      "the options' debug form");
  auto exists = write({vector_rows(0, 0, 1)}, WriteMode::Create);
  ASSERT_FALSE(exists.has_value());
  location_.expect_no_secret(exists.error().to_string(), "an error");
  location_.expect_no_secret(exists.error().debug(), "an error's debug form");
  auto missing = ds->checkout_version(9);
  ASSERT_FALSE(missing.has_value());
  location_.expect_no_secret(missing.error().to_string(), "an error");
}

INSTANTIATE_TEST_SUITE_P(Places, CloudDatasetTest, VRELL_ALL_PLACES);

// Plain S3 commits are not atomic (the last writer of a version wins), so racing appends are
// left to the stores whose commits are.
class RacingAppendTest : public CloudDatasetTest {};

TEST_P(RacingAppendTest, AppendsFromThreadsAllLandOnce) {
  ASSERT_OK(write({vector_rows(0, 0, 1)}, WriteMode::Create));
  constexpr int kThreads = 4;
  constexpr int kAppends = 4;
  std::vector<std::thread> writers;
  // One slot for each thread, sized up front, so the threads write without a lock and the main
  // thread reads after the joins.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it; the rest is by reference and outlives
    // the threads, which are joined below.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kAppends; ++i) {
        // A commit conflict tries the same row again, with no limit on attempts; any other error
        // ends the thread and is reported after the joins.
        while (true) {
          auto r = write({vector_rows(10 + t, i, 1)}, WriteMode::Append);
          if (r) break;
          if (r.error().kind() != ErrorKind::CommitConflict) {
            failures[t] = r.error().to_string();
            return;
          }
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  const auto ds = open();
  ASSERT_TRUE(ds);
  // 1 + 4 * 4 = 17: conflicting attempts must leave no version behind.
  EXPECT_EQ(ds->manifest->version, 1u + kThreads * kAppends);
  std::vector<std::int64_t> expected{0};
  for (int t = 0; t < kThreads; ++t) {
    // Thread 2's append 3 has id 12003, so no two appends share an id and a lost or doubled one
    // shows up below.
    for (int i = 0; i < kAppends; ++i) expected.push_back((10 + t) * 1000 + i);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted(ids_of(collect(dataset::scanner::Scanner(ds)))), expected);
}

// Spells out its places because VRELL_ALL_PLACES includes kS3.
INSTANTIATE_TEST_SUITE_P(Places, RacingAppendTest,
                         ::testing::Values(Place::kLocal, Place::kS3Ddb, Place::kAzure,
                                           Place::kGcs),
                         [](const auto& info) { return place_name(info.param); });

}  // namespace
}  // namespace vrell::testing
