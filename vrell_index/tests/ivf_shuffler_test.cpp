// The IVF shuffler: every partition's rows after a shuffle equal a reference grouping of
// (row id, codes) made by transforming the input directly; the split of unsorted batches into
// groups, precomputed maps and files, refusals of bad input and partition ids, progress lines,
// and the life of the temporary directory.
#include <arrow/api.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>

#include "platform/testing/assert.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/temp_dir.hpp"
#include "vrell_core/utils/stream.hpp"
#include "vrell_file/format/pb.hpp"
#include "vrell_index/tests/vector_fixtures.hpp"
#include "vrell_index/vector/ivf/builder.hpp"
#include "vrell_index/vector/ivf/shuffler.hpp"
#include "vrell_index/vector/ivf/shuffler_internal.hpp"
#include "vrell_index/vector/pq/quantizer.hpp"
#include "vrell_io/object_store.hpp"
#include "vrell_io/object_writer.hpp"
#include "vrell_table/io/manifest.hpp"

namespace vrell_index::vector::ivf::shuffler {
namespace {

using platform::testing::LogCapture;
using testing::float_array;
using vrell_core::Result;
using vrell_core::error::ErrorKind;
using vrell_core::utils::stream::from_vector;
using Streams = std::vector<vrell_io::stream::BoxedRecordBatchStream>;
using Items = std::vector<Result<BatchPtr>>;

// Matches the four centroids in model(); a change here must also reach those centroids and the
// error texts that spell out "4 partitions".
constexpr std::uint32_t kPartitions = 4;

// The seed is fixed, so separate calls give equal models. The tests rely on this: shuffle() and
// reference() each build their own and their codes are then compared.
IvfPtr model() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-12, 12);
  // Two sub-vectors of one dimension, with 2^8 = 256 code words each. Inputs lie in [-2, 12) and
  // centroid coordinates are 0 or 10, so a residual lies within -12 to 12 even when a map sends a
  // row to a far partition, and the code words cover that range.
  std::vector<float> codebook(2 * 256);
  for (auto& v : codebook) v = dist(rng);
  auto quantizer = pq::ProductQuantizerImpl<arrow::FloatType>::try_new(
                       2, 8, 2, float_array<arrow::FloatType>(codebook), DistanceType::L2)
                       .value();
  // Partitions 0 to 3 are the corners (0,0), (10,0), (0,10) and (10,10) of a square, in that
  // order.
  return new_ivf_with_pq(float_array<arrow::FloatType>({0, 0, 10, 0, 0, 10, 10, 10}), 2,
                         DistanceType::L2, "vec", quantizer)
      .value();
}

/// `rows` 2-d vectors spread over the square, row ids from `first_id`.
BatchPtr input(std::int64_t rows, std::uint64_t first_id) {
  // Seeding from the first row id makes a repeated call return the same vectors, while batches
  // with different first ids differ.
  std::mt19937 rng(static_cast<unsigned>(first_id + 1));
  std::uniform_real_distribution<float> dist(-2, 12);
  arrow::FloatBuilder values;
  arrow::UInt64Builder ids;
  for (std::int64_t r = 0; r < rows; ++r) {
    EXPECT_TRUE(values.AppendValues({dist(rng), dist(rng)}).ok());
    EXPECT_TRUE(ids.Append(first_id + r).ok());
  }
  auto vec = arrow::FixedSizeListArray::FromArrays(values.Finish().ValueOrDie(), 2).ValueOrDie();
  const auto schema = arrow::schema(
      {arrow::field("vec", vec->type()), arrow::field("_rowid", arrow::uint64(), false)});
  return arrow::RecordBatch::Make(schema, rows, {vec, ids.Finish().ValueOrDie()});
}

// Batch b takes its row ids from b * 1000, so ids stay unique across batches of up to 1000 rows;
// batch 2 with seven rows holds 2000 to 2006.
std::vector<BatchPtr> inputs(std::size_t count, std::int64_t rows = 7) {
  std::vector<BatchPtr> out;
  for (std::size_t b = 0; b < count; ++b) out.push_back(input(rows, b * 1000));
  return out;
}

