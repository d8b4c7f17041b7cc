// Dataset::write: which mode applies against an existing dataset or none, writer feature flags,
// custom stores and commit handlers with their exact texts, schema checks of an append, appends
// after a column was dropped, the dataset handle a write returns, and the held handle a write may
// start from.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>

#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell/dataset.hpp"
#include "vrell/dataset/builder.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/dataset/write_dataset.hpp"
#include "vrell/io/commit.hpp"
#include "vrell/io/commit/new_dataset.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_io/client/memory.hpp"

namespace vrell::dataset {
namespace {

namespace fs = std::filesystem;
namespace tx = transaction;
using testing::RecordBatchPtr;
using vrell_core::error::ErrorKind;
using vrell_table::io::commit::CommitHandler;
using vrell_table::io::commit::RenameCommitHandler;
using write::WriteMode;
using write::WriteParams;

// Taken from an empty batch rather than spelled out, so it follows the fixture: a column changed
// in abc_batch reaches each write here that passes no schema of its own.
std::shared_ptr<arrow::Schema> abc_schema() { return testing::abc_batch(0, 0)->schema(); }

/// The rename handler, counting what it is asked.
class CountingHandler final : public CommitHandler {
 public:
  std::string debug() const override { return "CountingHandler"; }
  vrell_core::Result<Path> resolve_latest_version(
      const Path& base, const vrell_io::client::StorePtr& store) const override {
    // Counted before the call is passed on, so a lookup that fails counts too. A test can then
    // take a count of 0 as proof that a write was refused before it looked for a dataset.
    ++resolves;
    return inner_.resolve_latest_version(base, store);
  }
  vrell_table::io::commit::CommitResult<void> commit(
      Manifest& manifest, const std::optional<std::vector<vrell_table::format::index::Index>>& i,
      const Path& base, const vrell_io::client::StorePtr& store,
      const vrell_table::io::commit::ManifestWriter& writer) const override {
    // Counts attempts, not successes: a commit that the inner handler refuses would still add one.
    ++commits;
    return inner_.commit(manifest, i, base, store, writer);
  }
  // Mutable because the overridden methods are const, and atomic so that calls from several
  // threads would not lose a count.
  mutable std::atomic<int> resolves = 0;
  mutable std::atomic<int> commits = 0;

 private:
  // Does the real lookup and commit, so versions written through this class can be opened by a
  // reader that knows nothing of it.
  RenameCommitHandler inner_;
};

/// A dataset location on the local file system, named by a plain path.
class WriteTest : public ::testing::Test {
 protected:
  // Reads dir_, which must therefore stay declared above uri_: members are initialised in
  // declaration order. The directory "t" is only named here, not created, so each test starts with
  // no dataset.
  WriteTest() : uri_((dir_.path() / "t").string()) {}

  // Takes params by value and passes on its own changed copy, so one WriteParams can serve several
  // calls. A null schema stands for the abc columns; batches with other columns need theirs given.
  Result<Dataset> write(std::vector<RecordBatchPtr> batches, WriteMode mode,
                        WriteParams params = {}, std::shared_ptr<arrow::Schema> schema = nullptr) {
    if (!schema) schema = abc_schema();
    // The argument wins over any mode set in params, which lets a test create and then append with
    // the same params.
    params.mode = mode;
    return Dataset::write(testing::reader_of(std::move(batches), schema), uri_, std::move(params));
  }
  // Loads afresh from the location, so a check made on the result covers what was stored and not
  // just what a returned handle holds. A failed load is recorded as a test failure and gives an
  // empty Dataset, as ASSERT macros cannot be used in a function that returns a value.
  Dataset open() const {
    auto ds = builder::DatasetBuilder::from_uri(uri_).load();
    EXPECT_TRUE(ds.has_value()) << platform::testing::describe_result(ds);
    return ds ? std::move(*ds) : Dataset{};
  }
  /// Commits a copy of the newest version with these writer feature flags.
  void set_writer_flags(std::uint64_t flags) {
    const Dataset ds = open();
    // The schema and fragments are carried over unchanged, so the new version reads the same rows
    // and differs in its flags. For a dataset just created this commits version 2.
    Manifest m =
        Manifest::new_from_previous(*ds.manifest, ds.manifest->schema, ds.manifest->fragments);
    m.writer_feature_flags = flags;
    ManifestWriteOptions keep;
    // Without this the manifest writer could put its own flags in place of the value chosen above.
    keep.set_feature_flags = false;
    // The write goes straight to the manifest writer and not through Dataset::write, whose flag
    // check is what the callers want to test.
    ASSERT_TRUE(
        write_manifest_file(*ds.object_store, *ds.commit_handler, ds.base, m, std::nullopt, keep)
            .has_value());
  }
  std::size_t data_files() const {
    const fs::path data = dir_.path() / "t" / "data";
    // A directory iterator throws on a missing path, and before the first write there is no data
    // directory, so that case is answered with 0.
    if (!fs::exists(data)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(data), fs::directory_iterator()));
  }
  // Reads back the transaction file that the handle's manifest names, so tests can check what was
  // recorded as well as the resulting rows.
  tx::Transaction transaction_of(const Dataset& ds) const {
    auto t = io::commit::read_transaction_file(*ds.object_store, ds.base,
                                               ds.manifest->transaction_file.value_or(""));
    EXPECT_TRUE(t.has_value()) << platform::testing::describe_result(t);
    return t ? std::move(*t) : tx::Transaction{};
  }

