// File fragments: handing them out, counting their rows, their deletion vectors and the cache,
// opening errors and data-file paths that would leave the data folder.
#include "vrell/dataset/fragment.hpp"

#include <gtest/gtest.h>

#include "vrell/dataset/scanner.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_table/io/deletion.hpp"

namespace vrell::dataset::fragment {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using vrell_table::format::fragment::DeletionFile;
using vrell_table::format::fragment::DeletionFileType;

/// The dataset with its manifest replaced by a copy that `change` edits.
template <typename Change>
Dataset edited(const Dataset& ds, Change&& change) {
  // Datasets hold their manifest through a shared pointer, so the edit goes to a fresh copy;
  // changing it in place would alter `ds` as well.
  auto manifest = std::make_shared<Manifest>(*ds.manifest);
  change(*manifest);
  Dataset out = ds;
  out.manifest = std::move(manifest);
  return out;
}

// The metadata need not occur in the manifest of `ds`. That lets a test give a fragment a bad
// path, row count or deletion file without committing it. Both arguments are copies, so later
// edits to the caller's fragment don't reach a handle already made.
FileFragment handle(const Dataset& ds, Fragment metadata) {
  return FileFragment(std::make_shared<const Dataset>(ds), std::move(metadata));
}

TEST(GetFragmentsTest, InManifestOrderSharingOneHandle) {
  DatasetMaker maker;
  // Ids 4, 2, 4 are neither sorted nor unique. Sorting would put 2 first, and the repeated 4, with
  // one row and then two, lets the lookup below show which match wins.
  maker.commit({maker.fragment(4, {1}), maker.fragment(2, {1}), maker.fragment(4, {2})});
  const Dataset ds = maker.open();
  const auto fragments = ds.get_fragments();
  ASSERT_EQ(fragments.size(), 3u);
  EXPECT_EQ(fragments[0].id(), 4u);
  EXPECT_EQ(fragments[1].id(), 2u);
  EXPECT_EQ(fragments[0].dataset(), fragments[2].dataset());
  // The handles own one shared copy of the dataset rather than pointing at the caller's object, so
  // they don't depend on how long `ds` lives.
  EXPECT_NE(fragments[0].dataset().get(), &ds);
  ASSERT_TRUE(ds.get_fragment(4).has_value());
  EXPECT_EQ(ds.get_fragment(4)->metadata().physical_rows, 1u);  // the first with that id
  EXPECT_FALSE(ds.get_fragment(3).has_value());
  maker.commit({});
  const Dataset empty = maker.open();
  EXPECT_TRUE(empty.get_fragments().empty());
  EXPECT_FALSE(empty.get_fragment(4).has_value());
}

TEST(FragmentOpenTest, AProjectionNoFileHoldsNamesItselfAndTheFragment) {
  DatasetMaker maker;
  Fragment f(6);
  // Column "a" is all this file holds, so a projection of "b" and "c" matches no file of the
  // fragment.
  f.files.push_back(maker.write_file(6, {"a"}, {2}));
  f.physical_rows = 2;
  maker.commit({f});
  const Dataset ds = maker.open();
  const Schema bc = ds.manifest->schema.project(std::vector<std::string>{"b", "c"}).value();
  auto opened = ds.get_fragment(6)->open(bc, false);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ErrorKind::IO);
  EXPECT_EQ(opened.error().message(),
            "Does not find any data file for schema: " + bc.to_string() + "\nfragment_id=6");
  // An empty projection needs no data column, so it isn't refused the way `bc` was. With the
  // second argument true, the batch consists of the row ids alone.
  ASSERT_OK_AND_ASSIGN(auto ids_only, ds.get_fragment(6)->open(Schema(), true));
  ASSERT_OK_AND_ASSIGN(auto batch, ids_only.read_batch(0, vrell_io::ReadBatchParams::full()));
  EXPECT_EQ(testing::column_names(batch), std::vector<std::string>{"_rowid"});
  Fragment no_files(7);
  // A fragment without files fails even for the full schema. The test compares just the start of
  // the message, because the schema text follows it.
  auto empty = handle(ds, no_files).open(ds.manifest->schema, false);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message().rfind("Does not find any data file for schema: ", 0), 0u);
}

TEST(FragmentOpenTest, DataFilePathsMustStayInsideTheDataFolder) {
  DatasetMaker maker;
  maker.commit({maker.fragment(1, {2})});
  const Dataset ds = maker.open();
  // The cases are a step to the parent, an absolute path, an empty segment, a "." segment, a path
  // that goes down one level and up two, an empty path and a trailing slash.
  for (const std::string path : {"../escape.vrell", "/etc/passwd", "a//b.vrell", "./x.vrell",
                                 "sub/../../x.vrell", "", "dir/"}) {
    Fragment f = ds.manifest->fragments->front();
    f.files[0].path = path;
    const FileFragment fragment = handle(ds, f);
    auto opened = fragment.open(ds.manifest->schema, false);
    ASSERT_FALSE(opened.has_value()) << path;
    EXPECT_EQ(opened.error().kind(), ErrorKind::IO) << path;
    EXPECT_EQ(opened.error().message(),
              "Data file path \"" + path +
                  "\" of fragment 1 is not a relative path inside the data directory");
    // Without a recorded count the rows must be counted from the data file, so this covers a
    // second route to the same path check.
    f.physical_rows.reset();
    EXPECT_ERROR_CODE(handle(ds, f).physical_rows(), ErrorKind::IO);
  }
}

