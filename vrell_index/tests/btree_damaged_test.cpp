// Damaged B-tree files: lookup and page files cut short at every length and with every byte
// flipped, lookups with wrong column types or pages past the end, and pages of another schema or
// with null row ids. Each load or search answers a value or an error, never a crash (run under
// AddressSanitizer).
#include <gtest/gtest.h>

#include <map>

#include "vrell_index/scalar/btree.hpp"
#include "vrell_index/scalar/btree_train.hpp"
#include "vrell_index/scalar/btree_update.hpp"
#include "vrell_index/tests/scalar_fixtures.hpp"

namespace vrell_index::scalar::btree {
namespace {

using namespace vrell_index::scalar::testing;
using vrell_core::Result;
using vrell_core::error::ErrorKind;

// The queries reach both pages of the fixture: 40 lies on the first, 10 up to but not including
// 150 crosses from one to the other, and 1 and 199 lie one on each. The null query has no matching
// row, yet must still succeed.
const ScalarQuery kQueries[] = {
    ScalarQuery::equals(i32(40)),
    ScalarQuery::range(Bound::included(i32(10)), Bound::excluded(i32(150))),
    ScalarQuery::is_null(),
    ScalarQuery::is_in({i32(1), i32(199)}),
};

// GoogleTest builds a new fixture for each test, so a file damaged by one test is not seen by the
// next.
class DamagedIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::optional<std::int32_t>> values;
    for (std::int32_t i = 0; i < 200; ++i) values.push_back(i);
    const auto all = int32s(values);
    std::vector<std::uint64_t> ids(200);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    const auto all_ids = uint64s(ids);
    // Two pages hold the keys 0 to 99 and 100 to 199, and each row id equals its key. With a
    // second page, a search can depend on page numbers and not just on page 0.
    PagesSource source({page(all->Slice(0, 100), all_ids->Slice(0, 100)),
                        page(all->Slice(100, 100), all_ids->Slice(100, 100))});
    ASSERT_OK(train_btree_index(source, flat::FlatIndexMetadata(arrow::int32()), *store_));
    // Keep the intact bytes of both files now, because the tests overwrite the stored files and
    // derive each damaged form from these copies.
    lookup_ = file_bytes(*store_, kPageLookupFile);
    pages_ = file_bytes(*store_, kPageDataFile);
  }

  /// Loads the index and runs every query; true when all of that succeeded.
  bool load_and_search() {
    // Load anew on every call, so that the bytes just put in the store are the ones tested.
    auto index = BTreeIndex::load(store_);
    if (!index) return false;
    bool ok = true;
    // The search stands left of `&&`, so the remaining queries still run after one has failed.
    // With the operands swapped, the first failure would skip them and leave their paths untested
    // on damaged data.
    for (const ScalarQuery& q : kQueries) ok = (*index)->search(q).has_value() && ok;
    ok = (*index)->calculate_included_frags().has_value() && ok;
    return ok;
  }

  std::shared_ptr<vrell_format::VrellIndexStore> store_ = store_in(memory_object_store(), "idx");
  std::string lookup_;
  std::string pages_;
};

TEST_F(DamagedIndex, TheIntactIndexLoadsAndSearches) { EXPECT_TRUE(load_and_search()); }

TEST_F(DamagedIndex, ATruncatedLookupFailsToLoad) {
  // Lengths run from 0 to one byte short of the whole, so the empty file is covered and the intact
  // one is not. The load itself must fail here, before any search.
  for (std::size_t n = 0; n < lookup_.size(); ++n) {
    put_bytes(*store_, kPageLookupFile, lookup_.substr(0, n));
    EXPECT_FALSE(BTreeIndex::load(store_).has_value()) << n;
  }
}

TEST_F(DamagedIndex, ATruncatedPageFileFailsTheSearches) {
  // The lookup stays intact, so the failure may come as late as a search that reads a page. It is
  // enough that one step of load_and_search fails.
  for (std::size_t n = 0; n < pages_.size(); ++n) {
    put_bytes(*store_, kPageDataFile, pages_.substr(0, n));
    EXPECT_FALSE(load_and_search()) << n;
  }
}

TEST_F(DamagedIndex, FlippedLookupBytesGiveValuesOrErrors) {
  std::size_t failures = 0;
  for (std::size_t i = 0; i < lookup_.size(); ++i) {
    std::string bytes = lookup_;
    // XOR with 0xff inverts all eight bits, so the byte is sure to change: 0x00 becomes 0xff and
    // 0x41 becomes 0xbe.
    bytes[i] = static_cast<char>(bytes[i] ^ 0xff);
    put_bytes(*store_, kPageLookupFile, bytes);
    failures += load_and_search() ? 0 : 1;
  }
  // A single flip may still leave a readable index, so no particular byte has to fail. The count
  // only proves that the damage reached the reader at least once.
  EXPECT_GT(failures, 0U);
}