/// partition → sorted (row id, codes) pairs.
using Grouping = std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::string>>>;

// Needs a transformed batch with these three columns in exactly these types, since the casts are
// unchecked. Codes are kept as text so that they compare and sort by value. Rows are appended
// unsorted, so call sort_rows before comparing groupings.
void add_rows(const arrow::RecordBatch& batch, Grouping& out) {
  const auto& ids = static_cast<const arrow::UInt64Array&>(*batch.GetColumnByName("_rowid"));
  const auto& parts =
      static_cast<const arrow::UInt32Array&>(*batch.GetColumnByName("__ivf_part_id"));
  const auto& codes =
      static_cast<const arrow::FixedSizeListArray&>(*batch.GetColumnByName("__pq_code"));
  for (std::int64_t r = 0; r < batch.num_rows(); ++r) {
    out[parts.Value(r)].emplace_back(ids.Value(r), codes.value_slice(r)->ToString());
  }
}

// Orders rows by id, then by code text, so the order in which rows were added does not matter.
// Duplicates stay, so a row delivered twice still makes two groupings differ.
void sort_rows(Grouping& grouping) {
  for (auto& [p, rows] : grouping) std::sort(rows.begin(), rows.end());
}

// Takes the model's own partition and codes for each row without any files or groups in between; a
// zero-row batch adds nothing.
Grouping reference(const std::vector<BatchPtr>& batches) {
  Grouping out;
  for (const auto& batch : batches) add_rows(*model()->transform(*batch).value(), out);
  sort_rows(out);
  return out;
}

/// Every stream's batches hold one partition each, in ascending order; their rows, grouped.
Grouping collect(Streams& streams) {
  Grouping out;
  for (auto& stream : streams) {
    // Reset for each stream: ascending order holds within one stream, while several streams may
    // each carry rows of the same partition, which the grouping merges.
    std::optional<std::uint32_t> previous;
    while (auto item = stream->next()) {
      EXPECT_TRUE(item->has_value());
      // A failed item is already recorded as a test failure and has no batch to look into.
      if (!*item) continue;
      const auto& parts =
          static_cast<const arrow::UInt32Array&>(*(**item)->GetColumnByName("__ivf_part_id"));
      // A partition without rows in a group must be left out, not sent as an empty batch.
      EXPECT_GT(parts.length(), 0);
      for (std::int64_t r = 0; r < parts.length(); ++r) EXPECT_EQ(parts.Value(r), parts.Value(0));
      if (previous) {
        // Strictly greater, so a partition split over two batches of one stream fails as well.
        EXPECT_GT(parts.Value(0), *previous);
      }
      previous = parts.Value(0);
      add_rows(***item, out);
    }
  }
  sort_rows(out);
  return out;
}

/// Shuffles run with their temporary directories in a private temporary area.
class ShufflerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv below, which may invalidate the pointer from getenv. The optional stays
    // empty when the variable was not set, so TearDown can tell unset from an empty value.
    if (old != nullptr) saved_tmpdir_ = old;
    ::setenv("TMPDIR", area_.path().c_str(), 1);
    // Drops messages left by earlier tests, as some tests compare the exact list of captured
    // lines.
    LogCapture::instance().take();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the next test must find it as it was,
    // including not set at all.
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Lists shuffle directories that still exist. Because the area belongs to this test alone, an
  // empty result means that the shuffle left none behind.
  std::vector<std::filesystem::path> shuffle_dirs() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(area_.path())) {
      if (entry.path().filename().string().starts_with("vrell-shuffle-")) out.push_back(entry);
    }
    return out;
  }

  // The input stream is local to this call, so the returned streams have to work after it is gone.
  // The defaults give groups of ten batches, two at a time, with partitions chosen by the model.
  Result<Streams> shuffle(Items items, std::size_t batches_per_group = 10,
                          std::size_t concurrency = 2,
                          std::shared_ptr<const PartitionMap> map = nullptr) {
    auto stream = from_vector(std::move(items));
    // The last argument is empty: there are no precomputed files, so the batches are read from the
    // stream and transformed.
    return shuffle_dataset(*stream, "vec", model(), std::move(map), kPartitions, batches_per_group,
                           concurrency, std::nullopt);
  }

  platform::testing::TempDir area_;
  // Empty when TMPDIR was not set before the test.
  std::optional<std::string> saved_tmpdir_;
};