  platform::testing::TempDir dir_;
  std::string uri_;
};

/// What a write finds and asks for, and what comes of it. The existing dataset holds rows 0..9
/// at version 2 (its writer flags set there); the write brings rows 100..104.
struct ModeCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters and
  // digits.
  const char* name;
  std::optional<std::uint64_t> existing_flags;  ///< none: no dataset
  WriteMode mode;
  // None means the write must succeed; otherwise the kind of the expected refusal.
  std::optional<ErrorKind> error;
  // Compared in order, not as a set. Left empty for refused writes, where it is not looked at.
  std::vector<std::int64_t> rows;  ///< the rows of the committed version
  // True where the write has to create a dataset that its mode expected to find; exactly one
  // warning is then required, and none otherwise.
  bool warns = false;
};

class ModeTest : public WriteTest, public ::testing::WithParamInterface<ModeCase> {};

// The values 100..104. This and kBoth must stay above kModeCases, which copies them: variables of
// one source file that need run-time initialisation get it in the order they are written.
const std::vector<std::int64_t> kNew = testing::numbered(5, 100);
// The values 0..9 followed by 100..104, 15 in all: an append must leave the old rows first.
const std::vector<std::int64_t> kBoth = [] {
  auto rows = testing::numbered(10);
  rows.insert(rows.end(), kNew.begin(), kNew.end());
  return rows;
}();

// Writer flag 1 is accepted and flag 2 stops both append and overwrite. CreateFlags2 fixes the
// order of the checks: with both reasons to refuse, the existing dataset is reported and not the
// flag.
const ModeCase kModeCases[] = {
    {"CreateWithoutADataset", std::nullopt, WriteMode::Create, std::nullopt, kNew},
    {"AppendWithoutADatasetCreates", std::nullopt, WriteMode::Append, std::nullopt, kNew, true},
    {"OverwriteWithoutADatasetCreates", std::nullopt, WriteMode::Overwrite, std::nullopt, kNew,
     true},
    {"CreateOverADataset", 0, WriteMode::Create, ErrorKind::DatasetAlreadyExists, {}},
    {"AppendFlags0", 0, WriteMode::Append, std::nullopt, kBoth},
    {"OverwriteFlags0", 0, WriteMode::Overwrite, std::nullopt, kNew},
    {"AppendFlags1", 1, WriteMode::Append, std::nullopt, kBoth},
    {"OverwriteFlags1", 1, WriteMode::Overwrite, std::nullopt, kNew},
    {"CreateFlags2", 2, WriteMode::Create, ErrorKind::DatasetAlreadyExists, {}},
    {"AppendFlags2", 2, WriteMode::Append, ErrorKind::NotSupported, {}},
    {"OverwriteFlags2", 2, WriteMode::Overwrite, ErrorKind::NotSupported, {}},
};

TEST_P(ModeTest, TheModeThatApplies) {
  const ModeCase& c = GetParam();
  if (c.existing_flags) {
    // The flags are set even when they are 0, because that extra commit brings the dataset to
    // version 2 in each case, which the version checks below count on.
    ASSERT_OK(write({testing::abc_batch(0, 10)}, WriteMode::Create));
    set_writer_flags(*c.existing_flags);
  }
  const std::size_t files_before = data_files();
  // Emptied just before the write, so that messages logged while the dataset was prepared are not
  // counted as the write's own.
  auto& log = platform::testing::LogCapture::instance();
  (void)log.take();
  auto written = write({testing::abc_batch(100, 5)}, c.mode);
  // Collected at once, before the later calls to open() can add anything to the log.
  const auto warnings = log.take_messages("vrell::dataset", platform::log::Level::kWarn);
  EXPECT_EQ(warnings, c.warns ? std::vector<std::string>{"No existing dataset at " + uri_ +
                                                         ", it will be created"}
                              : std::vector<std::string>{});
  // Each case that expects an error has an existing dataset, so its version can be checked after
  // the refusal.
  if (c.error) {
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), *c.error) << written.error().to_string();
    if (*c.error == ErrorKind::DatasetAlreadyExists) {
      EXPECT_EQ(written.error().message(), uri_);
    }
    if (*c.error == ErrorKind::NotSupported) {
      EXPECT_EQ(written.error().message(),
                "This dataset cannot be written by this version of Vrell. Please upgrade Vrell to "
                "write to this dataset.\n Flags: 2");
    }
    // A refusal must come before any data is written: the file count is unchanged and the flagged
    // version 2 is still the newest.
    EXPECT_EQ(data_files(), files_before);
    EXPECT_EQ(open().manifest->version, 2u);
    return;
  }
  ASSERT_TRUE(written.has_value()) << platform::testing::describe_result(written);
  // A write that finds no dataset records read version 0 and commits version 1; one that finds
  // version 2 records 2 and commits 3.
  const std::uint64_t read_version = c.existing_flags ? 2 : 0;
  EXPECT_EQ(written->manifest->version, read_version + 1);
  // Checked through the returned handle and through a fresh load, since either could be wrong
  // while the other is right.
  EXPECT_EQ(testing::dataset_values(*written, "a"), c.rows);
  EXPECT_EQ(testing::dataset_values(open(), "a"), c.rows);
  const tx::Transaction t = transaction_of(*written);
  EXPECT_EQ(t.read_version, read_version);
  // An append that finds no dataset is recorded as an Overwrite, like a create. Only an append
  // onto existing rows is recorded as an Append.
  const bool append = c.mode == WriteMode::Append && c.existing_flags;
  EXPECT_EQ(t.operation.kind(), append ? tx::OperationKind::Append : tx::OperationKind::Overwrite);
  // The operation carries only the new fragment.
  const auto* appended = t.operation.as<tx::operation::Append>();
  const auto* overwritten = t.operation.as<tx::operation::Overwrite>();
  EXPECT_EQ(appended ? appended->fragments.size() : overwritten->fragments.size(), 1u);
}

