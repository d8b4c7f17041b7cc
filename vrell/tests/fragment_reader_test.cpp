// Reads of fragments whose columns lie in two data files: projections and their column order,
// row ids, deletions removed or kept as null row ids, ranges, takes by physical offset and by
// logical index, projected reads and page statistics.
#include "vrell/dataset/fragment_reader.hpp"

#include <gtest/gtest.h>

#include "vrell/dataset/fragment.hpp"
#include "vrell/tests/fixtures.hpp"

namespace vrell::dataset::fragment {
namespace {

using testing::Backend;
using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using Ids = std::vector<std::optional<std::uint64_t>>;

// Being non-zero, this id shows in both places a test can look: the upper half of a row id and the
// thousands of column a, so offset 4 reads back as a = 3004 and b = "f3r4".
constexpr std::uint64_t kFragment = 3;
// The fragment id fills the upper 32 bits and the physical offset the lower 32, so row_id(4) is 3
// * 4294967296 + 4 = 12884901892. Deletions do not shift it: the offset counts deleted rows too.
constexpr std::uint64_t row_id(std::uint32_t offset) { return (kFragment << 32) | offset; }

/// Fragment 3: file 1 holds a and b, file 2 holds c; 7 rows in batches of 4 and 3.
class TwoFileFragment {
 public:
  // Commits one version whose only fragment is this one. Both files get the same batch sizes
  // because a reader refuses files whose batch counts differ, and the same fragment id because the
  // values of a row are computed from that id and its offset.
  explicit TwoFileFragment(Backend backend, bool statistics = true) : maker(backend) {
    Fragment f(kFragment);
    f.files.push_back(maker.write_file(kFragment, {"a", "b"}, {4, 3}, statistics));
    f.files.push_back(maker.write_file(kFragment, {"c"}, {4, 3}, statistics));
    // Set by hand, since the fragment is put together here and not by the maker's own fragment
    // helper, which sums the batch sizes itself. It must equal 4 + 3.
    f.physical_rows = 7;
    maker.commit({f});
  }
  // Opens the newest version again on each call, so the result reflects deletions and commits made
  // since the last one. The dereference needs fragment 3 to be part of that version.
  FileFragment fragment() const { return *maker.open().get_fragment(kFragment); }
  // Projects the maker's schema, the one the data files were written from, so the field ids in the
  // projection match those recorded for the files.
  Schema projection(const std::vector<std::string>& names) {
    return maker.schema().project(names).value();
  }

