// The fragment writer: roll-over of data files by rows, groups and bytes with the observer's
// calls, the fragments it returns, and how each kind of failure ends a write.

#include "vrell/dataset/write_fragments.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "platform/testing/temp_dir.hpp"
#include "vrell/tests/failing_store.hpp"
#include "vrell/tests/write_fixtures.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_table/format/uuid.hpp"

namespace vrell::dataset::write {
namespace {

using testing::ProgressCall;
using testing::RecordBatchPtr;
using testing::RecordingProgress;
using vrell_core::error::ErrorKind;
using vrell_io::object_store::ObjectStore;

// Pins the defaults as literals, so a changed constant fails here and not only in the tests that
// depend on it. The byte limit is 90 * 1024^3 and the row limit is 1024 groups of 1024 rows.
TEST(WriteParamsTest, DefaultsAndSharedParts) {
  const WriteParams params;
  EXPECT_EQ(params.max_rows_per_file, 1'048'576u);
  EXPECT_EQ(params.max_rows_per_group, 1'024u);
  EXPECT_EQ(params.max_bytes_per_file, 96'636'764'160u);
  EXPECT_EQ(params.mode, WriteMode::Create);
  EXPECT_FALSE(params.store_params.has_value());
  EXPECT_EQ(params.commit_handler, nullptr);
  ASSERT_NE(params.progress, nullptr);
  EXPECT_EQ(params.progress->debug(), "NoopFragmentWriteProgress");
  // The default observer has to accept both calls, because a refusal from either one ends a write.
  EXPECT_OK(params.progress->begin(Fragment(0), "id"));
  EXPECT_OK(params.progress->complete(Fragment(0)));
  EXPECT_EQ(params.debug(),
            "WriteParams { max_rows_per_file: 1048576, max_rows_per_group: 1024, "
            "max_bytes_per_file: 96636764160, mode: Create, store_params: None, progress: "
            "NoopFragmentWriteProgress, commit_handler: None }");
  const WriteParams copy = params;
  // Copying the params copies the pointer and not the observer, so calls made through the copy
  // reach the same object.
  EXPECT_EQ(copy.progress, params.progress);  // one observer for both
}

/// An in-memory dataset root and the verbs of a write into it.
class FragmentWriterTest : public ::testing::Test {
 protected:
  // `store_` wraps `memory_`, so `memory_` must stay declared before it: members are initialised
  // in declaration order, whatever order this list has. Keeping the raw store lets a test list its
  // objects without going through the ObjectStore under test.
  FragmentWriterTest()
      : memory_(std::make_shared<vrell_io::client::InMemory>()),
        store_(std::make_shared<const ObjectStore>(
            ObjectStore::from_store(memory_, *vrell_io::url::parse("memory:///t"), std::nullopt,
                                    nullptr)
                .value())),
        schema_(Schema::from_arrow(*testing::id_schema()).value()) {}

  // Whatever observer the caller put in `params` is replaced by `progress_`. A test that needs
  // another one assigns `progress_` before it calls this.
  Result<std::vector<Fragment>> write(platform::query::BoxedStream data, WriteParams params) {
    params.progress = progress_;
    return write_fragments_internal(store_, store_->base_path, schema_, std::move(data),
                                    std::move(params));
  }
  /// The names of the objects in data/.
  std::vector<std::string> data_files() const {
    std::vector<std::string> names;
    auto items = memory_->list(store_->base_path.known_child("data"));
    while (auto item = items->next()) {
      if (item->has_value()) names.push_back((*item)->location.filename());
    }
    return names;
  }
  // Reads the fragment's first data file by the schema stored in that file. `at(0)` throws for a
  // fragment that lists no file instead of reading out of bounds.
  testing::FileContents contents(const Fragment& f) const {
    return testing::read_data_file(*store_, store_->base_path, f.files.at(0).path);
  }

  std::shared_ptr<vrell_io::client::InMemory> memory_;
  std::shared_ptr<const ObjectStore> store_;
  Schema schema_;
  std::shared_ptr<RecordingProgress> progress_ = std::make_shared<RecordingProgress>();
};

// The cases below fill this aggregate by position, so a new or moved field shifts the values after
// it. The order is rows, input batch size, the three limits, then the expectations.
struct RollOverCase {
  const char* name;
  std::int64_t rows;
  std::int64_t input_batch_rows;
  std::uint64_t max_rows_per_file = kDefaultMaxRowsPerFile;
  std::uint64_t max_rows_per_group = kDefaultMaxRowsPerGroup;
  std::uint64_t max_bytes_per_file = kDefaultMaxBytesPerFile;
  std::vector<std::uint64_t> file_rows;                ///< the rows of each file, in order
  // A file that ends because the input ran out gets no complete call. With 10 rows under the
  // default limits this is 0; with 1'048'576 rows the only file reaches its limit exactly and it
  // is 1.
  std::size_t completes = 0;                           ///< files closed by a limit: the first ones
  std::vector<std::uint64_t> first_file_batches = {};  ///< when given, batch for batch
};

class RollOverTest : public FragmentWriterTest,
                     public ::testing::WithParamInterface<RollOverCase> {};

constexpr std::uint64_t kMi = 1'048'576;

// Limits are checked after a whole group is written, so a file can exceed its row limit. With a
// limit of 1'000 and groups of 300, 900 rows are still below it and the fourth group closes the
// file at 1'200; 3'000 rows then give 1'200, 1'200 and 600. A group larger than the limit is cut
// down to it: 10'000 against 100 gives batches of 100. With a one-byte limit even the last file of
// 452 rows is closed by a limit, hence 3 completes for 3 files.
const RollOverCase kRollOverCases[] = {
    {"WithinTheFirstFile", 10, 10, kMi, 1024, kDefaultMaxBytesPerFile, {10}, 0},
    {"ExactlyOneFileOfDefaultRows",
     1'048'576,
     100'000,
     kMi,
     1024,
     kDefaultMaxBytesPerFile,
     {kMi},
     1},
    {"OneRowPastTheDefaultLimit",
     1'048'577,
     100'000,
     kMi,
     1024,
     kDefaultMaxBytesPerFile,
     {kMi, 1},
     1},
    {"TwoAndAHalfMillionRows",
     2'500'000,
     250'000,
     kMi,
     1024,
     kDefaultMaxBytesPerFile,
     {kMi, kMi, 402'848},
     2},
    {"GroupThatDoesNotDivideTheLimit",
     3'000,
     1'000,
     1'000,
     300,
     kDefaultMaxBytesPerFile,
     {1'200, 1'200, 600},
     2,
     {300, 300, 300, 300}},
    {"GroupLargerThanTheFileLimit",
     250,
     250,
     100,
     10'000,
     kDefaultMaxBytesPerFile,
     {100, 100, 50},
     2,
     {100}},
    {"OneByteClosesEveryFileAfterItsFirstBatch",
     2'500,
     1'000,
     kMi,
     1024,
     1,
     {1024, 1024, 452},
     3,
     {1024}},
    {"InputBatchesCutAtGroupBoundaries",
     3'000,
     700,
     kMi,
     1024,
     kDefaultMaxBytesPerFile,
     {3'000},
     0,
     {1024, 1024, 952}},
};

TEST_P(RollOverTest, FilesBatchesAndObserverCalls) {
  const RollOverCase& c = GetParam();
  WriteParams params;
  params.max_rows_per_file = c.max_rows_per_file;
  params.max_rows_per_group = c.max_rows_per_group;
  params.max_bytes_per_file = c.max_bytes_per_file;
  ASSERT_OK_AND_ASSIGN(
      auto fragments,
      write(testing::stream_of(testing::id_batches(c.rows, c.input_batch_rows)), params));
  // Fatal on a mismatch, because the loop below indexes `c.file_rows` by fragment.
  ASSERT_EQ(fragments.size(), c.file_rows.size());
  EXPECT_EQ(data_files().size(), c.file_rows.size());

  // The group size the writer really uses. For a group of 10'000 and a file limit of 100 it is
  // 100, and the batch check below compares with that.
  const std::uint64_t group = std::min(c.max_rows_per_group, c.max_rows_per_file);
  std::vector<std::int64_t> values;
  std::vector<ProgressCall> expected_calls;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const Fragment& f = fragments[i];
    // Fragments come back with id 0, even when one write returns several, so the id can't tell
    // them apart at this stage.
    EXPECT_EQ(f.id, 0u);
    ASSERT_EQ(f.files.size(), 1u);
    const std::string& path = f.files[0].path;
    // 36 characters of UUID text plus the 6 of ".vrell". This must hold before the `substr(0, 36)`
    // below can be parsed as a UUID.
    ASSERT_EQ(path.size(), 36u + 6u) << path;
    EXPECT_TRUE(path.ends_with(".vrell")) << path;
    const auto uuid = vrell_table::format::uuid::Uuid::parse(path.substr(0, 36));
    ASSERT_TRUE(uuid.has_value()) << path;
    EXPECT_EQ(uuid->version(), 4);
    EXPECT_EQ(uuid->to_string(), path.substr(0, 36));  // lower case
    EXPECT_EQ(f.files[0].fields, schema_.field_ids());
    EXPECT_FALSE(f.deletion_file.has_value());
    // The returned fragment carries its row count, unlike the one shown to the observer, whose
    // calls are expected with no count.
    EXPECT_EQ(f.physical_rows, c.file_rows[i]);

    const auto file = contents(f);
    // The initial value is a 64-bit zero because `accumulate` sums in the type of that argument; a
    // plain 0 would sum in int.
    EXPECT_EQ(std::accumulate(file.batch_rows.begin(), file.batch_rows.end(), std::uint64_t{0}),
              c.file_rows[i]);
    const bool last_file = i + 1 == fragments.size();
    for (std::size_t b = 0; b < file.batch_rows.size(); ++b) {
      // Every batch holds one group, except the last one of the whole write.
      if (!(last_file && b + 1 == file.batch_rows.size())) {
        // Input batches don't set the batch size in the file: 700-row inputs still give groups of
        // 1024, the first made of 700 rows and 324 of the next batch. A short batch may appear
        // only at the very end of the write, not at the end of an earlier file.
        EXPECT_EQ(file.batch_rows[b], group);
      }
    }
    if (i == 0 && !c.first_file_batches.empty()) {
      EXPECT_EQ(file.batch_rows, c.first_file_batches);
    }
    values.insert(values.end(), file.values.begin(), file.values.end());

    // The observer sees the fragment before its row count is known.
    expected_calls.push_back({true, path, "", 1, std::nullopt});
    // Pushed before the next file's begin, so the comparison below also fixes the order: a full
    // file is completed before the following one is announced.
    if (i < c.completes) expected_calls.push_back({false, path, "", 1, std::nullopt});
  }
  // The rows of the files, joined in fragment order, must be 0 to rows - 1. A row lost, repeated
  // or moved at a file or group boundary shows up here.
  EXPECT_EQ(values, testing::numbered(c.rows));
  EXPECT_EQ(progress_->calls(), expected_calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, RollOverTest, ::testing::ValuesIn(kRollOverCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FragmentWriterTest, AnInputWithoutRowsWritesNothing) {
  ASSERT_OK_AND_ASSIGN(auto none, write(testing::stream_of({}), {}));
  EXPECT_TRUE(none.empty());
  // Batches of zero rows must behave like no batches at all: no file is created and no begin is
  // sent for them.
  ASSERT_OK_AND_ASSIGN(
      auto still_none,
      write(testing::stream_of({testing::id_batch(0, 0), testing::id_batch(5, 0)}), {}));
  EXPECT_TRUE(still_none.empty());
  EXPECT_TRUE(data_files().empty());
  EXPECT_TRUE(progress_->calls().empty());
}

struct LimitCase {
  const char* name;
  std::uint64_t max_rows_per_file;
  std::uint64_t max_rows_per_group;
  const char* message;
};

class RowLimitTest : public FragmentWriterTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RowLimitTest, ARowLimitBelowOneIsRefusedBeforeTheInputIsRead) {
  WriteParams params;
  params.max_rows_per_file = GetParam().max_rows_per_file;
  params.max_rows_per_group = GetParam().max_rows_per_group;
  // Counts how often the writer asks for input. The lambda would give one batch of five rows and
  // then end, so a writer that did read would have real rows to store.
  int pulls = 0;
  auto input = platform::query::make_stream(
      testing::id_schema(), [&]() -> std::optional<platform::query::Result<RecordBatchPtr>> {
        if (pulls++ > 0) return std::nullopt;
        return testing::id_batch(0, 5);
      });
  auto refused = write(std::move(input), params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(), GetParam().message);
  // The limits are checked before the first pull, so a refused write leaves the caller's stream
  // unconsumed.
  EXPECT_EQ(pulls, 0);
  EXPECT_TRUE(data_files().empty());
}

// When both limits are 0 the message names the file limit, which fixes the order of the two
// checks.
const LimitCase kLimitCases[] = {
    {"NoRowsPerFile", 0, 1024, "max_rows_per_file must be at least 1, got 0"},
    {"NoRowsPerGroup", 1024, 0, "max_rows_per_group must be at least 1, got 0"},
    {"Neither", 0, 0, "max_rows_per_file must be at least 1, got 0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RowLimitTest, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// Files of 100 rows in groups of 100; the observer refuses call `fail_at`.
struct RefusalCase {
  const char* name;
  std::size_t fail_at;  ///< begin 0, complete 0, begin 1, ...
};

class RefusalTest : public FragmentWriterTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, AnObserverErrorEndsTheWrite) {
  // Must come before `write`, which hands the current `progress_` to the writer.
  progress_ = std::make_shared<RecordingProgress>(GetParam().fail_at);
  WriteParams params;
  params.max_rows_per_file = 100;
  params.max_rows_per_group = 100;
  // Two input batches of 50 fill one group, and one group fills a file. The 350 rows would make
  // four files, so the latest refusal tested, the second complete, still falls in the middle of
  // the write.
  auto refused = write(testing::stream_of(testing::id_batches(350, 50)), params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "observer refused");
  // The recorder stores a call before refusing it, so the refused call is counted. A larger number
  // would mean the writer went on calling the observer after the error.
  EXPECT_EQ(progress_->calls().size(), GetParam().fail_at + 1);
  // A refused begin leaves its file unwritten (no object at all); a refused complete comes after
  // its file was finished. Either way the failed write deletes the files it finished: no
  // fragment names them.
  EXPECT_EQ(data_files(), std::vector<std::string>{});
}

const RefusalCase kRefusalCases[] = {
    {"FirstBegin", 0},
    {"FirstComplete", 1},
    {"SecondBegin", 2},
    {"SecondComplete", 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FragmentWriterTest, ABatchOfAnotherSchemaEndsTheWriteWithAMismatch) {
  WriteParams params;
  params.max_rows_per_file = 100;
  params.max_rows_per_group = 100;
  std::vector<RecordBatchPtr> batches = testing::id_batches(100, 100);
  // The stream is declared with the `id` schema but this batch has a column `a`. It comes after
  // exactly 100 rows, so one file is already finished when the mismatch is found.
  batches.push_back(testing::abc_batch(0, 100, {"a"}));
  auto mismatch = write(testing::stream_of(std::move(batches)), params);
  EXPECT_ERROR_CODE(mismatch, ErrorKind::SchemaMismatch);
  // The first file was finished before; the failed write deletes it again.
  EXPECT_EQ(data_files().size(), 0u);
}

// The file is named as the store names it: by its file-system path (leading "/") on a local
// store, by its object path elsewhere.
TEST_F(FragmentWriterTest, AFullDiskNamesTheFileItWasWriting) {
  auto full = std::make_shared<testing::FailingStore>(
      memory_, [](std::string_view operation, const Path&) { return operation == "write"; });
  // Both URLs write to the same in-memory store; only the scheme differs, and it alone decides
  // whether the path in the message starts with "/".
  for (const auto& [url, named] :
       {std::pair{"memory:///t", "writing t/data/"}, std::pair{"file:///t", "writing /t/data/"}}) {
    const auto store = std::make_shared<const ObjectStore>(
        ObjectStore::from_store(full, *vrell_io::url::parse(url), std::nullopt, nullptr).value());
    // Calls the writer directly, since the fixture's `write` would use `store_`, whose writes
    // succeed.
    auto failed = write_fragments_internal(store, store->base_path, schema_,
                                           testing::stream_of(testing::id_batches(10, 10)), {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::IO) << failed.error().to_string();
    const std::string message = failed.error().message();
    EXPECT_TRUE(message.starts_with(named)) << message;
    EXPECT_NE(message.find(".vrell: "), std::string::npos) << message;
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  }
}

TEST_F(FragmentWriterTest, AnInputErrorEndsTheWriteAsIO) {
  std::vector<platform::query::Result<RecordBatchPtr>> items;
  items.emplace_back(testing::id_batch(0, 10));
  // The failure follows ten good rows, so the write has already accepted input when it has to give
  // up. The query error's own kind is not kept, but its text must survive in the message.
  items.emplace_back(std::unexpected(platform::query::Error::execution("the source broke")));
  auto failed = write(platform::query::memory_stream(testing::id_schema(), std::move(items)), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::IO);
  EXPECT_NE(failed.error().message().find("the source broke"), std::string::npos)
      << failed.error().message();
  EXPECT_TRUE(data_files().empty());  // the open file was dropped unfinished
}

TEST(FragmentWriterLocalTest, BeginIsToldEachUploadsId) {
  platform::testing::TempDir dir;
  auto opened = ObjectStore::from_uri((dir.path() / "t").string());
  ASSERT_TRUE(opened.has_value()) << platform::testing::describe_result(opened);
  auto store = std::make_shared<const ObjectStore>(std::move(opened->first));
  auto progress = std::make_shared<RecordingProgress>();
  WriteParams params;
  // 25 rows at 10 per file give files of 10, 10 and 5. They arrive as one batch, so the writer has
  // to split it.
  params.max_rows_per_file = 10;
  params.max_rows_per_group = 10;
  params.progress = progress;
  ASSERT_OK_AND_ASSIGN(auto fragments,
                       write_fragments_internal(
                           store, opened->second, Schema::from_arrow(*testing::id_schema()).value(),
                           testing::stream_of(testing::id_batches(25, 25)), params));
  ASSERT_EQ(fragments.size(), 3u);
  std::set<std::string> ids;
  for (const ProgressCall& call : progress->calls()) {
    // Complete calls are skipped because the recorder stores an empty id for them.
    if (!call.begin) continue;
    EXPECT_FALSE(call.multipart_id.empty());
    ids.insert(call.multipart_id);
  }
  // A set drops duplicates, so three entries mean that no two files shared an upload id.
  EXPECT_EQ(ids.size(), 3u);
  for (const Fragment& f : fragments) {
    EXPECT_EQ(testing::read_data_file(*store, opened->second, f.files[0].path).values.size(),
              f.physical_rows.value_or(0));
  }
}

}  // namespace
}  // namespace vrell::dataset::write
