// B-tree maintenance: remaps that must copy or rewrite files byte for byte, pages emptied by a
// remap, updates that must equal a fresh training on the merged column, and the errors of the
// new-data stream.
#include "vrell_index/scalar/btree_update.hpp"

#include <arrow/array/concatenate.h>
#include <gtest/gtest.h>

#include <random>

#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar::btree {
namespace {

using namespace vrell_index::scalar::testing;
using vrell_core::error::ErrorKind;

// Gives `first` up to `first + n - 1`, and an empty list for n = 0, which the update without new
// rows relies on.
std::vector<std::uint64_t> counting(std::uint64_t first, std::size_t n) {
  std::vector<std::uint64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = first + i;
  return ids;
}

/// Random Int32 values, each of `range` possible values.
ArrayPtr random_values(std::size_t n, std::uint32_t seed, std::int32_t range) {
  // `range` must be above zero because it is the divisor. The fixed seed makes the files compared
  // below the same on every run.
  std::mt19937 random(seed);
  std::vector<std::optional<std::int32_t>> values(n);
  for (auto& v : values)
    v = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(range));
  return int32s(values);
}

// Both arrays must have the same type: Arrow returns an error otherwise, and `ValueOrDie` then
// aborts the test program.
ArrayPtr concat(const ArrayPtr& a, const ArrayPtr& b) {
  return arrow::Concatenate({a, b}).ValueOrDie();
}

// The helpers have an order: `train_old` sets `index_` and the old columns, `update` needs that
// index and stores the new columns, and `train_fresh` joins the two. A test that skips a step
// would work on null pointers.
class BTreeMaintenance : public ::testing::Test {
 protected:
  /// Trains the old index in "old" over `values` with row ids from 0.
  void train_old(const ArrayPtr& values) {
    // The columns are kept in their original, unsorted order so that `train_fresh` can join them
    // with the new rows later.
    old_values_ = values;
    old_ids_ = uint64s(counting(0, static_cast<std::size_t>(values->length())));
    index_ = train_and_load(old_store_, values, old_ids_);
    // On a failure this leaves the helper but not the test that called it.
    ASSERT_NE(index_, nullptr);
  }

  /// Updates the old index with `values` (row ids from 1,000,000) into "updated".
  vrell_core::Result<void> update(const ArrayPtr& values) {
    // Old ids count up from 0 and the tests train at most 10000 old rows, so ids from 1,000,000 on
    // cannot collide with them.
    const auto ids = uint64s(counting(1000000, static_cast<std::size_t>(values->length())));
    // The stream delivers the new rows sorted by value with their row ids moved along, so the
    // update can merge them with the stored pages. `new_values_` and `new_ids_` keep the unsorted
    // columns.
    const BatchPtr sorted = sorted_column(values, ids);
    new_values_ = values;
    new_ids_ = ids;
    return index_->update(engine_stream(sorted->schema(), {sorted}), *updated_);
  }

  /// A fresh training on the old and the new rows together, into "fresh".
  void train_fresh() {
    // The old rows go first. The files are compared by bytes, which includes the order of row ids
    // among equal values, so joining the columns the other way round could change the expected
    // files.
    ASSERT_NE(train_and_load(fresh_, concat(old_values_, new_values_), concat(old_ids_, new_ids_)),
              nullptr);
  }

  void expect_same_files(const vrell_format::VrellIndexStore& a,
                         const vrell_format::VrellIndexStore& b) {
    // `first_difference` gives an empty string for equal contents; otherwise its text appears in
    // the failure together with the file's name.
    for (const char* name : {"page_data.vrell", "page_lookup.vrell"}) {
      EXPECT_EQ(first_difference(file_bytes(a, name), file_bytes(b, name)), "") << name;
    }
  }

  // Members are initialised in the order of declaration, so `objects_` has to stay above the three
  // stores built on it. They share it but write to separate directories, which keeps the old files
  // available while the updated ones are written.
  vrell_io::object_store::ObjectStore objects_ = memory_object_store();
  std::shared_ptr<vrell_format::VrellIndexStore> old_store_ = store_in(objects_, "old");
  std::shared_ptr<vrell_format::VrellIndexStore> updated_ = store_in(objects_, "updated");
  std::shared_ptr<vrell_format::VrellIndexStore> fresh_ = store_in(objects_, "fresh");
  std::shared_ptr<BTreeIndex> index_;
  ArrayPtr old_values_, old_ids_, new_values_, new_ids_;
};