Items ok_items(const std::vector<BatchPtr>& batches) {
  Items out;
  for (const auto& b : batches) out.emplace_back(b);
  return out;
}

// A good batch follows the error in the second half, so skipping the failed item and carrying on
// would show up as a success.
TEST_F(ShufflerTest, RefusesAnEmptyStreamAndAFirstError) {
  EXPECT_ERROR_CONTAINS(shuffle({}), "empty stream");
  Items failing;
  failing.emplace_back(std::unexpected(vrell_core::Error::arrow("broken scan")));
  failing.emplace_back(input(3, 0));
  const auto result = shuffle(std::move(failing));
  // The stream's own error must come back, with its kind and text, not the "empty stream" refusal.
  EXPECT_ERROR_CODE(result, ErrorKind::IO);
  EXPECT_ERROR_CONTAINS(result, "broken scan");
  EXPECT_TRUE(shuffle_dirs().empty());
}

// The expected stream count is batches / per_group rounded up, whatever the concurrency: 25
// batches by 10 make groups of 10, 10 and 5, so 3 streams, and 25 by 4 make 7.
struct SplitCase {
  std::string name;
  std::size_t batches;
  std::size_t per_group;
  std::size_t concurrency;
  std::size_t streams;
};

class ShufflerSplitTest : public ShufflerTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ShufflerSplitTest, EveryPartitionHoldsItsRows) {
  const auto batches = inputs(GetParam().batches);
  ASSERT_OK_AND_ASSIGN(auto streams,
                       shuffle(ok_items(batches), GetParam().per_group, GetParam().concurrency));
  EXPECT_EQ(streams.size(), GetParam().streams);
  EXPECT_EQ(collect(streams), reference(batches));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShufflerSplitTest,
                         ::testing::Values(SplitCase{"FewerThanOneGroup", 4, 10, 2, 1},
                                           SplitCase{"TwentyFiveByTen", 25, 10, 2, 3},
                                           SplitCase{"ConcurrencyOne", 25, 10, 1, 3},
                                           SplitCase{"ConcurrencyFour", 25, 4, 4, 7},
                                           SplitCase{"ConcurrencyAboveGroups", 25, 10, 8, 3}),
                         [](const auto& info) { return info.param.name; });

// GetParam must not be called here: TEST_F runs this body without a parameter, although the
// fixture is shared with the parameterised test.
TEST_F(ShufflerSplitTest, ZeroRowBatchesAreSkipped) {
  auto batches = inputs(3);
  // Placed between filled batches, so a skip that ended the input early would lose the rows behind
  // it.
  batches.insert(batches.begin() + 1, input(0, 99999));
  ASSERT_OK_AND_ASSIGN(auto streams, shuffle(ok_items(batches), 2, 2));
  EXPECT_EQ(collect(streams), reference(batches));
}

TEST_F(ShufflerTest, MapGivesPartitionsAndDropsUnlistedRows) {
  const auto batches = inputs(3, 5);
  auto map = std::make_shared<PartitionMap>();
  Grouping expected;
  for (std::uint64_t b = 0; b < 3; ++b) {
    for (std::uint64_t r = 0; r < 5; r += 2) {  // rows 1 and 3 of each batch unlisted
      // Ids 0, 2 and 4 go to partitions 0, 1 and 2, and so do 1000, 1002, 1004 and 2000, 2002,
      // 2004, since 500 and 1000 are multiples of 4. Partition 3 therefore receives no rows and
      // must be absent from the result.
      const std::uint64_t id = b * 1000 + r;
      (*map)[id] = static_cast<std::uint32_t>((id / 2) % kPartitions);
    }
  }
  // Used here as a list of the input's row ids; the partitions the model chose are replaced by
  // those of the map.
  const auto transformed = reference(batches);
  for (const auto& [p, rows] : transformed) {
    for (const auto& row : rows) {
      if (map->contains(row.first)) expected[map->at(row.first)].push_back(row);
    }
  }
  sort_rows(expected);
  ASSERT_OK_AND_ASSIGN(auto streams, shuffle(ok_items(batches), 10, 2, map));
  // Residuals, and so codes, follow the map's partitions: compare the rows only.
  auto got = collect(streams);
  // Row ids are unique, so clearing the codes on both sides after sorting leaves the rows in the
  // same order.
  for (auto* grouping : {&got, &expected}) {
    for (auto& [p, rows] : *grouping) {
      for (auto& row : rows) row.second.clear();
    }
  }
  EXPECT_EQ(got, expected);
  // One line for each of the three batches, each counting its two unlisted rows.
  EXPECT_EQ(
      LogCapture::instance().take_messages("Filter out rows without valid partition IDs"),
      std::vector<std::string>(3, "Filter out rows without valid partition IDs: null_count=2"));
}