// The last argument turns each case's name into the test suffix, so a failure names its case
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, ModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, OverwriteReplacesTheSchemaAndTheFragments) {
  ASSERT_OK(write({testing::abc_batch(0, 10)}, WriteMode::Create));
  // The schema has to be passed here, or the helper would pair the id batch with the abc columns.
  ASSERT_OK_AND_ASSIGN(
      Dataset ds, write({testing::id_batch(7, 3)}, WriteMode::Overwrite, {}, testing::id_schema()));
  EXPECT_EQ(ds.manifest->version, 2u);
  EXPECT_EQ(ds.manifest->schema.to_arrow()->ToString(), testing::id_schema()->ToString());
  // Two fragments would mean that the ten old rows had been kept beside the three new ones.
  ASSERT_EQ(ds.manifest->fragments->size(), 1u);
  EXPECT_EQ(testing::dataset_values(open(), "id"), (std::vector<std::int64_t>{7, 8, 9}));
}

TEST_F(WriteTest, TheReturnedHandleStandsAtTheCommittedVersion) {
  // Shared by both writes, so its counters add up over the create and the append.
  auto handler = std::make_shared<CountingHandler>();
  WriteParams params;
  params.commit_handler = handler;
  vrell_io::object_store::ObjectStoreParams store;
  // A value set only to be recognised: finding it again below shows that the store parameters
  // reach the store of the returned handle.
  store.block_size = 12'345;
  params.store_params = store;
  ASSERT_OK_AND_ASSIGN(Dataset first,
                       write({testing::abc_batch(0, 10)}, WriteMode::Create, params));
  ASSERT_OK_AND_ASSIGN(Dataset second,
                       write({testing::abc_batch(10, 10)}, WriteMode::Append, params));
  EXPECT_EQ(second.manifest->version, 2u);
  EXPECT_EQ(second.commit_handler, handler);  // the caller's handler, unchanged
  // One commit for each write: neither went round the handler or committed twice.
  EXPECT_EQ(handler->commits.load(), 2);
  EXPECT_EQ(second.object_store->block_size, 12'345u);
  // The location worked out by the write must equal the one found by loading the same path.
  EXPECT_EQ(second.base, open().base);
  EXPECT_NE(second.session, first.session);  // a new session each time
  // No cache size was given in params, so the new session must have the default one.
  EXPECT_EQ(second.session->file_metadata_cache.capacity(), session::kDefaultMetadataCacheSize);
  EXPECT_EQ(testing::dataset_values(second, "a"), testing::numbered(20));
  // The handle can step back: from version 2 it opens version 1, which still has only the first
  // ten rows.
  ASSERT_OK_AND_ASSIGN(const Dataset v1, second.checkout_version(1));
  EXPECT_EQ(testing::dataset_values(v1, "a"), testing::numbered(10));
}

TEST_F(WriteTest, ACustomStoreNeedsAHandlerAndS3DdbRefusesOne) {
  auto memory = std::make_shared<vrell_io::client::InMemory>();
  vrell_io::object_store::ObjectStoreParams custom;
  // The store is given together with the URL it stands at, which matches the address passed to the
  // writes below.
  custom.object_store = std::pair{memory, *vrell_io::url::parse("memory:///t")};
  // A function and not a value, because each write needs a reader of its own; there are three
  // writes in this test.
  const auto batches = [] { return testing::reader_of({testing::abc_batch(0, 3)}, abc_schema()); };

  WriteParams without_handler;
  without_handler.store_params = custom;
  // The store is usable and the address matches it, so the missing handler is the only thing left
  // to refuse.
  auto refused = Dataset::write(batches(), "memory:///t", without_handler);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(),
            "when creating a dataset with a custom object store the commit_handler must also be "
            "specified");

  auto handler = std::make_shared<CountingHandler>();
  // Copied from the refused parameters so that the two differ in the handler alone.
  WriteParams with_handler = without_handler;
  with_handler.commit_handler = handler;
  // This address already implies how versions are committed, so a second handler given by the
  // caller is a conflict even though the custom store has one as required.
  auto ddb = Dataset::write(batches(), "s3+ddb://bucket/t?ddbTableName=versions", with_handler);
  ASSERT_FALSE(ddb.has_value());
  EXPECT_EQ(ddb.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(ddb.error().message(),
            "`s3+ddb://` scheme and custom commit handler are mutually exclusive");
  EXPECT_EQ(handler->resolves.load(), 0);  // refused before the existence check

  // The same handler with the store's own scheme is used as given.
  ASSERT_OK_AND_ASSIGN(Dataset ds, Dataset::write(batches(), "memory:///t", with_handler));
  // One and not two: the refused s3+ddb write had been given the same handler but did not get as
  // far as a commit.
  EXPECT_EQ(handler->commits.load(), 1);
  // The same object, not merely an equal one. An in-memory store keeps its content in the
  // instance, so another instance would not hold the rows.
  EXPECT_EQ(ds.object_store->inner, memory);
  EXPECT_EQ(testing::dataset_values(ds, "a"), testing::numbered(3));
}

/// A change to the schema of the batches an append brings to the rows-0..9 dataset.
struct MismatchCase {
  const char* name;
  std::shared_ptr<arrow::Schema> schema;
};

class AppendSchemaTest : public WriteTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(AppendSchemaTest, AMismatchIsRefusedBeforeAnyDataFile) {
  ASSERT_OK(write({testing::abc_batch(0, 10)}, WriteMode::Create));
  const auto schema = GetParam().schema;
  // A batch without rows leaves the schema as the only possible cause of a refusal; no value can
  // fail first.
  const auto batch = arrow::RecordBatch::MakeEmpty(schema).ValueOrDie();
  const std::size_t before = data_files();
  auto refused = write({batch}, WriteMode::Append, {}, schema);
  EXPECT_ERROR_CODE(refused, ErrorKind::SchemaMismatch);
  // The schema must be compared before the first data file is opened, or a refused append would
  // leave a file that no version names.
  EXPECT_EQ(data_files(), before);
  EXPECT_EQ(open().manifest->version, 1u);
}

// These three fields must equal the columns of abc_batch, including that a is not nullable.
// Otherwise the cases below would be refused for a difference other than the one they name.
const auto kInt = arrow::field("a", arrow::int64(), false);
const auto kStr = arrow::field("b", arrow::utf8());
const auto kDbl = arrow::field("c", arrow::float64());

// Each case changes one thing: a name, a type, the nullability, the order or the number of
// columns. Reordered has the same three fields, so a match by name alone is not enough to be
// accepted.
const MismatchCase kMismatchCases[] = {
    {"Renamed", arrow::schema({arrow::field("x", arrow::int64(), false), kStr, kDbl})},
    {"Retyped", arrow::schema({kInt, kStr, arrow::field("c", arrow::float32())})},
    {"NullabilityDiffers", arrow::schema({arrow::field("a", arrow::int64()), kStr, kDbl})},
    {"Reordered", arrow::schema({kStr, kInt, kDbl})},
    {"AColumnMissing", arrow::schema({kInt, kStr})},
    {"AColumnMore", arrow::schema({kInt, kStr, kDbl, arrow::field("d", arrow::int32())})},
    {"DictionaryInsteadOfText",
     arrow::schema(
         {kInt, arrow::field("b", arrow::dictionary(arrow::int32(), arrow::utf8())), kDbl})},
};

INSTANTIATE_TEST_SUITE_P(Cases, AppendSchemaTest, ::testing::ValuesIn(kMismatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, AnAppendMayDifferInMetadataOnly) {
  ASSERT_OK(write({testing::abc_batch(0, 10)}, WriteMode::Create));
  const auto batch = testing::abc_batch(10, 5);
  // Adds metadata at both levels, on the field a and on the schema. WithMetadata returns a new
  // field, so the shared kInt stays as it is.
  const auto with_metadata =
      arrow::schema({kInt->WithMetadata(arrow::key_value_metadata({"k"}, {"v"})), kStr, kDbl},
                    arrow::key_value_metadata({"origin"}, {"test"}));
  // The columns are those of the original batch; only the schema around them is new.
  auto relabelled = arrow::RecordBatch::Make(with_metadata, batch->num_rows(), batch->columns());
  ASSERT_OK_AND_ASSIGN(Dataset ds, write({relabelled}, WriteMode::Append, {}, with_metadata));
  EXPECT_EQ(testing::dataset_values(ds, "a"), testing::numbered(15));
  EXPECT_TRUE(ds.manifest->schema.metadata.empty());  // the dataset keeps its own schema
}

TEST_F(WriteTest, DictionaryValuesMustMatchTheDatasets) {
  const auto schema =
      arrow::schema({arrow::field("k", arrow::dictionary(arrow::int32(), arrow::utf8()))});
  // Makes three rows with the keys 0, 1, 0, so {"x", "y"} reads x, y, x. The keys and the type are
  // the same in each call, which leaves the dictionary values as the only difference.
  const auto batch_of = [&](std::vector<std::string> values) {
    arrow::StringBuilder dict;
    EXPECT_TRUE(dict.AppendValues(values).ok());
    arrow::Int32Builder keys;
    EXPECT_TRUE(keys.AppendValues({0, 1, 0}).ok());
    auto array =
        arrow::DictionaryArray::FromArrays(schema->field(0)->type(), keys.Finish().ValueOrDie(),
                                           dict.Finish().ValueOrDie())
            .ValueOrDie();
    return arrow::RecordBatch::Make(schema, 3, {array});
  };
  ASSERT_OK(write({batch_of({"x", "y"})}, WriteMode::Create, {}, schema));
  // An equal dictionary in a separate array is accepted, so the comparison is by content and not
  // by identity.
  ASSERT_OK(write({batch_of({"x", "y"})}, WriteMode::Append, {}, schema));
  // Here the keys and the dictionary's length still agree and only the second value differs, so
  // comparing types or lengths would not notice it.
  EXPECT_ERROR_CODE(write({batch_of({"x", "z"})}, WriteMode::Append, {}, schema),
                    ErrorKind::SchemaMismatch);
  // The create and the accepted append made versions 1 and 2; the refused one made none.
  EXPECT_EQ(open().manifest->version, 2u);
}

TEST_F(WriteTest, ANullThePagesCannotHoldIsRefusedBeforeAVersionIsMade) {
  // The field is nullable, so the schema allows the null and the refusal has to come from the
  // encoding.
  const auto schema = arrow::schema({arrow::field("v", arrow::int64())});
  arrow::Int64Builder values;
  ASSERT_TRUE(values.AppendValues({1, 2, 3}).ok());
  ASSERT_TRUE(values.AppendNull().ok());
  const auto batch = arrow::RecordBatch::Make(schema, 4, {values.Finish().ValueOrDie()});
  auto refused = write({batch}, WriteMode::Create, {}, schema);
  ASSERT_FALSE(refused.has_value()) << "the null was written";
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  // Rows are counted from 0: the values 1, 2, 3 fill rows 0 to 2 and the null is row 3.
  EXPECT_EQ(refused.error().message(),
            "column v: row 3 is null, and this column's encoding stores no nulls");
  // Loading must fail, as no version was committed. Whether a data file was started is not checked
  // here.
  EXPECT_FALSE(builder::DatasetBuilder::from_uri(uri_).load().has_value());
}

TEST_F(WriteTest, FiltersOnNullableTextsAgreeWithTheRowsReadBack) {
  const auto schema = arrow::schema({arrow::field("s", arrow::utf8())});
  // "abc", a null whose slot spans "def", an empty text (null, by the format's rule), "x".
  arrow::StringBuilder texts;
  // All four are appended as real texts, so the bytes of "def" are in the value buffer before row
  // 1 is turned into a null. AppendNull would leave an empty slot and nothing for a filter to find
  // by mistake.
  ASSERT_TRUE(texts.AppendValues({"abc", "def", "", "x"}).ok());
  // Works on a copy of the array's data, so the edits below do not touch the finished array.
  auto data = texts.Finish().ValueOrDie()->data()->Copy();
  auto bitmap = arrow::AllocateEmptyBitmap(4).ValueOrDie();
  // The bitmap starts with all bits clear, meaning null. Setting bits 0, 2 and 3 leaves row 1 as
  // the only null, while its offsets still span "def".
  for (const int i : {0, 2, 3}) arrow::bit_util::SetBit(bitmap->mutable_data(), i);
  data->buffers[0] = std::move(bitmap);
  // Must agree with the bitmap: Arrow trusts the stored count, and with the 0 of a builder that
  // saw no nulls it could skip the bitmap altogether.
  data->null_count = 1;
  const auto batch = arrow::RecordBatch::Make(schema, 4, {arrow::MakeArray(data)});
  WriteParams params;
  params.max_rows_per_group = 2;  // two pages, each with its statistics
  ASSERT_OK_AND_ASSIGN(Dataset ds, write({batch}, WriteMode::Create, params, schema));
  // The reference: the rows as read back, unfiltered.
  std::vector<std::optional<std::string>> rows;
  for (const auto& b : testing::read_dataset(ds)) {
    const auto& s = static_cast<const arrow::StringArray&>(*b->column(0));
    for (std::int64_t i = 0; i < s.length(); ++i) {
      rows.push_back(s.IsNull(i) ? std::nullopt : std::optional<std::string>(s.GetString(i)));
    }
  }
  // Pins the reference itself, so that the filters cannot agree with rows that were read back
  // wrongly. Rows 1 and 2 are both null, though they were made in different ways.
  ASSERT_EQ(rows, (std::vector<std::optional<std::string>>{"abc", std::nullopt, std::nullopt,
                                                           "x"}));
  // Each filter stands beside the same test in C++. By the rows above the counts are 2, 2, 0, 0
  // and 1; the two zeros show that neither the hidden "def" nor the empty text is matched.
  const struct {
    const char* filter;
    std::function<bool(const std::optional<std::string>&)> keeps;
  } filters[] = {
      {"s IS NULL", [](const auto& v) { return !v.has_value(); }},
      {"s IS NOT NULL", [](const auto& v) { return v.has_value(); }},
      {"s = 'def'", [](const auto& v) { return v == "def"; }},
      {"s = ''", [](const auto& v) { return v == ""; }},
      {"s > 'b'", [](const auto& v) { return v && *v > "b"; }},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.filter);
    auto scanner = ds.scan();
    ASSERT_OK(scanner.filter(f.filter));
    // Only the number of matches is compared. It would differ if a page were skipped on statistics
    // that do not fit its rows, or if a null's bytes were compared.
    ASSERT_OK_AND_ASSIGN(const std::uint64_t counted, scanner.count_rows());
    EXPECT_EQ(counted, static_cast<std::uint64_t>(std::count_if(rows.begin(), rows.end(), f.keeps)));
  }
}

/// Batches of one write whose dictionaries differ: the second's values as read back, or the
/// refusal of a value the first batch's dictionary (the column's) lacks.
struct BatchDictionaryCase {
  const char* name;
  std::vector<std::string> second;
  std::vector<std::string> read_back;  ///< empty when refused
};

TEST_F(WriteTest, BatchesOfOneWriteReadBackTheirOwnDictionaryValues) {
  const auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  const auto schema = arrow::schema({arrow::field("k", type)});
  // Makes one row for each dictionary value, with the keys 0, 1, 2 and so on, so a batch reads as
  // exactly the texts passed in.
  const auto batch_of = [&](const std::vector<std::string>& values) {
    arrow::StringBuilder dict;
    EXPECT_TRUE(dict.AppendValues(values).ok());
    arrow::Int32Builder keys;
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(keys.Append(static_cast<std::int32_t>(i)).ok());
    }
    auto array = arrow::DictionaryArray::FromArrays(type, keys.Finish().ValueOrDie(),
                                                    dict.Finish().ValueOrDie())
                     .ValueOrDie();
    return arrow::RecordBatch::Make(schema, array->length(), {array});
  };
  // The first batch is a, b each time and its dictionary becomes the column's. In OtherOrder the
  // second batch has keys 0 and 1 for b and a; stored unchanged they would read a, b, so they must
  // become 1 and 0. In Fewer the key 0 must become 1.
  const BatchDictionaryCase cases[] = {
      {"SameValues", {"a", "b"}, {"a", "b", "a", "b"}},
      {"OtherOrder", {"b", "a"}, {"a", "b", "b", "a"}},
      {"Fewer", {"b"}, {"a", "b", "b"}},
      {"Foreign", {"x", "y"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteParams params;
    params.max_rows_per_group = 2;  // one file batch per input batch
    // Overwrite lets the cases share one location: the first creates the dataset and each later
    // one replaces what was there.
    auto written =
        write({batch_of({"a", "b"}), batch_of(c.second)}, WriteMode::Overwrite, params, schema);
    // An empty expectation marks the case that must be refused.
    if (c.read_back.empty()) {
      ASSERT_FALSE(written.has_value()) << "the foreign keys were written";
      EXPECT_EQ(written.error().kind(), ErrorKind::InvalidInput);
      // The row number runs on over the batches: a and b are rows 0 and 1, so the first row of the
      // second batch is row 2.
      EXPECT_EQ(written.error().message(),
                "column k: row 2 holds the dictionary value \"x\", which the column's dictionary "
                "does not hold");
      continue;
    }
    ASSERT_OK(written);
    std::vector<std::string> values;
    for (const auto& batch : testing::read_dataset(open())) {
      const auto& d = static_cast<const arrow::DictionaryArray&>(*batch->column(0));
      const auto& dictionary = static_cast<const arrow::StringArray&>(*d.dictionary());
      for (std::int64_t i = 0; i < d.length(); ++i) {
        // Looks the key up in the dictionary of the batch it came from, so the comparison is
        // between texts and does not depend on how the keys are numbered.
        values.push_back(dictionary.GetString(d.GetValueIndex(i)));
      }
    }
    EXPECT_EQ(values, c.read_back);
  }
}

TEST_F(WriteTest, AfterAMiddleColumnIsDroppedAnAppendReadsBackEveryRow) {
  ASSERT_OK_AND_ASSIGN(Dataset created, write({testing::abc_batch(0, 10)}, WriteMode::Create));
  // Drop b: the schema keeps a (id 0) and c (id 2).
  ASSERT_OK_AND_ASSIGN(Schema without_b,
                       created.manifest->schema.project(std::vector<std::string>{"a", "c"}));
  // Read at version 1 and committed directly, this makes version 2, which is why the append below
  // gives version 3.
  const auto project = tx::Transaction::create(1, tx::operation::Project{without_b}, std::nullopt);
  ASSERT_OK(io::commit::commit_transaction(created, *created.object_store, *created.commit_handler,
                                           project, {}, {}));
  const auto ac = arrow::schema({kInt, kDbl});
  ASSERT_OK_AND_ASSIGN(Dataset appended,
                       write({testing::abc_batch(10, 10, {"a", "c"})}, WriteMode::Append, {}, ac));
  EXPECT_EQ(appended.manifest->version, 3u);
  // Field ids and not positions: the new file has two columns, but c keeps its id 2. With 0 and 1
  // recorded, c would be looked up under an id that the schema no longer has.
  EXPECT_EQ(appended.manifest->fragments->back().files[0].fields,
            (std::vector<std::int32_t>{0, 2}));
  std::vector<std::int64_t> a;
  std::vector<double> c;
  for (const auto& batch : testing::read_dataset(open())) {
    // Must hold for batches from both files: the one written with a, b and c and the one written
    // with only a and c.
    EXPECT_EQ(batch->schema()->ToString(), ac->ToString());
    const auto& as = static_cast<const arrow::Int64Array&>(*batch->GetColumnByName("a"));
    const auto& cs = static_cast<const arrow::DoubleArray&>(*batch->GetColumnByName("c"));
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      a.push_back(as.Value(i));
      c.push_back(cs.Value(i));
    }
  }
  EXPECT_EQ(a, testing::numbered(20));
  // In row i the column c holds i / 2, so row 10, the first of the appended file, must give 5. A
  // column taken from the wrong place in either file would show here.
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i], static_cast<double>(i) / 2) << i;
}

