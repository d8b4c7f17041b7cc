// Creating indexes on a dataset: the request's checks in their order, naming and replacing, the
// committed entry, the B-tree trained from a sorted scan, and opening indexes by uuid.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell/index/cache.hpp"
#include "vrell/index/open.hpp"
#include "vrell/index/scalar.hpp"
#include "vrell/tests/index_fixtures.hpp"
#include "vrell_index/scalar/btree.hpp"

namespace vrell::testing {
namespace {

using vrell_core::error::ErrorKind;
using vrell_index::IndexType;
using vrell_index::scalar::ScalarQuery;

class MarkerParams final : public vrell_index::IndexParams {
 public:
  vrell_index::AnyRef as_any() const override { return vrell_index::AnyRef(*this); }
};

// ---- the checks of create_index, in their order ----

struct CheckCase {
  const char* name;
  std::vector<std::string> columns;
  IndexType type;
  // When empty, the name defaults to the column plus "_idx", such as "id_idx" for column "id".
  std::optional<std::string> index_name;
  bool replace;
  bool scalar_params;
  ErrorKind kind;
  // Compared in full, so a change of wording in `create_index` has to be repeated here.
  const char* message;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CreateIndexCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CreateIndexCheckTest, FailsBeforeWritingAnything) {
  const CheckCase& c = GetParam();
  IndexedTable table;
  dataset::Dataset ds = table.write({id_name_batch(0, 10)});
  IndexedTable::btree(ds, "id");  // "id_idx" on id, version 2
  const vrell::index::scalar::ScalarIndexParams scalar;
  const MarkerParams other;
  // The cast gives both branches the common base type, so the reference binds to one of the two
  // locals without copying or slicing it.
  const vrell_index::IndexParams& params =
      c.scalar_params ? static_cast<const vrell_index::IndexParams&>(scalar) : other;
  const auto r = ds.create_index(c.columns, c.type, c.index_name, params, c.replace);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  EXPECT_EQ(r.error().message(), c.message);
  // The write made version 1 and the B-tree version 2; a refused request must not move the handle
  // on.
  EXPECT_EQ(ds.manifest->version, 2u);
  // The single directory belongs to "id_idx". A second one would mean that index files were
  // written before the request was refused.
  ASSERT_OK_AND_ASSIGN(auto dirs, ds.object_store->read_dir(ds.base.known_child("_indices")));
  EXPECT_EQ(dirs.size(), 1u);
}

// Some cases break two rules at once to fix which check comes first. MissingColumn also asks for
// the taken name "id_idx", yet the column error is reported. VectorWithScalarParams uses column
// "name", whose default name is still free, so only the parameter type is at fault.
INSTANTIATE_TEST_SUITE_P(
    Checks, CreateIndexCheckTest,
    ::testing::Values(
        CheckCase{"NoColumn",
                  {},
                  IndexType::Scalar,
                  {},
                  false,
                  true,
                  ErrorKind::Index,
                  "Only support building index on 1 column at the moment"},
        // Two columns fail before the schema is consulted.
        CheckCase{"TwoColumns",
                  {"nope", "id"},
                  IndexType::Scalar,
                  {},
                  false,
                  true,
                  ErrorKind::Index,
                  "Only support building index on 1 column at the moment"},
        CheckCase{"MissingColumn",
                  {"nope"},
                  IndexType::Scalar,
                  {"id_idx"},
                  false,
                  true,
                  ErrorKind::Index,
                  "CreateIndex: column 'nope' does not exist"},
        CheckCase{"NameTaken",
                  {"id"},
                  IndexType::Scalar,
                  {},
                  false,
                  true,
                  ErrorKind::Index,
                  "Index name 'id_idx already exists, please specify a different name or use "
                  "replace=True"},
        CheckCase{"NameTakenOnOtherField",
                  {"name"},
                  IndexType::Scalar,
                  {"id_idx"},
                  false,
                  true,
                  ErrorKind::Index,
                  "Index name 'id_idx already exists with different fields, please specify a "
                  "different name"},
        CheckCase{"ReplaceDoesNotLiftOtherFields",
                  {"name"},
                  IndexType::Scalar,
                  {"id_idx"},
                  true,
                  true,
                  ErrorKind::Index,
                  "Index name 'id_idx already exists with different fields, please specify a "
                  "different name"},
        CheckCase{"VectorWithScalarParams",
                  {"name"},
                  IndexType::Vector,
                  {},
                  false,
                  true,
                  ErrorKind::Index,
                  "Vector index type must take a VectorIndexParams"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first write is split at 4 rows per file and the second adds one more fragment, so the index
// has to cover fragments from two different commits.
TEST(CreateIndexTest, CommitsOneEntryOverEveryFragmentOfTheVersionBuiltOn) {
  IndexedTable table;
  table.write({id_name_batch(0, 10)}, /*rows_per_file=*/4);
  dataset::Dataset ds = table.write({id_name_batch(10, 5)});
  ASSERT_EQ(ds.manifest->version, 2u);
  IndexedTable::btree(ds, "id");
  EXPECT_EQ(ds.manifest->version, 3u);
  ASSERT_OK_AND_ASSIGN(auto indices, ds.load_indices());
  ASSERT_EQ(indices->size(), 1u);
  const auto& entry = indices->front();
  EXPECT_EQ(entry.name, "id_idx");
  // Entries refer to columns by field id, not by name; "id" has field id 0.
  EXPECT_EQ(entry.fields, std::vector<std::int32_t>{0});
  // This is the version the index was built from, 2, and not version 3, which its own commit
  // created.
  EXPECT_EQ(entry.dataset_version, 2u);
  EXPECT_EQ(entry.uuid.version(), 4);
  ASSERT_TRUE(entry.fragment_bitmap.has_value());
  EXPECT_EQ(entry.fragment_bitmap->cardinality(), 4u);  // 4 + 4 + 2 rows, then 5
  // The bitmap covers all four fragments, so nothing is left for an optimisation to add.
  ASSERT_OK_AND_ASSIGN(auto unindexed, ds.unindexed_fragments("id_idx"));
  EXPECT_TRUE(unindexed.empty());
  // Another handle on the dataset sees the new version once it reopens.
  EXPECT_EQ(table.open().manifest->version, 3u);
}

TEST(CreateIndexTest, ReplaceKeepsOnlyTheNewIndexOfTheName) {
  IndexedTable table;
  dataset::Dataset ds = table.write({id_name_batch(0, 10)});
  IndexedTable::btree(ds, "id", "ids");
  // Loaded before the replacement, so that the old uuid is still at hand for the comparison at the
  // end.
  ASSERT_OK_AND_ASSIGN(auto before, ds.load_indices());
  const std::vector<std::string> columns{"id"};
  ASSERT_OK(ds.create_index(columns, IndexType::Scalar, "ids",
                            vrell::index::scalar::ScalarIndexParams{}, /*replace=*/true));
  ASSERT_OK_AND_ASSIGN(auto after, ds.load_indices());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().name, "ids");
  // A different uuid shows that a new index was built, rather than the old entry being kept under
  // its name.
  EXPECT_NE(after->front().uuid, before->front().uuid);
}

// ---- the B-tree trained from a sorted scan ----

TEST(BuildScalarIndexTest, PagesOf4096RowsInOrderWithTheNullsFirst) {
  IndexedTable table;
  // 10,000 rows, every 100th name null (plain integer pages keep no nulls; text pages do),
  // written in descending order over three fragments.
  std::vector<RecordBatchPtr> batches;
  // The batches start at 7000, 3500 and 0 and hold 3000 + 3500 + 3500 = 10,000 rows. Stored order
  // is the reverse of key order, so pages that merely followed the files would fail the order
  // checks below.
  for (std::int64_t first : {7000, 3500, 0}) {
    batches.push_back(id_name_batch(first, first == 7000 ? 3000 : 3500, /*null_every=*/100));
  }
  dataset::Dataset ds = table.write(batches, /*rows_per_file=*/3500);
  IndexedTable::btree(ds, "name");
  ASSERT_OK_AND_ASSIGN(auto indices, ds.load_indices());
  ASSERT_OK_AND_ASSIGN(auto store,
                       vrell::index::index_store(ds, indices->front().uuid.to_string()));
  ASSERT_OK_AND_ASSIGN(auto pages,
                       store->open_index_file(vrell_index::scalar::btree::kPageDataFile));
  // 10,000 rows at 4096 per page fill two pages and leave 1808 rows for a third.
  ASSERT_EQ(pages->num_batches(), 3u);
  std::vector<std::int64_t> rows;
  // Declared outside the page loop, so the order is also checked across page borders. It stays
  // empty until the first value, which is how a null that comes after a value is noticed.
  std::optional<std::string> last;
  std::int64_t nulls_seen = 0;
  for (std::uint32_t p = 0; p < 3; ++p) {
    ASSERT_OK_AND_ASSIGN(auto page, pages->read_record_batch(p));
    rows.push_back(page->num_rows());
    // Column 0 of a page holds the keys. The unchecked cast relies on "name" being a string
    // column.
    const auto& values = static_cast<const arrow::StringArray&>(*page->column(0));
    for (std::int64_t i = 0; i < values.length(); ++i) {
      if (values.IsNull(i)) {
        EXPECT_EQ(last, std::nullopt) << "a null after a value on page " << p;
        ++nulls_seen;
        continue;
      }
      // Equal neighbours are allowed; only a step backwards fails.
      if (last) { EXPECT_LE(*last, values.GetString(i)); }
      last = values.GetString(i);
    }
  }
  EXPECT_EQ(rows, (std::vector<std::int64_t>{4096, 4096, 1808}));
  // One null in every 100 of 10,000 rows: none was dropped in training.
  EXPECT_EQ(nulls_seen, 100);
}

struct TrainCase {
  const char* name;
  // The type of this array also becomes the type of the test table's only column.
  std::shared_ptr<arrow::Array> values;
  // Not looked at when `message` is null.
  ErrorKind kind;
  const char* message;  // none: the build succeeds
};

void PrintTo(const TrainCase& c, std::ostream* os) { *os << c.name; }

// An empty optional becomes a null slot. `Builder` appears in no parameter, so callers must always
// name it; `T` must be named as well when the values are a braced list, which gives the compiler
// nothing to deduce from.
template <typename Builder, typename T>
std::shared_ptr<arrow::Array> array_of(std::vector<std::optional<T>> values) {
  Builder builder;
  for (const auto& v : values) {
    EXPECT_TRUE((v ? builder.Append(*v) : builder.AppendNull()).ok());
  }
  // `ValueOrDie` aborts the process on failure. These helpers run while GoogleTest collects the
  // parameters, before any test body that could report an error.
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<arrow::Array> int32s(std::vector<std::optional<std::int32_t>> v) {
  return array_of<arrow::Int32Builder>(std::move(v));
}
std::shared_ptr<arrow::Array> strings(std::vector<std::optional<std::string>> v) {
  return array_of<arrow::StringBuilder>(std::move(v));
}

std::shared_ptr<arrow::Array> list_column() {
  // Offsets 0, 1, 3 cut the values into two rows, [1] and [2, 3].
  return arrow::ListArray::FromArrays(*int32s({0, 1, 3}), *int32s({1, 2, 3})).ValueOrDie();
}
std::shared_ptr<arrow::Array> struct_column() {
  return arrow::StructArray::Make({int32s({1, 2})}, {arrow::field("x", arrow::int32())})
      .ValueOrDie();
}
std::shared_ptr<arrow::Array> vector_column() {
  // Four floats at width 2 make two rows, [1, 2] and [3, 4].
  auto values = array_of<arrow::FloatBuilder, float>({1, 2, 3, 4});
  return arrow::FixedSizeListArray::FromArrays(values, 2).ValueOrDie();
}
std::shared_ptr<arrow::Array> dictionary_of(std::shared_ptr<arrow::Array> dictionary) {
  // Indices 0, 1, 0 give three rows; over the dictionary "a", "b" they read a, b, a.
  return arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), dictionary->type()),
                                            int32s({0, 1, 0}), dictionary)
      .ValueOrDie();
}

class BuildScalarIndexTypeTest : public ::testing::TestWithParam<TrainCase> {};

TEST_P(BuildScalarIndexTypeTest, RefusesWhatCannotBeIndexed) {
  const TrainCase& c = GetParam();
  IndexedTable table;
  auto schema = arrow::schema({arrow::field("v", c.values->type())});
  dataset::Dataset ds =
      table.write({arrow::RecordBatch::Make(schema, c.values->length(), {c.values})});
  // Calls the builder directly, so the request checks of `create_index` don't come into play. The
  // uuid can be fixed because each case has its own table.
  const auto r =
      vrell::index::scalar::build_scalar_index(ds, "v", "00000000-0000-4000-8000-000000000001");
  if (c.message == nullptr) {
    // The streamed `r.error()` is evaluated only when the expectation fails. That matters, because
    // a result that holds a value has no error to read.
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
    return;
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  EXPECT_EQ(r.error().message(), c.message);
}

constexpr const char* kNested = "A scalar index can only be created on a non-nested field.";

// A null and a NaN are treated differently: Strings contains a null and must build, while a single
// NaN, among other values or alone, is refused for both float widths.
INSTANTIATE_TEST_SUITE_P(
    Types, BuildScalarIndexTypeTest,
    ::testing::Values(
        TrainCase{"List", list_column(), ErrorKind::InvalidInput, kNested},
        TrainCase{"Struct", struct_column(), ErrorKind::InvalidInput, kNested},
        TrainCase{"FixedSizeList", vector_column(), ErrorKind::InvalidInput, kNested},
        // Past the nested check, the trainer finds no key order for dictionary values.
        TrainCase{"DictionaryOfStrings", dictionary_of(strings({"a", "b"})), ErrorKind::Index,
                  "Values of type dictionary<values=string, indices=int32, ordered=0> cannot be "
                  "ordered for a B-tree index"},
        TrainCase{"Float64NaN", array_of<arrow::DoubleBuilder, double>({1.5, std::nan(""), 0.5}),
                  ErrorKind::NotSupported,
                  "Scalar indices cannot currently be created on columns with NaN values"},
        TrainCase{"Float32NaN", array_of<arrow::FloatBuilder, float>({std::nanf("")}),
                  ErrorKind::NotSupported,
                  "Scalar indices cannot currently be created on columns with NaN values"},
        TrainCase{"Strings", strings({"b", std::nullopt, "a"}), ErrorKind::InvalidInput, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildScalarIndexTest, AMissingColumnFailsBeforeAnythingIsWritten) {
  IndexedTable table;
  dataset::Dataset ds = table.write({id_name_batch(0, 3)});
  const auto r =
      vrell::index::scalar::build_scalar_index(ds, "nope", "00000000-0000-4000-8000-000000000001");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "No column with name nope");
  // No index was created on this table before, so even the parent directory must be absent. It
  // would exist if the builder made its output folder before looking up the column.
  ASSERT_OK_AND_ASSIGN(bool exists, ds.object_store->exists(ds.base.known_child("_indices")));
  EXPECT_FALSE(exists);
}

TEST(BuildScalarIndexTest, ADatasetWithoutRowsGetsNoIndex) {
  IndexedTable table;
  // Writing no batches still commits version 1, so the dataset exists and has its columns but
  // holds no rows.
  dataset::Dataset ds = table.write({});
  const std::vector<std::string> columns{"id"};
  const auto r = ds.create_index(columns, IndexType::Scalar, {},
                                 vrell::index::scalar::ScalarIndexParams{}, false);
  ASSERT_FALSE(r.has_value());
  // The request itself is valid; it is the build that fails, for want of any page to index. The
  // handle stays at version 1, so no entry was committed.
  EXPECT_EQ(r.error().message(), "empty page table") << r.error().to_string();
  EXPECT_EQ(ds.manifest->version, 1u);
}

// ---- opening by uuid ----

class OpenIndexTest : public ::testing::Test {
 protected:
  // The uuids keep the order in which `load_indices` lists them, and the tests below rely on the
  // first being the index on "id".
  void SetUp() override {
    ds_ = table_.write({id_name_batch(0, 50)});
    IndexedTable::btree(ds_, "id");
    IndexedTable::btree(ds_, "name");
    ASSERT_OK_AND_ASSIGN(auto indices, ds_.load_indices());
    for (const auto& entry : *indices) uuids_.push_back(entry.uuid.to_string());
  }
  // Declared before `ds_`, so it is destroyed after it and outlives the handle on its data.
  IndexedTable table_;
  dataset::Dataset ds_;
  std::vector<std::string> uuids_;
};

TEST_F(OpenIndexTest, ASecondOpenIsServedFromTheSessionCache) {
  // This first open reads the files and fills the session cache; it has to come before the lookup
  // file is deleted.
  ASSERT_OK_AND_ASSIGN(auto first, ds_.open_scalar_index("id", uuids_[0]));
  // With the lookup file gone, only the cache can answer.
  ASSERT_OK_AND_ASSIGN(auto dir, vrell::index::index_dir(ds_, uuids_[0]));
  ASSERT_TRUE(ds_.object_store->inner
                  ->delete_object(dir.known_child(vrell_index::scalar::btree::kPageLookupFile))
                  .has_value());
  ASSERT_OK_AND_ASSIGN(auto second, ds_.open_scalar_index("id", uuids_[0]));
  EXPECT_EQ(first.get(), second.get());
  ASSERT_OK_AND_ASSIGN(auto generic, ds_.open_generic_index("id", uuids_[0]));
  // The generic open hands out the same cached object through its index interface, rather than
  // loading a second one.
  EXPECT_EQ(generic.get(), first->as_index().get());
  // Another session reads the files, and fails without them.
  const dataset::Dataset fresh = table_.open();
  EXPECT_FALSE(fresh.open_scalar_index("id", uuids_[0]).has_value());
  // A failed open must not leave an entry behind, or later opens in that session would be served
  // from it.
  EXPECT_FALSE(fresh.session->index_cache.scalar_cache().get(uuids_[0]).has_value());
}

TEST_F(OpenIndexTest, GenericOpenProbesForTheVectorFileThenOpensTheBTree) {
  const dataset::Dataset fresh = table_.open();
  ASSERT_OK_AND_ASSIGN(auto generic, fresh.open_generic_index("id", uuids_[1]));
  EXPECT_EQ(generic->index_type(), IndexType::Scalar);
  // `generic` is known only by its interface; the downcast gives null for any other index class,
  // so this confirms the concrete type.
  EXPECT_NE(generic->as_any().downcast<vrell_index::scalar::btree::BTreeIndex>(), nullptr);
  // The generic route also stores the index in the scalar cache under its uuid, so a later scalar
  // open can find it there.
  EXPECT_TRUE(fresh.session->index_cache.scalar_cache().get(uuids_[1]).has_value());
}

TEST_F(OpenIndexTest, AMissingDirectoryFailsWithTheBTreeLoadersError) {
  // A well-formed uuid that no index was created with, so there is no directory to read.
  const std::string uuid = "00000000-0000-4000-8000-0000000000aa";
  const auto generic = ds_.open_generic_index("id", uuid);
  ASSERT_FALSE(generic.has_value());
  const auto scalar = ds_.open_scalar_index("id", uuid);
  ASSERT_FALSE(scalar.has_value());
  // Comparing the two errors with each other shows that the failed probe for a vector file doesn't
  // replace or reword the loader's own error.
  EXPECT_EQ(generic.error().kind(), scalar.error().kind());
  EXPECT_EQ(generic.error().message(), scalar.error().message());
  EXPECT_NE(generic.error().message().find("page_lookup.vrell"), std::string::npos);
}

TEST_F(OpenIndexTest, AnEvictedIndexIsReloadedAndAnswersAsBefore) {
  // With "id_idx" from the setup this makes three indexes on "id", one more than the small session
  // can hold.
  IndexedTable::btree(ds_, "id", "ids2");
  IndexedTable::btree(ds_, "id", "ids3");
  ASSERT_OK_AND_ASSIGN(auto indices, ds_.load_indices());
  std::vector<std::string> on_id;
  for (const auto& entry : *indices) {
    // Four indexes exist by now; "name_idx" is the one not on "id" and is left out by its name.
    if (entry.name != "name_idx") on_id.push_back(entry.uuid.to_string());
  }
  ASSERT_EQ(on_id.size(), 3u);
  // A session of two entries: opening three indexes pushes at least one out.
  dataset::Dataset small = ds_;
  // Only the copy gets the small session, so whatever `ds_` has already cached can't answer for
  // it.
  small.session = vrell::session::new_session(2, 2);
  for (const auto& uuid : on_id) ASSERT_OK(small.open_scalar_index("id", uuid));
  const vrell::index::cache::IndexCache cache(*small.session);
  std::vector<std::string> evicted;
  for (const auto& uuid : on_id) {
    // `get_scalar` only looks in the cache and doesn't load, so null means evicted. Checking with
    // `open_scalar_index` would bring the entry back.
    if (cache.get_scalar(uuid) == nullptr) evicted.push_back(uuid);
  }
  // Without this check an empty list would skip the loop below, and the test would pass without
  // reloading anything.
  ASSERT_FALSE(evicted.empty());
  for (const auto& uuid : evicted) {
    // Each reload may push out another index of the three. That does no harm, since every open
    // loads again whatever is absent.
    ASSERT_OK_AND_ASSIGN(auto reloaded, small.open_scalar_index("id", uuid));
    ASSERT_OK_AND_ASSIGN(
        auto found,
        reloaded->search(ScalarQuery::equals(std::make_shared<arrow::Int64Scalar>(17))));
    // The search returns row ids, not values. The 50 ids were written in order from 0 into the
    // first fragment, so id 17 is at row id 17.
    EXPECT_EQ(
        std::vector<std::uint64_t>(found->raw_values(), found->raw_values() + found->length()),
        std::vector<std::uint64_t>{17});
  }
}

}  // namespace
}  // namespace vrell::testing