// Read literally, an empty map would list no row and drop them all; instead the model's partitions
// must be used.
TEST_F(ShufflerTest, EmptyMapCountsAsNone) {
  const auto batches = inputs(3);
  ASSERT_OK_AND_ASSIGN(auto streams,
                       shuffle(ok_items(batches), 10, 2, std::make_shared<PartitionMap>()));
  EXPECT_EQ(collect(streams), reference(batches));
}

TEST_F(ShufflerTest, MapPartitionOutOfRangeStopsTheShuffle) {
  // Row 0 has a valid partition. Row 1 is given 4, the first value past the valid range 0 to 3,
  // which pins the bound itself.
  auto map = std::make_shared<PartitionMap>(PartitionMap{{0, 1}, {1, kPartitions}});
  const auto result = shuffle(ok_items({input(2, 0)}), 10, 2, map);
  EXPECT_ERROR_CODE(result, ErrorKind::Index);
  EXPECT_ERROR_CONTAINS(result,
                        "partition id 4 of row id 1 is out of range: the shuffle has 4 partitions");
  // The refusal must also clean up the temporary directory.
  EXPECT_TRUE(shuffle_dirs().empty());
}

// All 250 one-row batches fall into a single group run with concurrency 1, so one count passes 0,
// 100 and 200 in order; the end, 250, gets no line of its own.
TEST_F(ShufflerTest, ProgressLinesEveryHundredBatches) {
  ASSERT_OK_AND_ASSIGN(auto streams, shuffle(ok_items(inputs(250, 1)), 250, 1));
  EXPECT_EQ(LogCapture::instance().take_messages("Shuffle Progress"),
            (std::vector<std::string>{"Shuffle Progress 0/250", "Shuffle Progress 100/250",
                                      "Shuffle Progress 200/250"}));
}