TEST_F(WriteTest, ARowLimitBelowOneWritesNothing) {
  WriteParams params;
  params.max_rows_per_group = 0;
  auto refused = write({testing::abc_batch(0, 10)}, WriteMode::Create, params);
  EXPECT_ERROR_CODE(refused, ErrorKind::InvalidInput);
  EXPECT_EQ(data_files(), 0u);
  // Checked on the file system, since a dataset that was never created cannot be opened to ask for
  // its version.
  EXPECT_FALSE(fs::exists(dir_.path() / "t" / "_versions"));
}

// A copy of an old manifest under another spelling of a number ("09", "+7") is no version: the
// table opens at its newest version and appends go on after it.
TEST_F(WriteTest, StrayCopiesUnderOtherSpellingsOfANumberAreNoVersions) {
  // Makes versions 1 to 3 with ten rows each: 0..9, 10..19 and 20..29.
  for (std::int64_t v = 0; v < 3; ++v) {
    ASSERT_OK(write({testing::abc_batch(10 * v, 10)}, v == 0 ? WriteMode::Create : WriteMode::Append));
  }
  const fs::path versions = dir_.path() / "t" / "_versions";
  // Read as plain numbers these would be 9, 7 and 3. The first two would beat the real newest
  // version, and the third would compete with it while listing only the rows of version 1.
  for (const char* stray : {"09.manifest", "+7.manifest", "003.manifest"}) {
    fs::copy_file(versions / "1.manifest", versions / stray);
  }
  EXPECT_EQ(open().manifest->version, 3u);
  ASSERT_OK_AND_ASSIGN(const Dataset appended, write({testing::abc_batch(30, 10)}, WriteMode::Append));
  // Would be 10 if "09" had been taken for the newest version.
  EXPECT_EQ(appended.manifest->version, 4u);
  // Four writes of ten rows; starting from a stray copy would have lost rows 10..29.
  EXPECT_EQ(testing::dataset_values(open(), "a").size(), 40u);
}