  // Left public so that tests can delete rows, remove data files and commit further versions on
  // the same dataset.
  DatasetMaker maker;
};

// The first three go through a FragmentReader, the last two are called on the FileFragment itself.
// The takes count rows differently: kTake and kTakeRows get physical offsets, kLogicalTake gets
// positions among the rows that are left. With offsets 1 and 2 deleted, logical index 1 is
// physical offset 3.
enum class Op { kBatch, kRange, kTake, kTakeRows, kLogicalTake };

/// One read and what it returns.
struct ReadCase {
  // Becomes part of the generated test name, so it has to be unique among the cases and made of
  // letters and digits.
  std::string name;
  std::vector<std::string> projection;
  bool with_row_id = false;
  // Physical offsets deleted in a further version before the read; when empty, no such version is
  // committed.
  std::vector<std::uint32_t> deleted;
  // Has an effect only for the operations that open a reader; run returns before looking at it for
  // kTakeRows and kLogicalTake.
  bool deletions_as_nulls = false;
  Op op = Op::kBatch;
  std::vector<std::uint32_t> args;  ///< the batch id; start and end; offsets or indices
  // The expected names in output order: the projection's own order, then _rowid last when row ids
  // are asked for.
  std::vector<std::string> columns;
  std::vector<std::int64_t> a;  ///< column a, when projected
  Ids ids;                      ///< the row ids, when asked for
};

// Pairs each read with each backend, so local files and the in-memory store have to give the same
// rows.
class FragmentReadTest : public ::testing::TestWithParam<std::tuple<Backend, ReadCase>> {};

// The two fragment-level takes return first because they need no reader from the caller. The
// logical take has no argument for row ids, so a case using it must leave with_row_id false.
Result<RecordBatchPtr> run(const FileFragment& fragment, const Schema& projection,
                           const ReadCase& c) {
  if (c.op == Op::kTakeRows) return fragment.take_rows(c.args, projection, c.with_row_id);
  if (c.op == Op::kLogicalTake) return fragment.take(c.args, projection);
  VRELL_ASSIGN_OR_RETURN(FragmentReader reader, fragment.open(projection, c.with_row_id));
  // Has to come before the read, as it changes how that read treats deleted rows: they stay in the
  // batch and get a null row id. With offsets 1 and 3 deleted, the range 0 to 4 still gives four
  // values of a, with nulls in _rowid at positions 1 and 3.
  if (c.deletions_as_nulls) reader.set_make_deletions_null(true);
  switch (c.op) {
    case Op::kBatch:
      return reader.read_batch(c.args[0], vrell_io::ReadBatchParams::full());
    case Op::kRange:
      // The end is exclusive: {2, 6} gives offsets 2 to 5, which crosses from the batch of 4 into
      // the batch of 3.
      return reader.read_range(c.args[0], c.args[1]);
    // Only kTake gets here, since the other two takes have returned above.
    default:
      return reader.take(c.args);
  }
}

TEST_P(FragmentReadTest, ReturnsItsRows) {
  const auto& [backend, c] = GetParam();
  TwoFileFragment setup(backend);
  // Must happen before setup.fragment() below, which opens the newest version and so picks up the
  // deletion file.
  if (!c.deleted.empty()) setup.maker.delete_rows(kFragment, c.deleted);
  ASSERT_OK_AND_ASSIGN(RecordBatchPtr batch,
                       run(setup.fragment(), setup.projection(c.projection), c));
  EXPECT_EQ(testing::column_names(batch), c.columns);
  if (batch->GetColumnByName("a")) {
    EXPECT_EQ(testing::int64s(batch, "a"), c.a);
  }
  if (c.with_row_id) {
    EXPECT_EQ(testing::row_ids(batch), c.ids);
  }
  // Every column of a row belongs to that row.
  if (batch->GetColumnByName("b") && batch->GetColumnByName("a")) {
    const auto& b = static_cast<const arrow::StringArray&>(*batch->GetColumnByName("b"));
    for (std::int64_t i = 0; i < batch->num_rows(); ++i) {
      // Recovers the offset from a: 3005 - 3000 = 5, so b must be "f3r5". A column shifted against
      // its neighbour would fail here even if each held plausible values.
      EXPECT_EQ(b.GetString(i), "f3r" + std::to_string(c.a[i] - 3000));
    }
  }
}

// The cases are filled by position, so a new or moved field in ReadCase means changing each of
// them. Takes are expected in ascending offset order whatever the order asked for: {4, 0} gives
// 3000, 3004. With offsets 0, 1, 4 and 5 deleted, rows 2, 3 and 6 remain, so logical indices {2,
// 0, 1} give 3002, 3003, 3006.
INSTANTIATE_TEST_SUITE_P(
    Reads, FragmentReadTest,
    ::testing::Combine(
        ::testing::Values(Backend::kLocal, Backend::kMemory),
        ::testing::Values(
            ReadCase{"ColumnsInProjectionOrder",
                     {"c", "a"},
                     false,
                     {},
                     false,
                     Op::kBatch,
                     {0},
                     {"c", "a"},
                     {3000, 3001, 3002, 3003},
                     {}},
            ReadCase{"RowIdsComeLastFromTheFirstFile",
                     {"c", "a"},
                     true,
                     {},
                     false,
                     Op::kBatch,
                     {1},
                     {"c", "a", "_rowid"},
                     {3004, 3005, 3006},
                     {row_id(4), row_id(5), row_id(6)}},
            ReadCase{"ARangeAcrossBatches",
                     {"a", "b"},
                     false,
                     {},
                     false,
                     Op::kRange,
                     {2, 6},
                     {"a", "b"},
                     {3002, 3003, 3004, 3005},
                     {}},
            ReadCase{"DeletedRowsAreRemoved",
                     {"a", "c"},
                     false,
                     {1, 3},
                     false,
                     Op::kRange,
                     {0, 4},
                     {"a", "c"},
                     {3000, 3002},
                     {}},
            ReadCase{"DeletedRowsAsNullRowIds",
                     {"a", "c"},
                     true,
                     {1, 3},
                     true,
                     Op::kRange,
                     {0, 4},
                     {"a", "c", "_rowid"},
                     {3000, 3001, 3002, 3003},
                     {row_id(0), std::nullopt, row_id(2), std::nullopt}},
            ReadCase{"EveryRowDeletedAsNullsIsEmpty",
                     {"a", "c"},
                     true,
                     {0, 1, 2, 3},
                     true,
                     Op::kRange,
                     {0, 4},
                     {"a", "c", "_rowid"},
                     {},
                     {}},
            ReadCase{"TakeGivesAscendingOffsets",
                     {"a"},
                     false,
                     {},
                     false,
                     Op::kTake,
                     {4, 0},
                     {"a"},
                     {3000, 3004},
                     {}},
            ReadCase{"TakeAcrossBatchesWithDeletions",
                     {"a"},
                     true,
                     {5},
                     false,
                     Op::kTake,
                     {6, 2, 5},
                     {"a", "_rowid"},
                     {3002, 3006},
                     {row_id(2), row_id(6)}},
            ReadCase{"OnlyTheSecondFile", {"c"}, false, {}, false, Op::kBatch, {1}, {"c"}, {}, {}},
            ReadCase{"NoColumnsButRowIds",
                     {},
                     true,
                     {},
                     false,
                     Op::kBatch,
                     {1},
                     {"_rowid"},
                     {},
                     {row_id(4), row_id(5), row_id(6)}},
            ReadCase{"LogicalIndicesSkipDeletedRows",
                     {"a"},
                     false,
                     {1, 2},
                     false,
                     Op::kLogicalTake,
                     {0, 1},
                     {"a"},
                     {3000, 3003},
                     {}},
            ReadCase{"LogicalIndicesInAnyOrder",
                     {"a"},
                     false,
                     {1, 2},
                     false,
                     Op::kLogicalTake,
                     {1, 0},
                     {"a"},
                     {3000, 3003},
                     {}},
            ReadCase{"LogicalIndexZeroAfterAFirstDeletion",
                     {"a"},
                     false,
                     {0},
                     false,
                     Op::kLogicalTake,
                     {0},
                     {"a"},
                     {3001},
                     {}},
            ReadCase{"LogicalIndicesAcrossDeletedRuns",
                     {"a"},
                     false,
                     {0, 1, 4, 5},
                     false,
                     Op::kLogicalTake,
                     {2, 0, 1},
                     {"a"},
                     {3002, 3003, 3006},
                     {}},
            ReadCase{"TakeRowsOfAConsecutiveRun",
                     {"a"},
                     true,
                     {},
                     false,
                     Op::kTakeRows,
                     {3, 4, 5},
                     {"a", "_rowid"},
                     {3003, 3004, 3005},
                     {row_id(3), row_id(4), row_id(5)}},
            ReadCase{"TakeRowsDescending",
                     {"a"},
                     false,
                     {},
                     false,
                     Op::kTakeRows,
                     {6, 5},
                     {"a"},
                     {3005, 3006},
                     {}},
            ReadCase{"TakeRowsOfADeletedOffset",
                     {"a"},
                     false,
                     {5},
                     false,
                     Op::kTakeRows,
                     {4, 5},
                     {"a"},
                     {3004},
                     {}},
            ReadCase{
                "TakeRowsOfNothing", {"a"}, false, {}, false, Op::kTakeRows, {}, {"a"}, {}, {}})),
    [](const auto& info) {
      // The backend goes in front because the same case names occur once per backend, and
      // GoogleTest needs the names within a suite to be unique.
      return testing::backend_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

class FragmentReaderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may remove files or commit versions
  // without disturbing the others.
  TwoFileFragment setup_{Backend::kMemory};
};

TEST_F(FragmentReaderTest, NeedsReadersWithOneBatchCount) {
  auto none = FragmentReader::try_new(0, nullptr, {}, arrow::schema({}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "Cannot create FragmentReader with zero readers");

  // Three batches in one file against four in the other. The whole schema is projected below so
  // that both files are opened; with only a or only c there would be one reader and nothing to
  // compare.
  Fragment uneven(9);
  uneven.files.push_back(setup_.maker.write_file(9, {"a"}, {1, 1, 1}));
  uneven.files.push_back(setup_.maker.write_file(9, {"c"}, {1, 1, 1, 1}));
  setup_.maker.commit({uneven});
  auto opened = setup_.maker.open().get_fragment(9)->open(setup_.maker.schema(), false);
  // The mismatch is reported on opening, before any batch is read.
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ErrorKind::IO);
  EXPECT_EQ(opened.error().message(),
            "Cannot create FragmentReader from data files with different number of batches");
}

TEST_F(FragmentReaderTest, RowIdsAreSwitchedOnOnce) {
  ASSERT_OK_AND_ASSIGN(FragmentReader reader,
                       setup_.fragment().open(setup_.projection({"a"}), true));
  // The reader was opened with row ids already on, so this second request must fail. The checks
  // after it show that the refusal leaves the reader as it was: two output fields, and reads that
  // still work.
  auto again = reader.with_row_id();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(again.error().message(), "Table already has a column named _rowid");
  EXPECT_EQ(reader.output_schema()->num_fields(), 2);
  ASSERT_OK_AND_ASSIGN(auto batch, reader.read_batch(0, vrell_io::ReadBatchParams::full()));
  EXPECT_EQ(testing::column_names(batch), (std::vector<std::string>{"a", "_rowid"}));
}

TEST_F(FragmentReaderTest, FilesWithoutProjectedColumnsAreNotOpened) {
  // Removes the file holding a and b. The manifest still lists it, so a read can succeed only if
  // it never touches that file.
  setup_.maker.remove_data_file(setup_.fragment().metadata().files[0].path);
  // A fresh open, so no file metadata is cached.
  const FileFragment fragment = setup_.fragment();
  ASSERT_OK_AND_ASSIGN(FragmentReader reader, fragment.open(setup_.projection({"c"}), false));
  EXPECT_EQ(reader.readers().size(), 1u);
  EXPECT_OK(reader.read_batch(0, vrell_io::ReadBatchParams::full()));
  // With row ids the first file is opened, whatever the projection.
  EXPECT_ERROR_CODE(fragment.open(setup_.projection({"c"}), true), ErrorKind::IO);
}

TEST_F(FragmentReaderTest, ProjectedReadsLeaveOutFilesWithoutTheirColumns) {
  // Both readers are opened before the file is removed, because opening needs both files. After
  // that, only reads that fetch data from the first file can fail.
  ASSERT_OK_AND_ASSIGN(FragmentReader reader, setup_.fragment().open(setup_.maker.schema(), false));
  ASSERT_OK_AND_ASSIGN(FragmentReader with_ids,
                       setup_.fragment().open(setup_.maker.schema(), true));
  setup_.maker.remove_data_file(setup_.fragment().metadata().files[0].path);
  const auto all = vrell_io::ReadBatchParams::full();
  ASSERT_OK_AND_ASSIGN(auto c_only, reader.read_batch_projected(0, all, setup_.projection({"c"})));
  EXPECT_EQ(testing::column_names(c_only), std::vector<std::string>{"c"});
  EXPECT_EQ(c_only->num_rows(), 4);
  // The first file still takes part for the row ids (which come from its batch offsets alone).
  ASSERT_OK_AND_ASSIGN(auto c_ids, with_ids.read_batch_projected(0, all, setup_.projection({"c"})));
  EXPECT_EQ(testing::column_names(c_ids), (std::vector<std::string>{"c", "_rowid"}));
  EXPECT_EQ(testing::row_ids(c_ids)[3], row_id(3));
  // Column a lies in the removed file, so here its data is really needed and the read fails,
  // unlike the row-id read above.
  EXPECT_ERROR_CODE(with_ids.read_batch_projected(0, all, setup_.projection({"a", "c"})),
                    ErrorKind::IO);
  // With no columns and no row ids, neither file contributes a batch, and the error is the one for
  // merging nothing.
  auto nothing = reader.read_batch_projected(0, all, Schema());
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message(), "Cannot merge empty batches");
}

TEST_F(FragmentReaderTest, BatchesAndTheirRows) {
  ASSERT_OK_AND_ASSIGN(FragmentReader reader, setup_.fragment().open(setup_.maker.schema(), false));
  EXPECT_EQ(reader.num_batches(), 2u);
  EXPECT_EQ(reader.num_rows_in_batch(0), 4u);
  EXPECT_EQ(reader.num_rows_in_batch(1), 3u);
  // Asking for the size of a batch that does not exist gives 0 and not an error. The next check
  // uses the largest 32-bit id, where adding one would wrap to zero.
  EXPECT_EQ(reader.num_rows_in_batch(2), 0u);
  EXPECT_EQ(reader.num_rows_in_batch(0xFFFFFFFFu), 0u);
  // The range counts from the start of the batch: batch 1 begins at offset 4, so rows 1 and 2 of
  // it are offsets 5 and 6.
  ASSERT_OK_AND_ASSIGN(auto part, reader.read_row_range(1, 1, 3));
  EXPECT_EQ(testing::int64s(part, "a"), (std::vector<std::int64_t>{3005, 3006}));
  // Reading a batch that does not exist is an error, in contrast to asking for its row count.
  EXPECT_ERROR_CODE(reader.read_batch(5, vrell_io::ReadBatchParams::full()), ErrorKind::IO);
}

TEST(FragmentPageStatsTest, OneRowPerBatchOrNoneWithoutStatistics) {
  // A file holding none of the projection's columns (as after adding columns) adds nothing.
  struct Case {
    std::vector<std::string> projection;
    int columns;  // 0: no statistics at all
  };
  // The pairs cover columns from both files, from either one alone, two from the same file, and
  // none at all.
  const std::vector<Case> cases = {
      {{"a", "c"}, 2}, {{"a"}, 1}, {{"c"}, 1}, {{"a", "b"}, 2}, {{}, 0}};
  for (const bool statistics : {true, false}) {
    TwoFileFragment setup(Backend::kMemory, statistics);
    // The reader always has the full schema; only the projection passed to read_page_stats varies.
    ASSERT_OK_AND_ASSIGN(FragmentReader reader, setup.fragment().open(setup.maker.schema(), false));
    for (const Case& c : cases) {
      const auto stats = reader.read_page_stats(setup.projection(c.projection));
      // Missing statistics are not a failure: the call succeeds and holds an empty optional, which
      // is why the batch below is reached through two dereferences and then the pointer.
      ASSERT_OK(stats);
      const bool expected = statistics && c.columns > 0;
      ASSERT_EQ(stats->has_value(), expected) << ::testing::PrintToString(c.projection);
      if (!expected) continue;
      // One row for each of the two batches, not for each of the seven data rows.
      EXPECT_EQ((**stats)->num_rows(), 2);
      EXPECT_EQ((**stats)->num_columns(), c.columns) << ::testing::PrintToString(c.projection);
    }
  }
}

TEST(MergeBatchesTest, SideBySideOrRefused) {
  const auto ab = testing::rows_of(0, 0, 2, {"a", "b"});
  const auto c = testing::rows_of(0, 0, 2, {"c"});
  // Columns keep the order of the batches passed in. The inputs are matched by position alone, so
  // their row counts have to agree, as the 2 against 3 rows further down show.
  ASSERT_OK_AND_ASSIGN(auto merged, merge_batches(std::vector{ab, c}));
  EXPECT_EQ(testing::column_names(merged), (std::vector<std::string>{"a", "b", "c"}));
  auto empty = merge_batches({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ErrorKind::IO);
  auto uneven = merge_batches(std::vector{ab, testing::rows_of(0, 0, 3, {"c"})});
  ASSERT_FALSE(uneven.has_value());
  EXPECT_EQ(uneven.error().kind(), ErrorKind::Arrow);
  EXPECT_NE(uneven.error().message().find(
                "Attempt to merge two RecordBatch with different sizes: 2 != 3"),
            std::string::npos);
}

}  // namespace
}  // namespace vrell::dataset::fragment
