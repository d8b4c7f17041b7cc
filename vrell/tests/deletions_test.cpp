// Writing a fragment's deletions: the Arrow and bitmap files and their thresholds, read back by
// the table format's reader; fragments that lose every row; vectors that do not fit; the
// literal predicates of a delete.
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <tuple>

#include "vrell/dataset/fragment.hpp"
#include "vrell/dataset/scanner.hpp"
#include "vrell/io/commit/migration.hpp"
#include "vrell/tests/fixtures.hpp"
#include "vrell_table/io/deletion.hpp"
#include "vrell_table/tests/fixtures.hpp"

namespace vrell::dataset::fragment {
namespace {

using testing::DatasetMaker;
using vrell_core::error::ErrorKind;
using vrell_table::format::fragment::DeletionFileType;

// Fills the vector with the offsets 0 to n - 1, so range(3) is {0, 1, 2} and range(0) is empty. A
// fragment of n rows given range(n) therefore loses every row.
std::vector<std::uint32_t> range(std::uint32_t n) {
  std::vector<std::uint32_t> out(n);
  std::iota(out.begin(), out.end(), 0);
  return out;
}

DeletionVector vector_of(const std::vector<std::uint32_t>& offsets) {
  DeletionVector v;
  v.extend(offsets);
  return v;
}

class DeletionsTest : public ::testing::Test {
 protected:
  // Commits the same fragment list twice, so the fragment handed back comes from version 2. Tests
  // that check read_version or the "4-2-" part of a file name depend on that second commit. The
  // result belongs to a freshly opened dataset and has no deletions yet.
  FileFragment fragment(std::uint32_t rows) {
    maker_.commit({maker_.fragment(4, {rows})});
    maker_.commit(*maker_.open().manifest->fragments);  // so that deletions are read at version 2
    return *maker_.open().get_fragment(4);
  }
  /// The deletion file a fragment names, read back by the table format.
  DeletionVector read_back(const FileFragment& f) {
    // Two layers are unwrapped: the outer result holds a failed read, the inner optional is empty
    // when there is no deletion vector. Either one fails the test.
    auto read =
        vrell_table::io::deletion::read_deletion_file(maker_.base(), f.metadata(), *maker_.store());
    EXPECT_TRUE(read.has_value() && read->has_value()) << platform::testing::describe_result(read);
    // EXPECT above does not leave the function, so a failed read must still return something. An
    // empty vector lets the caller go on without dereferencing a result that holds nothing.
    return read && *read ? std::move(**read) : DeletionVector();
  }
  // Tests compare this count before and after a call to show that no file was written. A listing
  // entry that came back as an error is left out of the count.
  std::size_t deletion_files() {
    std::size_t n = 0;
    auto items = maker_.store()->inner->list(maker_.base().known_child("_deletions"));
    while (auto item = items->next()) n += item->has_value() ? 1 : 0;
    return n;
  }
  // The fragment must name a deletion file: the optional is dereferenced without a check.
  std::string file_name(const FileFragment& f) {
    return vrell_table::io::deletion::deletion_file_path(maker_.base(), f.id(),
                                                         *f.metadata().deletion_file)
        .filename();
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with its own maker
  // and versions and fragment ids do not carry over.
  DatasetMaker maker_;
};

TEST_F(DeletionsTest, AFewOffsetsBecomeAnArrowFileOfOneBatch) {
  const FileFragment f = fragment(10);
  // The offsets are given out of order on purpose of the later checks, which ask only for
  // membership and length and not for a position.
  ASSERT_OK_AND_ASSIGN(auto written, f.write_deletions(vector_of({7, 2, 5})));
  ASSERT_TRUE(written.has_value());
  const auto& file = *written->metadata().deletion_file;
  EXPECT_EQ(file.file_type, DeletionFileType::Array);
  EXPECT_EQ(file.num_deleted_rows, 3u);
  EXPECT_EQ(file.read_version, 2u);
  // The name is built from the fragment id, the version the deletions were read at and the file's
  // own id, then the extension of the form.
  EXPECT_EQ(file_name(*written), "4-2-" + std::to_string(file.id) + ".arrow");
  const DeletionVector back = read_back(*written);
  EXPECT_TRUE(back.is_set());
  EXPECT_EQ(back.len(), 3u);
  EXPECT_TRUE(back.contains(7) && back.contains(2) && back.contains(5));

  // The file itself: metadata version 5, the deletion schema, one batch of UInt32 offsets.
  const Path path = vrell_table::io::deletion::deletion_file_path(maker_.base(), 4, file);
  auto bytes = maker_.store()->inner->get(path);
  ASSERT_TRUE(bytes.has_value());
  auto reader = arrow::ipc::RecordBatchFileReader::Open(
                    std::make_shared<arrow::io::BufferReader>(bytes->bytes))
                    .ValueOrDie();
  EXPECT_EQ(reader->version(), arrow::ipc::MetadataVersion::V5);
  EXPECT_TRUE(reader->schema()->Equals(*vrell_table::io::deletion::deletion_arrow_schema()));
  ASSERT_EQ(reader->num_record_batches(), 1);
  EXPECT_EQ(reader->ReadRecordBatch(0).ValueOrDie()->num_rows(), 3);
}

// The form depends on the number of deleted rows alone here: 4999 still gives an Arrow file, 5000
// is the first count that gives a bitmap.
TEST_F(DeletionsTest, TheFormFollowsTheThresholdOfFiveThousand) {
  struct Case {
    std::uint32_t deleted;
    DeletionFileType type;
    const char* extension;
  };
  // One fragment serves all the cases. extend_deletions returns a new fragment and leaves this one
  // without deletions, so each case counts from zero and not on top of the case before.
  const FileFragment f = fragment(10000);
  for (const Case& c :
       {Case{4999, DeletionFileType::Array, ".arrow"}, Case{5000, DeletionFileType::Bitmap, ".bin"},
        Case{6000, DeletionFileType::Bitmap, ".bin"}}) {
    vrell_core::utils::roaring::Bitmap bitmap;
    // The shift by 3 leaves rows 0 to 2 alive. With 4999 deletions the offsets are 3 to 5001, so
    // the checks below look at both ends, 3 and deleted + 2, and at 2 just before them. The
    // largest case ends at 6002, well inside the 10000 rows.
    for (std::uint32_t o = 0; o < c.deleted; ++o) bitmap.add(o + 3);
    ASSERT_OK_AND_ASSIGN(auto written, f.extend_deletions(bitmap));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->metadata().deletion_file->file_type, c.type) << c.deleted;
    EXPECT_TRUE(file_name(*written).ends_with(c.extension)) << file_name(*written);
    EXPECT_EQ(written->metadata().deletion_file->num_deleted_rows, c.deleted);
    const DeletionVector back = read_back(*written);
    EXPECT_EQ(back.len(), c.deleted);
    EXPECT_TRUE(back.contains(3) && back.contains(c.deleted + 2) && !back.contains(2));
    if (c.type == DeletionFileType::Array) {
      // The bodies are ZSTD-compressed: the file is smaller than its raw offsets.
      auto head = maker_.store()->inner->head(vrell_table::io::deletion::deletion_file_path(
          maker_.base(), 4, *written->metadata().deletion_file));
      ASSERT_TRUE(head.has_value());
      // For the one array case the raw offsets would take 4999 * 4 = 19996 bytes.
      EXPECT_LT(head->size, c.deleted * sizeof(std::uint32_t));
    }
  }
}

// A fragment without live rows is reported as an empty optional inside a successful result, not as
// an error. Callers must tell that apart from a fragment that is returned unchanged.
TEST_F(DeletionsTest, DeletingTheLastLiveRowsLeavesNoFragment) {
  const FileFragment f = fragment(10);
  ASSERT_OK_AND_ASSIGN(auto some, f.write_deletions(vector_of({0, 1, 2, 3, 4, 5, 6, 7})));
  ASSERT_TRUE(some.has_value());
  vrell_core::utils::roaring::Bitmap rest;
  rest.add(8);
  rest.add(9);
  // The extension starts from `some`, which already lacks rows 0 to 7. Only the union with 8 and 9
  // covers all ten rows; the same bitmap applied to `f` would leave eight alive.
  ASSERT_OK_AND_ASSIGN(auto gone, some->extend_deletions(rest));
  EXPECT_FALSE(gone.has_value());
  // Counted after the earlier writes, so the comparison at the end covers only the write_deletions
  // call that follows.
  const std::size_t files = deletion_files();
  ASSERT_OK_AND_ASSIGN(gone, f.write_deletions(vector_of(range(10))));
  EXPECT_FALSE(gone.has_value());
  EXPECT_EQ(deletion_files(), files);  // nothing written
}

// One set of offsets with its expected outcome. The offsets must be distinct, because their number
// is also the expected vector length and a bitmap or set keeps a duplicate once.
struct PastTheRowsCase {
  const char* name;
  std::vector<std::uint32_t> offsets;  ///< deleted from a fragment of 10 rows
  bool extend;                         ///< through extend_deletions rather than write_deletions
  // Doubles as the switch between the two outcomes: an empty text means the write must succeed.
  std::string examples;                ///< the refusal's end; empty when the offsets are written
};

class OffsetsPastTheRows : public DeletionsTest,
                           public ::testing::WithParamInterface<PastTheRowsCase> {};

// Runs one case through the chosen entry point. Both refuse with the same kind and text, so a
// single expectation serves them.
TEST_P(OffsetsPastTheRows, AreRefusedBeforeAnythingIsWritten) {
  const PastTheRowsCase& c = GetParam();
  const FileFragment f = fragment(10);
  const std::size_t files = deletion_files();
  vrell_core::utils::roaring::Bitmap bitmap;
  for (const std::uint32_t o : c.offsets) bitmap.add(o);
  auto written = c.extend ? f.extend_deletions(bitmap) : f.write_deletions(vector_of(c.offsets));
  if (c.examples.empty()) {
    ASSERT_OK(written);
    ASSERT_TRUE(written->has_value());
    // The fragment had no deletions before, so the file holds exactly the offsets of the case,
    // whichever entry point wrote it.
    EXPECT_EQ(read_back(**written).len(), c.offsets.size());
    return;
  }
  ASSERT_FALSE(written.has_value()) << "offsets past the rows were written";
  EXPECT_EQ(written.error().kind(), ErrorKind::InvalidInput);
  // The whole text is compared. For {3, 10, 4000} the length is 3, counting the valid offset too,
  // while the examples list only 10 and 4000.
  EXPECT_EQ(written.error().message(),
            fmt::format("Deletion vector includes rows that aren't in the fragment. Num physical "
                        "rows 10; Deletion vector length: {}; Examples: [{}]",
                        c.offsets.size(), c.examples));
  EXPECT_EQ(deletion_files(), files);
}

// Takes the vector by value, so the caller's copy stays as it was. with(range(8), {10}) gives the
// nine offsets 0 to 7 and 10.
std::vector<std::uint32_t> with(std::vector<std::uint32_t> offsets,
                                std::initializer_list<std::uint32_t> more) {
  offsets.insert(offsets.end(), more);
  return offsets;
}

// The cases separate the count from the range. Twelve offsets on ten rows must be refused rather
// than taken as a fragment that lost every row, and nine offsets must be refused when one of them
// is 10, although nine is fewer than the rows. Offset 9 and nine valid offsets are the largest
// inputs that still leave a fragment.
INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetsPastTheRows,
    ::testing::Values(PastTheRowsCase{"MoreOffsetsThanRows", with(range(10), {10, 11}), false,
                                      "10, 11"},
                      PastTheRowsCase{"AFewPastTheEnd", {3, 10, 4000}, false, "10, 4000"},
                      PastTheRowsCase{"AllButOneAndOnePast", with(range(8), {10}), false, "10"},
                      PastTheRowsCase{"ExtendedPastTheEnd", {3, 10}, true, "10"},
                      PastTheRowsCase{"TheLastRow", {9}, false, ""},
                      PastTheRowsCase{"AllButOne", range(9), true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeletionsTest, ADeletionFileThatLostRowsFailsTheScanNamingIt) {
  maker_.commit({maker_.fragment(4, {10})});
  maker_.delete_rows(4, {1, 2, 3});
  const FileFragment f = *maker_.open().get_fragment(4);
  // A file of one deleted row put where the manifest's file of three lies.
  ASSERT_OK_AND_ASSIGN(auto other, f.write_deletions(vector_of({1})));
  const auto recorded = vrell_table::io::deletion::deletion_file_path(
      maker_.base(), f.id(), *f.metadata().deletion_file);
  const auto replacement = vrell_table::io::deletion::deletion_file_path(
      maker_.base(), f.id(), *other->metadata().deletion_file);
  ASSERT_OK_AND_ASSIGN(auto bytes, maker_.store()->inner->get(replacement));
  // Overwrites the object under the recorded name. The manifest is untouched, so its count and the
  // file now disagree: 3 against 1.
  ASSERT_TRUE(maker_.store()->inner->put(recorded, bytes.bytes).has_value());
  const Dataset ds = maker_.open();
  ASSERT_OK_AND_ASSIGN(const std::uint64_t counted, ds.count_rows());
  // 10 rows less the 3 the manifest records. The count does not notice the changed file, which is
  // why the scan has to.
  EXPECT_EQ(counted, 7u);
  auto stream = ds.scan().try_into_stream();
  // The failure may come when the stream is created or with a later batch. Either is accepted, and
  // the first one is kept.
  std::optional<vrell_core::Error> failure;
  if (!stream) failure.emplace(std::move(stream).error());
  while (stream && !failure) {
    auto item = (*stream)->next();
    // An empty item is the end of the stream; reaching it without a failure means the scan
    // returned rows.
    if (!item) break;
    if (!item->has_value()) failure.emplace(std::move(*item).error());
  }
  ASSERT_TRUE(failure.has_value()) << "the scan brought the deleted rows back";
  // Searched for within the text, so context added around the message does not break the test. The
  // full path has to appear with both counts.
  EXPECT_NE(failure->to_string().find(
                fmt::format("corrupt file {}: the deletion file holds 1 deleted rows where the "
                            "manifest records 3",
                            recorded.to_string())),
            std::string::npos)
      << failure->to_string();
}

// A deletion file whose offsets reach past the fragment's rows, for as many offsets as the
// manifest counts (a damaged file can decode so): it would delete fewer rows than it counts, so
// that a scan brings rows back that the count leaves out. Every read of the file refuses it.
struct PastRowsCase {
  const char* name;
  std::uint32_t rows;                 ///< of the fragment
  // The last offset must be the only one past the rows: damaged() swaps it for a valid one, and
  // the expected messages count exactly one.
  std::vector<std::uint32_t> stored;  ///< what the file the manifest names holds
  // When false, the count is removed from the manifest, so a read can judge the file only by its
  // offsets.
  bool counted = true;                ///< the manifest records the file's count
};

// GoogleTest finds this by argument-dependent lookup and prints the name for the parameter instead
// of its raw bytes.
void PrintTo(const PastRowsCase& c, std::ostream* os) { *os << c.name; }

// One way to reach the deletion file. Each function drops the value it read and keeps only success
// or the error, so that reads with different result types share one signature.
struct PastRowsRead {
  const char* name;
  std::function<vrell_core::Result<void>(const FileFragment&)> read;
};

// first(4999, {70000}) gives 5000 offsets, 0 to 4998 and then 70000.
std::vector<std::uint32_t> first(std::uint32_t n, std::initializer_list<std::uint32_t> more) {
  return with(range(n), more);
}

// The bitmap case needs 5000 offsets to reach that form, and 6000 rows so that some stay alive.
// The uncounted case uses 10, the very first offset past ten rows.
const PastRowsCase kPastRows[] = {
    {"ArrayFile", 10, {1, 2, 70000}},
    {"BitmapFile", 6000, first(4999, {70000})},
    {"UncountedArrayFile", 10, {1, 2, 10}, false},
};

const PastRowsRead kPastRowsReads[] = {
    {"Scan",
     [](const FileFragment& f) -> vrell_core::Result<void> {
       // No batch is asked for, so the refusal has to come from opening the reader.
       VRELL_ASSIGN_OR_RETURN(auto reader, f.open(f.dataset()->manifest->schema, false));
       (void)reader;
       return {};
     }},
    {"DeletionVector",
     [](const FileFragment& f) -> vrell_core::Result<void> {
       VRELL_ASSIGN_OR_RETURN(auto vector, f.get_deletion_vector());
       (void)vector;
       return {};
     }},
    {"Take",
     [](const FileFragment& f) -> vrell_core::Result<void> {
       // Row 0 lies within the fragment, so an error cannot be blamed on the index asked for.
       const std::uint32_t indices[] = {0};
       VRELL_ASSIGN_OR_RETURN(auto taken, f.take(indices, f.dataset()->manifest->schema));
       (void)taken;
       return {};
     }},
    {"DeleteRows",
     [](const FileFragment& f) -> vrell_core::Result<void> {
       // Names the row at offset 0 through its column value. It is not a literal predicate, so it
       // does not take that shortcut.
       VRELL_ASSIGN_OR_RETURN(auto deleted, f.delete_rows("a = 4000"));
       (void)deleted;
       return {};
     }},
    {"ExtendDeletions",
     [](const FileFragment& f) -> vrell_core::Result<void> {
       // A valid offset: the added bitmap alone would be accepted, and only the stored file can
       // cause the refusal.
       vrell_core::utils::roaring::Bitmap more;
       more.add(0);
       VRELL_ASSIGN_OR_RETURN(auto extended, f.extend_deletions(more));
       (void)extended;
       return {};
     }},
    {"CountRows",
     [](const FileFragment& f) -> vrell_core::Result<void> {
       // The one read whose outcome depends on the case: with a recorded count it succeeds.
       VRELL_ASSIGN_OR_RETURN(const std::uint64_t rows, f.count_rows());
       (void)rows;
       return {};
     }},
    // The counts a commit recomputes for a manifest of an older writer.
    {"Migration",
     [](const FileFragment& f) -> vrell_core::Result<void> {
       VRELL_ASSIGN_OR_RETURN(auto migrated, vrell::io::commit::migrate_fragments(
                                                 *f.dataset(), {f.metadata()}, /*recompute=*/true));
       (void)migrated;
       return {};
     }},
};

class DeletionFilePastTheRows
    : public DeletionsTest,
      public ::testing::WithParamInterface<std::tuple<PastRowsCase, PastRowsRead>> {
 protected:
  /// Fragment 4 of `c.rows` rows whose manifest names a file of one offset fewer than stored,
  /// the file then replaced by one holding `c.stored`.
  FileFragment damaged(const PastRowsCase& c) {
    maker_.commit({maker_.fragment(4, {c.rows})});
    // Swaps the offset past the rows for the last valid row, keeping the number of offsets. {1, 2,
    // 70000} on 10 rows is recorded as {1, 2, 9}, so the manifest counts 3 and names the same form
    // of file that the replacement will have.
    std::vector<std::uint32_t> recorded(c.stored.begin(), c.stored.end() - 1);
    recorded.push_back(c.rows - 1);
    maker_.delete_rows(4, recorded);
    if (!c.counted) {
      std::vector<Fragment> fragments = *maker_.open().manifest->fragments;
      // Only one fragment was committed, so index 0 is fragment 4. The change takes a further
      // commit, and the fragment must be opened after it to see the count gone.
      fragments[0].deletion_file->num_deleted_rows.reset();
      maker_.commit(fragments);
    }
    const FileFragment f = *maker_.open().get_fragment(4);
    // Written through a fragment that thinks it is large enough, then put in the file's place.
    Fragment larger = f.metadata();
    // Against the real row count the write would be refused. 100000 lies above 70000, the largest
    // stored offset, and is changed only in this copy; `f` keeps its true number of rows.
    larger.physical_rows = 100000;
    const FileFragment roomy(f.dataset(), larger);
    auto other = roomy.write_deletions(vector_of(c.stored));
    EXPECT_TRUE(other.has_value() && other->has_value())
        << platform::testing::describe_result(other);
    const auto stored = vrell_table::io::deletion::deletion_file_path(
        maker_.base(), 4, *(*other)->metadata().deletion_file);
    auto bytes = maker_.store()->inner->get(stored);
    EXPECT_TRUE(bytes.has_value());
    // Puts the bytes under the name the manifest already holds. Nothing is committed, so the
    // metadata of `f` still describes the valid file.
    EXPECT_TRUE(maker_.store()->inner->put(path_of(f), bytes->bytes).has_value());
    return f;
  }
  vrell_io::client::Path path_of(const FileFragment& f) const {
    return vrell_table::io::deletion::deletion_file_path(maker_.base(), f.id(),
                                                         *f.metadata().deletion_file);
  }
};

TEST_P(DeletionFilePastTheRows, IsRefusedByEveryRead) {
  const auto& [c, read] = GetParam();
  const FileFragment f = damaged(c);
  // Guards the setup: with 5000 stored offsets the manifest must name a bitmap, with 3 an array.
  // Otherwise a case could pass without testing the form it is named for.
  ASSERT_EQ(f.metadata().deletion_file->file_type == DeletionFileType::Bitmap,
            c.stored.size() >= 5000);
  auto result = read.read(f);
  if (c.counted && std::string(read.name) == "CountRows") {
    // A recorded count needs no read of the file (the count reads it only when the manifest
    // records none); the other reads refuse it.
    ASSERT_OK(result);
    return;
  }
  ASSERT_FALSE(result.has_value()) << "read a file that deletes rows past the fragment";
  EXPECT_EQ(result.error().kind(), ErrorKind::CorruptFile) << result.error().to_string();
  // Only offsets within the rows count as held. {1, 2, 70000} on 10 rows reads as 2 deleted rows
  // where 3 are recorded, with 1 past the end. Without a recorded count there is nothing to
  // compare, so the message names just the offsets past the rows.
  const std::string expected =
      c.counted
          ? fmt::format(
                "the deletion file holds {} deleted rows where the manifest records "
                "{} (1 of its offsets lie past the fragment's {} rows)",
                c.stored.size() - 1, c.stored.size(), c.rows)
          : fmt::format("the deletion file names 1 offsets past the fragment's {} rows", c.rows);
  // Joining the path and the text ties the message to this very file.
  EXPECT_NE(result.error().to_string().find(path_of(f).to_string() + ": " + expected),
            std::string::npos)
      << result.error().to_string();
}

// Combines each of the 3 files with each of the 7 reads, 21 tests in all.
INSTANTIATE_TEST_SUITE_P(Cases, DeletionFilePastTheRows,
                         ::testing::Combine(::testing::ValuesIn(kPastRows),
                                            ::testing::ValuesIn(kPastRowsReads)),
                         [](const auto& info) {
                           // Gives names such as ArrayFile_Scan. GoogleTest needs them to be
                           // unique, which the two distinct name lists ensure.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Two bytes overwritten anywhere in an Arrow deletion file of 100 offsets: the scan fails, or it
// yields exactly the rows the count gives.
TEST_F(DeletionsTest, EveryTwoByteDamageFailsTheScanOrAgreesWithTheCount) {
  maker_.commit({maker_.fragment(4, {2000, 8000})});
  std::vector<std::uint32_t> offsets;
  // Offsets 0, 7, 14 up to 693.
  for (std::uint32_t i = 0; i < 100; ++i) offsets.push_back(i * 7);
  maker_.delete_rows(4, offsets);
  const FileFragment f = *maker_.open().get_fragment(4);
  const auto path = vrell_table::io::deletion::deletion_file_path(maker_.base(), f.id(),
                                                                  *f.metadata().deletion_file);
  ASSERT_OK_AND_ASSIGN(auto original, maker_.store()->inner->get(path));
  // Keeps an undamaged copy. Each round starts from it, so damage does not add up from one
  // position to the next.
  const std::string bytes(reinterpret_cast<const char*>(original.bytes->data()),
                          static_cast<std::size_t>(original.bytes->size()));
  // Written as a sum because size() - 2 would wrap around for a file shorter than two bytes. The
  // last position is size() - 2.
  for (std::size_t at = 0; at + 2 <= bytes.size(); ++at) {
    for (const char value : {'\x00', '\x5a'}) {
      std::string damaged = bytes;
      damaged[at] = value;
      damaged[at + 1] = value;
      // Where both bytes already have the value, the file is still whole and the round would test
      // nothing.
      if (damaged == bytes) continue;
      ASSERT_TRUE(maker_.store()
                      ->inner->put(path, arrow::Buffer::FromString(std::move(damaged)))
                      .has_value());
      const Dataset ds = maker_.open();
      ASSERT_OK_AND_ASSIGN(const std::uint64_t counted, ds.count_rows());
      auto stream = ds.scan().try_into_stream();
      std::uint64_t rows = 0;
      // A stream that cannot be created is already an accepted outcome, and it must not be
      // dereferenced in the loop.
      bool failed = !stream.has_value();
      while (!failed) {
        auto item = (*stream)->next();
        if (!item) break;
        if (!item->has_value()) {
          failed = true;
        } else {
          rows += static_cast<std::uint64_t>((**item)->num_rows());
        }
      }
      // Rows read before a failure do not matter. A scan that reaches its end must give the count,
      // 10000 - 100 = 9900 rows.
      if (!failed) {
        EXPECT_EQ(rows, counted) << "two bytes " << int(value) << " at " << at;
      }
    }
  }
}

TEST_F(DeletionsTest, AnEmptyVectorLeavesNoDeletionFile) {
  const FileFragment f = fragment(10);
  ASSERT_OK_AND_ASSIGN(auto some, f.write_deletions(vector_of({1})));
  // Replacing {1} with an empty vector brings the row back. The result is a fragment that names no
  // file, unlike the empty optional for a fragment that lost every row.
  ASSERT_OK_AND_ASSIGN(auto cleared, some->write_deletions(DeletionVector()));
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->metadata().deletion_file.has_value());
}

TEST_F(DeletionsTest, ExtendingWithKnownOffsetsStillWritesANewFile) {
  maker_.commit({maker_.fragment(4, {10})});
  maker_.delete_rows(4, {2, 3});
  const FileFragment f = *maker_.open().get_fragment(4);
  vrell_core::utils::roaring::Bitmap again;
  again.add(2);
  ASSERT_OK_AND_ASSIGN(auto written, f.extend_deletions(again));
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->metadata().deletion_file->id, f.metadata().deletion_file->id);
  // Offset 2 was deleted before, so the union with {2, 3} stays at 2 rows and not 3, although the
  // file is a new one.
  EXPECT_EQ(written->metadata().deletion_file->num_deleted_rows, 2u);
  EXPECT_EQ(read_back(*written).len(), 2u);
}

TEST_F(DeletionsTest, LiteralPredicatesNeedNoScan) {
  const FileFragment f = fragment(10);
  // Case and surrounding blanks do not matter in a literal. True gives the empty optional, false
  // gives the fragment back with equal metadata.
  ASSERT_OK_AND_ASSIGN(auto all, f.delete_rows(" TRUE "));
  EXPECT_FALSE(all.has_value());
  ASSERT_OK_AND_ASSIGN(auto none, f.delete_rows("False"));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->metadata(), f.metadata());
  // Filters that simplify to a literal need no scan either.
  ASSERT_OK_AND_ASSIGN(auto simplified_all, f.delete_rows("1 = 1"));
  EXPECT_FALSE(simplified_all.has_value());
  ASSERT_OK_AND_ASSIGN(auto simplified_none, f.delete_rows("1 = 2"));
  ASSERT_TRUE(simplified_none.has_value());
  EXPECT_EQ(simplified_none->metadata(), f.metadata());
}

TEST_F(DeletionsTest, AFilterDeletesTheMatchingRowsOnTopOfEarlierDeletions) {
  maker_.commit({maker_.fragment(4, {6, 6})});
  maker_.delete_rows(4, {0});
  const FileFragment f = *maker_.open().get_fragment(4);
  // Column a of fragment 4 is 4000 + offset.
  ASSERT_OK_AND_ASSIGN(auto deleted, f.delete_rows("a >= 4009 OR a = 4002"));
  ASSERT_TRUE(deleted.has_value());
  std::vector<std::uint32_t> offsets = read_back(*deleted).offsets();
  // Sorted here so that the comparison does not depend on the order in which offsets() returns
  // them.
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 2, 9, 10, 11}));
  // Nothing new matches: the fragment comes back unchanged, no file written.
  ASSERT_OK_AND_ASSIGN(auto again, deleted->delete_rows("a = 4000 OR a > 5000"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->metadata(), deleted->metadata());
  // Matches the seven rows still alive; together with the five deleted ones that is all twelve.
  ASSERT_OK_AND_ASSIGN(auto everything, deleted->delete_rows("a >= 0"));
  EXPECT_FALSE(everything.has_value());
  EXPECT_ERROR_CODE(f.delete_rows("no_such_column = 1"), ErrorKind::IO);
}