TEST_F(WriteTest, ManyFilesOfOneWriteAreOneVersion) {
  WriteParams params;
  // Ten rows with at most 4 in a file need three files. The batches of 7 and 3 do not line up with
  // that limit, so files have to be cut independently of the batches.
  params.max_rows_per_file = 4;
  params.max_rows_per_group = 2;
  ASSERT_OK_AND_ASSIGN(Dataset ds, write({testing::abc_batch(0, 7), testing::abc_batch(7, 3)},
                                         WriteMode::Create, params));
  EXPECT_EQ(ds.manifest->version, 1u);
  ASSERT_EQ(ds.manifest->fragments->size(), 3u);
  std::vector<std::uint64_t> ids;
  for (const Fragment& f : *ds.manifest->fragments) ids.push_back(f.id);
  // Ids are numbered from 0 within the one commit, in the order of the files.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(testing::dataset_values(ds, "a"), testing::numbered(10));
}

/// The handle a caller gives write_from: none, the newest version's, an older version's, or the
/// newest of another dataset.
enum class Held { kNone, kNewest, kOlder, kOtherDataset };

struct HeldCase {
  const char* name;
  Held held;
};

class HeldHandleTest : public WriteTest, public ::testing::WithParamInterface<HeldCase> {};

// A held handle is the write's starting point only while it is the newest version of the same
// dataset: the append is read against version 2 and lands on rows 0..19 whatever is given.
TEST_P(HeldHandleTest, TheAppendStartsFromTheNewestVersion) {
  ASSERT_OK_AND_ASSIGN(const Dataset first, write({testing::abc_batch(0, 10)}, WriteMode::Create));
  ASSERT_OK_AND_ASSIGN(const Dataset second,
                       write({testing::abc_batch(10, 10)}, WriteMode::Append));
  // A second location in the same temporary directory, so a handle to it differs from the first
  // dataset in its address.
  const std::string other_uri = (dir_.path() / "u").string();
  WriteParams create;
  create.mode = WriteMode::Create;
  ASSERT_OK(Dataset::write(testing::reader_of({testing::abc_batch(500, 3)}, abc_schema()),
                           other_uri, create));
  WriteParams append;
  append.mode = WriteMode::Append;
  // Brings the other dataset to version 2 as well. Its handle then has the same version number as
  // the newest one at uri_, so a check of the number alone would take it for the right dataset.
  ASSERT_OK_AND_ASSIGN(
      const Dataset other,
      Dataset::write(testing::reader_of({testing::abc_batch(600, 3)}, abc_schema()), other_uri,
                     append));
  // Stays null for the case without a handle.
  const Dataset* held = nullptr;
  switch (GetParam().held) {
    case Held::kNone: break;
    case Held::kNewest: held = &second; break;
    case Held::kOlder: held = &first; break;
    case Held::kOtherDataset: held = &other; break;
  }

  ASSERT_OK_AND_ASSIGN(
      const Dataset third,
      write::write_from(held, testing::reader_of({testing::abc_batch(100, 5)}, abc_schema()),
                        uri_, append));
  EXPECT_EQ(third.manifest->version, 3u);
  // Would be 1 if the older handle had been used as it was given.
  EXPECT_EQ(transaction_of(third).read_version, 2u);
  std::vector<std::int64_t> expected = testing::numbered(20);
  for (const std::int64_t v : testing::numbered(5, 100)) expected.push_back(v);
  // The same result for all four handles: 0..19 and then 100..104. Rows from the other dataset
  // would stand out, as they start at 500 and 600.
  EXPECT_EQ(testing::dataset_values(third, "a"), expected);
  EXPECT_EQ(testing::dataset_values(open(), "a"), expected);
}