TEST_F(DamagedIndex, FlippedPageBytesGiveValuesOrErrors) {
  std::size_t failures = 0;
  // Each round starts from the intact copy, so exactly one byte is wrong at a time and the lookup
  // file stays whole.
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    std::string bytes = pages_;
    bytes[i] = static_cast<char>(bytes[i] ^ 0xff);
    put_bytes(*store_, kPageDataFile, bytes);
    failures += load_and_search() ? 0 : 1;
  }
  EXPECT_GT(failures, 0U);
}

/// Writes a lookup of the four columns as given.
void write_lookup(const IndexStore& store, std::vector<ArrayPtr> columns) {
  arrow::FieldVector fields;
  // Names are given by position, so leaving out the last column drops `page_idx`. The array has
  // five names, and a caller must not pass more columns than that.
  const char* names[] = {"min", "max", "null_count", "page_idx", "extra"};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(arrow::field(names[i], columns[i]->type()));
  }
  // Read the length before `columns` is moved into the batch. The first column sets the row count,
  // so the list must not be empty and the columns should be equally long.
  const std::int64_t rows = columns.front()->length();
  const auto batch = arrow::RecordBatch::Make(arrow::schema(fields), rows, std::move(columns));
  ASSERT_OK_AND_ASSIGN(auto writer, store.new_index_file(kPageLookupFile, batch->schema()));
  ASSERT_OK(writer->write_record_batch(batch));
  ASSERT_OK(writer->finish());
}

ArrayPtr u32(std::vector<std::uint32_t> v) {
  arrow::UInt32Builder b;
  EXPECT_TRUE(b.AppendValues(v).ok());
  return b.Finish().ValueOrDie();
}

struct LookupCase {
  const char* name;
  // GoogleTest finds this overload by argument-dependent lookup and prints the case name instead
  // of the raw bytes of the struct.
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
  std::vector<ArrayPtr> columns;
};

// Each case breaks one rule of the lookup layout and keeps the rest valid: min and max of one
// type, UInt32 null counts and page numbers, a key type that can be ordered, and four columns.
std::vector<LookupCase> lookup_cases() {
  const auto i64s = [](std::vector<std::int64_t> v) {
    arrow::Int64Builder b;
    EXPECT_TRUE(b.AppendValues(v).ok());
    return b.Finish().ValueOrDie();
  };
  // One empty list, not a null one: a data file refuses a null list.
  arrow::ListBuilder lists(arrow::default_memory_pool(), std::make_shared<arrow::Int32Builder>());
  EXPECT_TRUE(lists.Append().ok());
  const ArrayPtr list = lists.Finish().ValueOrDie();
  return {
      {"MinAndMaxOfTwoTypes", {int32s({1}), i64s({2}), u32({0}), u32({0})}},
      {"NullCountNotUInt32", {int32s({1}), int32s({2}), i64s({0}), u32({0})}},
      {"PageIdxNotUInt32", {int32s({1}), int32s({2}), u32({0}), int32s({0})}},
      {"ValuesWithoutOrder", {list, list, u32({0}), u32({0})}},
      {"ThreeColumns", {int32s({1}), int32s({2}), u32({0})}},
  };
}

class WrongLookup : public ::testing::TestWithParam<LookupCase> {};

// Only a lookup file is written to this store. The wrong columns must be reported by load, as an
// Index error, and not later by a search.
TEST_P(WrongLookup, IsAnIndexError) {
  const auto store = store_in(memory_object_store(), "wrong");
  write_lookup(*store, GetParam().columns);
  EXPECT_ERROR_CODE(BTreeIndex::load(store), ErrorKind::Index);
}

// The last argument turns the case name into the test's suffix, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Columns, WrongLookup, ::testing::ValuesIn(lookup_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamagedIndex, APageNumberPastTheEndFailsTheSearch) {
  // The second row sends the keys 100 to 199 to page 7, while the page file has only pages 0 and
  // 1. Loading still succeeds: 40 is answered from page 0, and 150 fails once page 7 is wanted.
  write_lookup(*store_, {int32s({0, 100}), int32s({99, 199}), u32({0, 0}), u32({0, 7})});
  ASSERT_OK_AND_ASSIGN(const auto index, BTreeIndex::load(store_));
  EXPECT_OK(index->search(ScalarQuery::equals(i32(40))));
  EXPECT_ERROR_CODE(index->search(ScalarQuery::equals(i32(150))), ErrorKind::IO);
  EXPECT_ERROR_CODE(index->calculate_included_frags(), ErrorKind::IO);
  const auto other = store_in(memory_object_store(), "remapped");
  EXPECT_ERROR_CODE(index->remap({}, *other), ErrorKind::IO);
}