TEST_F(DeletionsTest, ADeleteReadsTheCurrentDeletionsFirst) {
  maker_.commit({maker_.fragment(4, {10})});
  maker_.delete_rows(4, {2});
  const FileFragment f = *maker_.open().get_fragment(4);
  // Removes the file while the manifest still names it.
  ASSERT_TRUE(maker_.store()
                  ->inner
                  ->delete_object(vrell_table::io::deletion::deletion_file_path(
                      maker_.base(), 4, *f.metadata().deletion_file))
                  .has_value());
  // The literal needs no scan and could be answered at once. The error shows that the current
  // deletions are read before the predicate takes effect.
  EXPECT_ERROR_CODE(f.delete_rows("true"), ErrorKind::IO);
}

TEST_F(DeletionsTest, AFailedPutIsAnIoError) {
  // Made while the store still works, since its commits have to write.
  const FileFragment f = fragment(10);
  auto recording = std::make_shared<vrell_table::testing::RecordingStore>(maker_.memory());
  recording->fail({"put"});
  // The store and the dataset are copied and only the copies get the failing inner store. The
  // fixture's own store stays as it is.
  vrell_io::object_store::ObjectStore store = *maker_.store();
  store.inner = recording;
  Dataset ds = *f.dataset();
  ds.object_store = std::make_shared<const vrell_io::object_store::ObjectStore>(std::move(store));
  // Same metadata as `f`, bound to the copied dataset, so the put goes through the failing store.
  const FileFragment failing(std::make_shared<const Dataset>(ds), f.metadata());
  auto refused = failing.write_deletions(vector_of({1}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::IO);
  // The store's own text must survive in the message, not just the error kind.
  EXPECT_NE(refused.error().message().find("injected failure"), std::string::npos);
}

}  // namespace
}  // namespace vrell::dataset::fragment