// 9000 rows make three pages, the last one partly filled. Row ids missing from the mapping must be
// kept, so an empty mapping has to give back identical files.
TEST_F(BTreeMaintenance, RemapWithAnEmptyMappingCopiesTheLookupAndRewritesEveryPage) {
  train_old(random_values(9000, 1, 500));
  ASSERT_OK(index_->remap({}, *updated_));
  expect_same_files(*old_store_, *updated_);
}

// Value and row id are equal in each row, and the 8200 rows make pages of 4096, 4096 and 8. Ids
// 4096 to 8191 are thus exactly page 1.
TEST_F(BTreeMaintenance, RemapEmptiesAPageButKeepsItAndItsLookupRow) {
  std::vector<std::optional<std::int32_t>> values(8200);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i);
  train_old(int32s(values));
  RowIdMapping mapping;
  // An entry without a value deletes the row, an entry with a value renames it, and an id without
  // an entry stays as it is.
  for (std::uint64_t id = 4096; id < 8192; ++id) mapping[id] = std::nullopt;  // page 1
  mapping[5] = 777777;
  ASSERT_OK(index_->remap(mapping, *updated_));
  // The lookup keeps its row for page 1 with the old minimum and maximum. Dropping the emptied
  // page would shift page 2 to number 1 and make the stored page numbers wrong.
  EXPECT_EQ(first_difference(file_bytes(*old_store_, "page_lookup.vrell"),
                             file_bytes(*updated_, "page_lookup.vrell")),
            "");
  const auto pages = file_batches(*updated_, "page_data.vrell");
  ASSERT_EQ(pages.size(), 3U);
  EXPECT_EQ(pages[1]->num_rows(), 0);
  EXPECT_TRUE(pages[2]->Equals(*file_batches(*old_store_, "page_data.vrell")[2]));
  ASSERT_OK_AND_ASSIGN(const auto remapped, BTreeIndex::load(updated_));
  // 5000 still falls into the span recorded for page 1, so that page is selected and read, and the
  // search must cope with a page of no rows.
  ASSERT_OK_AND_ASSIGN(const auto gone, remapped->search(ScalarQuery::equals(i32(5000))));
  EXPECT_EQ(gone->length(), 0);
  ASSERT_OK_AND_ASSIGN(const auto moved, remapped->search(ScalarQuery::equals(i32(5))));
  EXPECT_EQ(ids_of(*moved), std::vector<std::uint64_t>{777777});
}

// With no new rows the merge passes the old ones through, so cutting them into pages again must
// reproduce the data file and the lookup exactly.
TEST_F(BTreeMaintenance, AnUpdateWithoutNewRowsReproducesBothFiles) {
  train_old(random_values(10000, 2, 700));
  ASSERT_OK(update(int32s({})));
  expect_same_files(*old_store_, *updated_);
}

// The row counts decide how pages are filled after the merge, and `range` decides how often old
// and new values are equal.
struct MergeCase {
  const char* name;
  friend void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }
  std::size_t old_rows;
  std::size_t new_rows;
  std::int32_t range;  ///< values drawn from [0, range): small ranges give many ties
};

class BTreeMerge : public BTreeMaintenance, public ::testing::WithParamInterface<MergeCase> {};

// The old and new columns use different seeds, so the new values are not a repeat of the old ones.
// Comparing bytes checks the order of ties, the page cuts and the lookup in one step.
TEST_P(BTreeMerge, EqualsAFreshTrainingOnTheMergedColumn) {
  const MergeCase& c = GetParam();
  train_old(random_values(c.old_rows, 3, c.range));
  ASSERT_OK(update(random_values(c.new_rows, 4, c.range)));
  train_fresh();
  expect_same_files(*fresh_, *updated_);
}