/// A store of prepared batches per file name (pages no data file can hold).
class BatchStore final : public IndexStore {
 public:
  // The transparent `std::less<>` lets `find` take a string_view without building a string first.
  std::map<std::string, std::vector<BatchPtr>, std::less<>> files;

  std::string debug() const override { return "BatchStore"; }
  AnyRef as_any() const override { return AnyRef(*this); }
  Result<std::unique_ptr<IndexWriter>> new_index_file(
      std::string_view, const std::shared_ptr<arrow::Schema>&) const override {
    return std::unexpected(vrell_core::Error::not_supported("writing a BatchStore"));
  }
  Result<std::shared_ptr<IndexReader>> open_index_file(std::string_view name) const override {
    const auto found = files.find(name);
    if (found == files.end())
      return std::unexpected(vrell_core::Error::not_found(std::string(name)));
    // The reader gets its own copy of the vector, so later changes to `files` do not affect it;
    // the batches themselves are shared.
    return std::make_shared<Reader>(found->second);
  }
  Result<void> copy_index_file(std::string_view, const IndexStore&) const override {
    return std::unexpected(vrell_core::Error::not_supported("copying out of a BatchStore"));
  }

 private:
  struct Reader final : IndexReader {
    explicit Reader(std::vector<BatchPtr> batches) : batches(std::move(batches)) {}
    Result<BatchPtr> read_record_batch(std::uint32_t n) const override {
      // A number past the end is an IO error and never an out-of-range access, as `n` comes from
      // the index under test.
      if (n >= batches.size()) return std::unexpected(vrell_core::Error::io("no such batch"));
      return batches[n];
    }
    std::uint32_t num_batches() const override {
      return static_cast<std::uint32_t>(batches.size());
    }
    std::vector<BatchPtr> batches;
  };
};

struct PageCase {
  const char* name;
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
  BatchPtr page;
};

// Both pages have two rows with the keys 1 and 2. One has a null as its second row id; the other
// holds int64 keys where the lookup in the test declares int32.
std::vector<PageCase> page_cases() {
  arrow::UInt64Builder ids;
  EXPECT_TRUE(ids.Append(1).ok());
  EXPECT_TRUE(ids.AppendNull().ok());
  const auto null_ids = ids.Finish().ValueOrDie();
  const auto other = arrow::RecordBatch::Make(
      arrow::schema(
          {arrow::field("values", arrow::int64()), arrow::field("row_ids", arrow::uint64())}),
      2, {arrow::compute::Cast(*int32s({1, 2}), arrow::int64()).ValueOrDie(), uint64s({1, 2})});
  return {
      {"NullRowId", page(int32s({1, 2}), null_ids)},
      {"OtherSchema", other},
  };
}

class WrongPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(WrongPage, IsAnIoErrorWhereverItIsRead) {
  auto store = std::make_shared<BatchStore>();
  // The lookup is well formed: one page, number 0, with keys from 1 to 2 and no nulls. Loading
  // therefore succeeds, and a search for 1 is led to the bad page.
  ASSERT_OK_AND_ASSIGN(auto lookup, btree_stats_as_batch({EncodedBatch{{i32(1), i32(2), 0}, 0}}));
  store->files[kPageLookupFile] = {lookup};
  store->files[kPageDataFile] = {GetParam().page};
  ASSERT_OK_AND_ASSIGN(const auto index, BTreeIndex::load(store));
  EXPECT_ERROR_CODE(index->search(ScalarQuery::equals(i32(1))), ErrorKind::IO);
  EXPECT_ERROR_CODE(index->calculate_included_frags(), ErrorKind::IO);
  // Remap and update need a separate store to write to, since BatchStore refuses new files.
  const auto destination = store_in(memory_object_store(), "out");
  EXPECT_ERROR_CODE(index->remap({}, *destination), ErrorKind::IO);
  // The stream has the right schema and no batches, so the expected error stems from the stored
  // page and not from new rows.
  EXPECT_ERROR_CODE(index->update(engine_stream(index->sub_index()->schema(), {}), *destination),
                    ErrorKind::IO);
}

INSTANTIATE_TEST_SUITE_P(Pages, WrongPage, ::testing::ValuesIn(page_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_index::scalar::btree