INSTANTIATE_TEST_SUITE_P(Handles, HeldHandleTest,
                         ::testing::Values(HeldCase{"None", Held::kNone},
                                           HeldCase{"Newest", Held::kNewest},
                                           HeldCase{"Older", Held::kOlder},
                                           HeldCase{"OtherDataset", Held::kOtherDataset}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommitNewDatasetTest, ALostRaceForVersionOneIsACommitConflict) {
  auto memory = std::make_shared<vrell_io::client::InMemory>();
  // Built directly on a store, since the race is played at commit level, below Dataset::write and
  // its check for an existing dataset.
  const auto store = vrell_io::object_store::ObjectStore::from_store(
                         memory, *vrell_io::url::parse("memory:///t"), std::nullopt, nullptr)
                         .value();
  const Schema schema = Schema::from_arrow(*abc_schema()).value();
  const RenameCommitHandler handler;
  // Read version 0 stands for a writer that found no dataset. The operation has a schema and no
  // fragments, which is enough to make version 1.
  const auto first = tx::Transaction::create(0, tx::operation::Overwrite{{}, schema}, std::nullopt);
  ASSERT_OK_AND_ASSIGN(Manifest m,
                       io::commit::commit_new_dataset(store, handler, store.base_path, first, {}));
  EXPECT_EQ(m.version, 1u);
  // Also starts from 0, like a second writer that looked before the first had committed. Running
  // the two one after the other gives the same outcome on each run, without threads.
  const auto second =
      tx::Transaction::create(0, tx::operation::Overwrite{{}, schema}, std::nullopt);
  auto lost = io::commit::commit_new_dataset(store, handler, store.base_path, second, {});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(lost.error().message(), "Commit conflict");
  // An Append carries no schema. It goes to the unused base "u", so that the refusal cannot come
  // from the version already there.
  const auto no_schema = tx::Transaction::create(0, tx::operation::Append{}, std::nullopt);
  auto refused =
      io::commit::commit_new_dataset(store, handler, Path::parse("u").value(), no_schema, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Cannot create a new dataset without a schema");
}

}  // namespace
}  // namespace vrell::dataset