TEST_F(ShufflerTest, TemporaryDirectoryLivesWithTheStreams) {
  const auto batches = inputs(3);
  // Three batches in groups of two give two streams, which share one directory.
  ASSERT_OK_AND_ASSIGN(auto streams, shuffle(ok_items(batches), 2, 2));
  const auto dirs = shuffle_dirs();
  ASSERT_EQ(dirs.size(), 1U);
  struct stat info {};
  // lstat does not follow links, so this shows that the entry is itself a directory and not a link
  // to one.
  ASSERT_EQ(::lstat(dirs[0].c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Open to the owner alone, as the files hold the user's row ids and codes in a shared temporary
  // area.
  EXPECT_EQ(info.st_mode & 0777, 0700);
  // A link planted inside is removed with the directory, never followed.
  platform::testing::TempDir outside;
  std::filesystem::create_directory(outside / "kept");
  std::filesystem::create_directory_symlink(outside / "kept", dirs[0] / "planted");
  auto first = std::move(streams.front());
  // Destroys the other stream; the one moved out above must keep the directory alive alone.
  streams.clear();
  EXPECT_EQ(shuffle_dirs().size(), 1U);  // one stream still holds it
  // The remaining stream can still read its data after the others are gone.
  EXPECT_TRUE(first->next().has_value());
  // The last holder goes, and the directory with it.
  first.reset();
  EXPECT_TRUE(shuffle_dirs().empty());
  EXPECT_TRUE(std::filesystem::exists(outside / "kept"));
}

TEST(ShufflerRangesTest, GroupsCoverGlobalBatchIndexes) {
  // Batches are numbered across the files: file 0 holds 0 to 2, file 1 none and file 2 holds 3 to
  // 6. A group of five from 0 thus takes file 0 whole and batches 0 and 1 of file 2. Ranges read
  // {file, begin, end} with the end excluded.
  const std::vector<std::uint64_t> counts = {3, 0, 4};
  // The file without batches has no range.
  EXPECT_EQ(IvfShuffler::group_ranges(counts, 0, 5),
            (std::vector<BatchRange>{{0, 0, 3}, {2, 0, 2}}));
  // Global batches 5 and 6 are batches 2 and 3 of file 2; the group stops at the end of the input,
  // short of its five.
  EXPECT_EQ(IvfShuffler::group_ranges(counts, 5, 5), (std::vector<BatchRange>{{2, 2, 4}}));
  // A group of ten from 20 is cut to the five batches that remain.
  EXPECT_EQ(IvfShuffler::group_ranges({25}, 20, 10), (std::vector<BatchRange>{{0, 20, 25}}));
}

/// A self-described local data file without batches (the writer refuses to finish one).
void write_batchless_file(const std::filesystem::path& file,
                          const std::shared_ptr<arrow::Schema>& schema) {
  ASSERT_OK_AND_ASSIGN(const auto path, vrell_io::client::Path::from_text(file.string()));
  ASSERT_OK_AND_ASSIGN(auto sink, vrell_io::object_store::ObjectStore::local().create(path));
  // One byte ahead of the manifest keeps the manifest from starting at position 0.
  ASSERT_OK(vrell_io::traits::write_all(*sink, std::vector<std::uint8_t>{0}));
  ASSERT_OK_AND_ASSIGN(const auto engine,
                       vrell_core::datatypes::schema::Schema::from_arrow(*schema));
  vrell_file::format::pb::Metadata metadata;
  ASSERT_OK_AND_ASSIGN(const auto manifest,
                       vrell_table::io::manifest::ManifestDescribing().store_schema(*sink, engine));
  metadata.manifest_position = manifest.value();
  // No page table is written; the position is simply where the sink stands after the manifest.
  ASSERT_OK_AND_ASSIGN(metadata.page_table_position, sink->tell());
  // The order matters from here: the metadata needs the positions of what precedes it, and the
  // closing magics need the position of the metadata.
  ASSERT_OK_AND_ASSIGN(const auto position, vrell_io::traits::write_protobuf(*sink, metadata));
  ASSERT_OK(vrell_io::traits::write_magics(*sink, position, 0, 2, vrell_io::traits::kMagic));
  ASSERT_TRUE(sink->shutdown().has_value());
}

/// A stream that must never be read.
class UntouchedStream final : public BatchResultStream {
 public:
  // Records a failure and ends the stream, so a shuffle that wrongly reads it finishes instead of
  // waiting for input.
  std::optional<Result<BatchPtr>> next() override {
    ADD_FAILURE() << "the input stream was read";
    return std::nullopt;
  }
};

// Runs shuffles on files that already hold transformed batches. The caller's directory is separate
// from the temporary area, so files kept there are not mistaken for leftovers.
class PrecomputedBuffersTest : public ShufflerTest {
 protected:
  /// Unsorted files in the caller's directory, one per list of transformed batches.
  std::vector<std::string> write_files(const std::vector<std::vector<BatchPtr>>& files) {
    std::vector<std::string> names;
    // Borrowed, not owned: the files must outlive this local handle, because the shuffle reads
    // them after write_files returns.
    const auto directory = ShuffleDirectory::borrow(caller_.path()).value();
    for (std::size_t f = 0; f < files.size(); ++f) {
      // A file without batches still needs a schema, taken here from a transformed one-row batch.
      const auto schema = files[f].empty() ? model()->transform(*input(1, 0)).value()->schema()
                                           : files[f].front()->schema();
      names.push_back("buffer_" + std::to_string(f) + ".vrell");
      if (files[f].empty()) {
        write_batchless_file(caller_ / names.back(), schema);
        continue;
      }
      auto writer = internal::create_file(*directory, names.back(), schema).value();
      for (const auto& batch : files[f]) EXPECT_OK(writer.write(std::span(&batch, 1)));
      EXPECT_OK(writer.finish());
    }
    return names;
  }

  // No model or map is passed, since the batches already carry partitions and codes. The stream is
  // there to prove that the shuffle takes its input from the files alone.
  Result<Streams> shuffle_files(std::vector<std::string> names, std::size_t per_group) {
    UntouchedStream never;
    return shuffle_dataset(never, "vec", nullptr, nullptr, kPartitions, per_group, 2,
                           ShuffleBuffers{caller_.path(), std::move(names)});
  }

  static std::vector<BatchPtr> transformed(std::size_t count, std::uint64_t first) {
    std::vector<BatchPtr> out;
    for (std::size_t b = 0; b < count; ++b) {
      out.push_back(model()->transform(*input(5, first + b * 1000)).value());
    }
    return out;
  }

  platform::testing::TempDir caller_;
};

TEST_F(PrecomputedBuffersTest, FilesOfThreeNoneAndFourBatchesByFive) {
  // The first ids 0 and 50000 keep the rows of the two files apart.
  const auto a = transformed(3, 0);
  const auto b = transformed(4, 50000);
  ASSERT_OK_AND_ASSIGN(auto streams, shuffle_files(write_files({a, {}, b}), 5));
  // Seven batches by five make two groups; the first spans both filled files and passes over the
  // empty one between them.
  EXPECT_EQ(streams.size(), 2U);
  std::vector<BatchPtr> all = a;
  all.insert(all.end(), b.begin(), b.end());
  Grouping expected;
  for (const auto& batch : all) add_rows(*batch, expected);
  sort_rows(expected);
  EXPECT_EQ(collect(streams), expected);
  // With the streams gone a temporary directory would be removed, but a borrowed one must keep its
  // files.
  streams.clear();
  EXPECT_TRUE(std::filesystem::exists(caller_ / "sorted_5.vrell"));  // the caller's, kept
}

// No batches at all is a success with no streams, unlike batches that are present but hold no
// rows, which the next test expects to be refused.
TEST_F(PrecomputedBuffersTest, FilesWithoutBatchesGiveNoStreams) {
  ASSERT_OK_AND_ASSIGN(const auto streams, shuffle_files(write_files({{}, {}}), 5));
  EXPECT_TRUE(streams.empty());
}

TEST_F(PrecomputedBuffersTest, OnlyZeroRowBatchesIsEmptyInput) {
  const auto empty = model()->transform(*input(0, 0)).value();
  EXPECT_ERROR_CONTAINS(shuffle_files(write_files({{empty, empty}}), 5), "empty input to shuffle");
}

// A damaged unsorted file ends the shuffle with an error or regroups what it decodes; the
// checked partition ids keep any damage from indexing past the sort lists.
TEST_F(PrecomputedBuffersTest, DamagedFilesNeverCrash) {
  const auto names = write_files({transformed(3, 0)});
  const auto file = caller_ / names[0];
  std::vector<char> good(std::filesystem::file_size(file));
  std::ifstream(file, std::ios::binary)
      .read(good.data(), static_cast<std::streamsize>(good.size()));
  // Walks back from the end of the file, where the footer lies, in steps of 13 bytes. Starting at
  // 1 makes sure that truncation removes something.
  for (std::size_t back = 1; back < good.size(); back += 13) {
    for (const bool truncate : {false, true}) {
      // Starts from the undamaged bytes each time, so a round tests one kind of damage at one
      // place.
      auto bytes = good;
      if (truncate) {
        bytes.resize(good.size() - back);
      } else {
        // Flips all eight bits, so the byte is sure to change whatever it was.
        bytes[good.size() - back] = static_cast<char>(bytes[good.size() - back] ^ 0xFF);
      }
      // The temporary stream closes at the end of this statement, so the bytes are written out
      // before the shuffle opens the file; trunc drops the longer content of the round before.
      std::ofstream(file, std::ios::binary | std::ios::trunc)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      auto streams = shuffle_files(names, 2);
      if (!streams) continue;
      for (auto& stream : *streams) {
        // Item errors are accepted here. The loop does rely on next() running out at some point,
        // even after an error.
        while (stream->next()) {
        }
      }
    }
  }
}

// The ids replace the partition column of a two-row batch, so a case must supply exactly two
// values.
struct BadIdCase {
  std::string name;
  std::shared_ptr<arrow::Array> ids;
  std::string text;
};

class PrecomputedBadIdTest : public PrecomputedBuffersTest,
                             public ::testing::WithParamInterface<BadIdCase> {};

TEST_P(PrecomputedBadIdTest, Refused) {
  auto batch = transformed(1, 0)[0]->Slice(0, 2);
  const int at = batch->schema()->GetFieldIndex("__ivf_part_id");
  // Swaps the partition column in place and leaves row ids and codes valid, so the refusal can
  // come from the ids alone.
  batch = batch->SetColumn(at, arrow::field("__ivf_part_id", arrow::uint32(), true), GetParam().ids)
              .ValueOrDie();
  const auto result = shuffle_files(write_files({{batch}}), 5);
  EXPECT_ERROR_CODE(result, ErrorKind::Index);
  EXPECT_ERROR_CONTAINS(result, GetParam().text);
}

// The first id, 1, is valid and the second, 9, is not, so checking just the first row of a batch
// would miss it.
INSTANTIATE_TEST_SUITE_P(Cases, PrecomputedBadIdTest,
                         ::testing::Values(BadIdCase{
                             "OutOfRange", testing::u32_array({1, 9}),
                             "partition id 9 is out of range: the shuffle has 4 partitions"}),
                         [](const auto& info) { return info.param.name; });

// A case with a map expects success and compares the whole map; without one, loading must fail
// with the error text.
struct PartitionFileCase {
  std::string name;
  std::vector<BatchPtr> batches;
  std::optional<PartitionMap> map;
  std::string error;
};

// Both lists must have the same length, as the row count is taken from the ids.
BatchPtr pairs(std::vector<std::uint64_t> ids, std::vector<std::uint32_t> parts) {
  arrow::UInt64Builder id_builder;
  arrow::UInt32Builder part_builder;
  EXPECT_TRUE(id_builder.AppendValues(ids).ok());
  EXPECT_TRUE(part_builder.AppendValues(parts).ok());
  const auto schema = arrow::schema(
      {arrow::field("row_id", arrow::uint64()), arrow::field("partition", arrow::uint32())});
  return arrow::RecordBatch::Make(
      schema, static_cast<std::int64_t>(ids.size()),
      {id_builder.Finish().ValueOrDie(), part_builder.Finish().ValueOrDie()});
}

class LoadPrecomputedTest : public ::testing::TestWithParam<PartitionFileCase> {};

TEST_P(LoadPrecomputedTest, FoldsPairs) {
  Items items;
  for (const auto& b : GetParam().batches) items.emplace_back(b);
  auto stream = from_vector(std::move(items));
  const auto map = builder::load_precomputed_partitions(*stream, 8);
  if (GetParam().map) {
    ASSERT_OK(map);
    EXPECT_EQ(*map, *GetParam().map);
  } else {
    EXPECT_ERROR_CONTAINS(map, GetParam().error);
  }
}

// In the first case row 1 is given partition 0 and then, in a later batch, 3; it must end as 3
// while row 2 keeps 1. The others remove one column each and must be told which is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadPrecomputedTest,
    ::testing::Values(PartitionFileCase{"LaterPairWins",
                                        {pairs({1, 2}, {0, 1}), pairs({1}, {3})},
                                        PartitionMap{{1, 3}, {2, 1}},
                                        ""},
                      PartitionFileCase{"MissingRowId",
                                        {pairs({1}, {0})->RemoveColumn(0).ValueOrDie()},
                                        std::nullopt,
                                        "malformed partition file: missing row_id column"},
                      PartitionFileCase{"MissingPartition",
                                        {pairs({1}, {0})->RemoveColumn(1).ValueOrDie()},
                                        std::nullopt,
                                        "malformed partition file: missing partition column"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vrell_index::vector::ivf::shuffler