// `ManyTies` has 20 values for 12000 rows, so runs of about 600 equal values mix old and new rows.
// `FewNew` starts from two exactly full pages, and its three extra rows must move later rows along
// and open a third page. In `MoreNewThanOld` the old side runs out of rows long before the new one
// may.
INSTANTIATE_TEST_SUITE_P(Columns, BTreeMerge,
                         ::testing::Values(MergeCase{"Interleaved", 9000, 5000, 100000},
                                           MergeCase{"ManyTies", 6000, 6000, 20},
                                           MergeCase{"FewNew", 8192, 3, 50},
                                           MergeCase{"MoreNewThanOld", 10, 9000, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text values keep their nulls in the data file: new nulls join the old ones in page 0.
TEST_F(BTreeMaintenance, NewNullsMergeIntoPageZero) {
  // Every seventh row is null, starting with row 0: 715 nulls for 5000 rows and 100 for 700 rows.
  // Their sum of 815 fits into page 0 and leaves room for text values, which that page needs for
  // its minimum.
  const auto text = [](std::size_t n, int seed) {
    std::vector<ScalarPtr> values;
    for (std::size_t i = 0; i < n; ++i) {
      values.push_back(i % 7 == 0 ? nullptr : utf8(std::to_string((i * seed) % 900)));
    }
    return array_of(arrow::utf8(), values);
  };
  train_old(text(5000, 13));
  ASSERT_OK(update(text(700, 31)));
  train_fresh();
  expect_same_files(*fresh_, *updated_);
  const auto lookup = file_batches(*updated_, "page_lookup.vrell")[0];
  // Column 2 is the null count, stored as UInt32 in the lookup's schema; the static cast depends
  // on that.
  const auto& null_counts = static_cast<const arrow::UInt32Array&>(*lookup->column(2));
  EXPECT_EQ(null_counts.Value(0), 715U + 100U);
  // Nulls sort before the text values, so a null count in a later page would mean that the merge
  // had appended the new nulls instead of placing them first.
  for (std::int64_t p = 1; p < null_counts.length(); ++p) EXPECT_EQ(null_counts.Value(p), 0U);
}

// The stream must keep the stored page borders: 9000 rows arrive as three batches equal to the
// batches in the file, not joined or cut differently.
TEST_F(BTreeMaintenance, IntoDataStreamGivesEveryPageInPageOrder) {
  train_old(random_values(9000, 5, 300));
  ASSERT_OK_AND_ASSIGN(auto stream, index_->into_data_stream());
  ASSERT_OK_AND_ASSIGN(const auto batches, platform::query::collect(*stream));
  EXPECT_EQ(batches.size(), 3U);
  const auto stored = file_batches(*old_store_, "page_data.vrell");
  for (std::size_t i = 0; i < batches.size(); ++i) EXPECT_TRUE(batches[i]->Equals(*stored[i]));
}

TEST_F(BTreeMaintenance, NewDataOfAnotherShapeIsRefused) {
  train_old(random_values(100, 6, 10));
  const auto wrong = sorted_column(random_values(10, 7, 10), uint64s(counting(0, 10)));
  // The values and row ids stay the same and only the value type changes to Int64, so the refusal
  // can have no other cause.
  const auto cast = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("v", arrow::int64()), arrow::field("_rowid", arrow::uint64())}),
      10, {arrow::compute::Cast(*wrong->column(0), arrow::int64()).ValueOrDie(), wrong->column(1)});
  EXPECT_ERROR_CODE(index_->update(engine_stream(cast->schema(), {cast}), *updated_),
                    ErrorKind::InvalidInput);
}

// The old column has no NaN and trains normally. The update must apply the same rule to the new
// rows and report it with the same message as the training.
TEST_F(BTreeMaintenance, ANewNaNFailsTheUpdate) {
  std::vector<ScalarPtr> old_values;
  for (int i = 0; i < 100; ++i) old_values.push_back(f64(i));
  train_old(array_of(arrow::float64(), old_values));
  const auto updated = update(array_of(arrow::float64(), {f64(std::nan(""))}));
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().message(),
            "Scalar indices cannot currently be created on columns with NaN values");
}

TEST_F(BTreeMaintenance, AStreamErrorEndsTheUpdateAsAnIoError) {
  train_old(random_values(100, 8, 10));
  const auto good = sorted_column(random_values(10, 9, 10), uint64s(counting(500, 10)));
  std::vector<vrell_core::Result<BatchPtr>> items;
  // A good batch precedes the error, so the stream fails after rows have already been accepted.
  // The update must not take the error for the end of the data and finish with the ten rows it
  // got.
  items.emplace_back(good);
  items.emplace_back(std::unexpected(vrell_core::Error::io("the fragment went away")));
  const auto updated =
      index_->update(std::make_unique<ItemStream>(good->schema(), std::move(items)), *updated_);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().kind(), ErrorKind::IO);
  EXPECT_THAT(updated.error().message(), ::testing::HasSubstr("the fragment went away"));
}

// The updater owns its stream, and a scan uses it up. A second scan would have no new rows to
// read, so it is reported as an internal error.
TEST_F(BTreeMaintenance, AnUpdaterIsUsedOnce) {
  train_old(random_values(10, 10, 10));
  // The stream holds no batches, just the schema of the index's pages, which is enough for the
  // first scan to succeed.
  BTreeUpdater updater(index_, engine_stream(index_->sub_index()->schema(), {}));
  ASSERT_OK(updater.scan_ordered_chunks(kBTreePageSize));
  EXPECT_ERROR_CODE(updater.scan_ordered_chunks(kBTreePageSize), ErrorKind::Internal);
}

}  // namespace
}  // namespace vrell_index::scalar::btree