TEST(PhysicalRowsTest, RecordedOnlyUnderAWriterVersion) {
  DatasetMaker maker;
  maker.commit({maker.fragment(1, {3, 2})});
  const Dataset ds = maker.open();
  Fragment f = ds.manifest->fragments->front();
  // The file holds 3 + 2 = 5 rows. Recording 99 makes the two sources disagree, so the answer
  // shows which one was used.
  f.physical_rows = 99;
  ASSERT_OK_AND_ASSIGN(auto recorded, handle(ds, f).physical_rows());
  EXPECT_EQ(recorded, 99u);
  // Once the writer version is gone, the recorded 99 is ignored and the count comes from the file.
  const Dataset old = edited(ds, [](Manifest& m) { m.writer_version.reset(); });
  ASSERT_OK_AND_ASSIGN(auto read, handle(old, f).physical_rows());
  EXPECT_EQ(read, 5u);
  // No files and no recorded count is an error, not zero rows, and `count_rows` fails in the same
  // way.
  Fragment empty(5);
  auto none = handle(ds, empty).physical_rows();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "Fragment 5 does not contain any data");
  EXPECT_ERROR_CODE(handle(ds, empty).count_rows(), ErrorKind::IO);
}

TEST(CountDeletionsTest, RecordedCountsNeedNoRead) {
  DatasetMaker maker;
  maker.commit({maker.fragment(1, {10})});
  const Dataset ds = maker.open();
  Fragment f = ds.manifest->fragments->front();
  f.deletion_file = DeletionFile{1, 42, DeletionFileType::Array, 3};  // no such file
  ASSERT_OK_AND_ASSIGN(auto deleted, handle(ds, f).count_deletions());
  EXPECT_EQ(deleted, 3u);
  // 10 physical rows less 3 recorded deletions leave 7.
  ASSERT_OK_AND_ASSIGN(auto rows, handle(ds, f).count_rows());
  EXPECT_EQ(rows, 7u);
  // 10 - 11 would fall below zero, so the mismatch must be reported before it can turn into a row
  // count.
  f.deletion_file->num_deleted_rows = 11;
  auto inconsistent = handle(ds, f).count_rows();
  ASSERT_FALSE(inconsistent.has_value());
  EXPECT_EQ(inconsistent.error().kind(), ErrorKind::IO);
  EXPECT_EQ(inconsistent.error().message(),
            "Fragment 1 records 11 deleted rows but holds only 10 rows");
  f.deletion_file->num_deleted_rows.reset();
  EXPECT_ERROR_CODE(handle(ds, f).count_deletions(), ErrorKind::IO);  // the file is read
}

TEST(DeletionVectorTest, ReadOncePerSessionThenCached) {
  DatasetMaker maker;
  maker.commit({maker.fragment(1, {10})});
  maker.delete_rows(1, {2, 4});
  const Dataset ds = maker.open();
  const FileFragment fragment = *ds.get_fragment(1);
  ASSERT_OK_AND_ASSIGN(auto first, fragment.get_deletion_vector());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->len(), 2u);
  const Path file =
      vrell_table::io::deletion::deletion_file_path(ds.base, 1, *fragment.metadata().deletion_file);
  // With the file gone, a later success can come only from the cache, and comparing pointers shows
  // it is the very same vector. The reader opened below takes it from there too.
  ASSERT_TRUE(maker.store()->inner->delete_object(file).has_value());
  ASSERT_OK_AND_ASSIGN(auto cached, fragment.get_deletion_vector());
  EXPECT_EQ(cached, first);
  ASSERT_OK_AND_ASSIGN(auto reader, fragment.open(ds.manifest->schema, false));
  EXPECT_EQ(reader.deletion_vector(), first);
  // Counting without a recorded count reads the file every time, past the cache.
  Fragment unrecorded = fragment.metadata();
  unrecorded.deletion_file->num_deleted_rows.reset();
  EXPECT_ERROR_CODE(handle(ds, unrecorded).count_deletions(), ErrorKind::IO);
  // Another session reads it again.
  EXPECT_ERROR_CODE(maker.open().get_fragment(1)->get_deletion_vector(), ErrorKind::IO);
  // A fragment with no deletion file succeeds with a null pointer, so callers must test the
  // pointer as well as the result.
  ASSERT_OK_AND_ASSIGN(auto none, handle(ds, Fragment(9)).get_deletion_vector());
  EXPECT_EQ(none, nullptr);
}

TEST(FragmentScanTest, ScanReadsThatFragmentAlone) {
  DatasetMaker maker;
  maker.commit({maker.fragment(1, {1}), maker.fragment(2, {4})});
  // The dataset returned by `open()` is a temporary that ends with this statement, so the scanner
  // can't rely on the caller to keep it alive.
  const auto scanner = maker.open().get_fragment(2)->scan();
  ASSERT_TRUE(scanner.get_fragments().has_value());
  ASSERT_EQ(scanner.get_fragments()->size(), 1u);
  EXPECT_EQ(scanner.get_fragments()->front().id, 2u);
  // Both fragments together hold 5 rows; 4 means that fragment 1 was left out.
  ASSERT_OK_AND_ASSIGN(auto rows, scanner.count_rows());
  EXPECT_EQ(rows, 4u);
}

}  // namespace
}  // namespace vrell::dataset::fragment
